#include "app/Application.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "app/IconImages.h"
#include "settings/Language.h"
#include "settings/SettingsLocation.h"
#include "ui/ComMainForm.h"
#include "ui/UserDialogs.h"

namespace app {

namespace {
// For a start without even the program's name (argc 0), which exec() allows.
char kProgramName[] = "Tessivo";
// The window's own icon at the sizes title bars and task lists draw, from pixels built into
// the program: decoding image files would load every image format plug-in, and the large sizes
// cost a quarter of the start. Launchers, docks and switchers that show it larger take the icon
// theme's drawings through the desktop entry. No theme look-up either: it costs time of its
// own and brings every installed size back.
QIcon ApplicationIcon() {
  QIcon icon;
  for (const IconImage& image : IconImages())
    icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(image.pixels),
                                             image.size, image.size, QImage::Format_ARGB32)));
  return icon;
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
