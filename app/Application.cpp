#include "app/Application.h"

#include <QApplication>

#include "settings/PortSettingsFile.h"
#include "ui/ComMainForm.h"
#include "ui/UserDialogs.h"

namespace app {

namespace {
// For a start without even the program's name (argc 0), which exec() allows.
char kProgramName[] = "Tessivo";
}  // namespace

ToolkitCommandLine::ToolkitCommandLine(int argc, char** argv) {
  argv_[0] = argc > 0 && argv[0] ? argv[0] : kProgramName;
}

int RunApplication(int argc, char** argv) {
  ToolkitCommandLine commandLine(argc, argv);
  QApplication application(commandLine.Argc(), commandLine.Argv());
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
