#include "app/Application.h"

#include <QApplication>
#include <QIcon>

#include "settings/Language.h"
#include "settings/SettingsLocation.h"
#include "ui/ComMainForm.h"
#include "ui/UserDialogs.h"

namespace app {

namespace {
// For a start without even the program's name (argc 0), which exec() allows.
char kProgramName[] = "Tessivo";
// The installed icon theme's icon, else the same drawing built into the program.
QIcon ApplicationIcon() {
  QIcon builtIn;
  for (int size : {16, 32, 48, 64, 128, 256})
    builtIn.addFile(QStringLiteral(":/icons/" PEXILO_APP_ID "-%1.png").arg(size),
                    QSize(size, size));
  return QIcon::fromTheme(QStringLiteral(PEXILO_APP_ID), builtIn);
}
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
  // The desktop entry's id, so that the task bar groups the window under its launcher.
  QApplication::setDesktopFileName(QStringLiteral(PEXILO_APP_ID));
  QApplication::setWindowIcon(ApplicationIcon());
  const auto messages = settings::InstallMessageTranslation();

  ui::QtUserDialogs dialogs;
  ui::TForm1 form(dialogs, settings::SettingsFileLocation(QApplication::applicationDirPath()));
  form.show();
  return application.exec();
}

}  // namespace app
