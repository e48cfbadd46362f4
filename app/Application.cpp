#include "app/Application.h"

#include <QApplication>

#include "settings/PortSettingsFile.h"
#include "ui/ComMainForm.h"
#include "ui/UserDialogs.h"

namespace app {

int RunApplication(int argc, char** argv) {
  QApplication application(argc, argv);
  // The application title names the program towards the desktop and captions the exception
  // dialog; the window has a caption of its own.
  QApplication::setApplicationName(QString::fromLatin1(ui::kApplicationTitle));
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);

  ui::QtUserDialogs dialogs;
  ui::TForm1 form(dialogs, settings::SettingsFilePath(QApplication::applicationDirPath()));
  form.show();
  return application.exec();
}

}  // namespace app
