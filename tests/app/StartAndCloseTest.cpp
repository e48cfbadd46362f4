#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

#include "support/core/ScriptedServer.h"
#include "support/x11/XServer.h"

namespace {

// Where two drawings of the same size first differ, "" when they do not.
QString FirstDifference(const QImage& sent, const QImage& drawn) {
  const QImage a = sent.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage b = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        return QStringLiteral("at (%1, %2): sent %3, drawn %4")
            .arg(x)
            .arg(y)
            .arg(a.pixel(x, y), 8, 16, QLatin1Char('0'))
            .arg(b.pixel(x, y), 8, 16, QLatin1Char('0'));
  return {};
}

// The built executable is copied into a folder of the test's own, where it keeps its settings
// file beside itself. PEXILO_TESSIVO names an installed one instead, run where it is: for a
// user who cannot write there, the settings go to the user's configuration folder.
class StartAndCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.Running())
      GTEST_SKIP() << "no virtual X server (Xvfb) available";
    const QString installed = qEnvironmentVariable("PEXILO_TESSIVO");
    if (installed.isEmpty()) {
      ASSERT_TRUE(QFile::copy(TESSIVO_PATH, dir.filePath("Tessivo")));
      executable = dir.filePath("Tessivo");
      settingsFile = dir.filePath("terminal.ini");
    } else {
      executable = installed;
      const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
      const QString config = QDir::isAbsolutePath(xdg) ? xdg : QDir::home().filePath(".config");
      settingsFile = config + "/pexilo-commander/terminal.ini";
      QFile::remove(settingsFile);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.Display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
  }

  testsupport::XServer x;
  QTemporaryDir dir;
  QString executable;
  QString settingsFile;
  QProcess program;
};

TEST_F(StartAndCloseTest, WindowComesUpAndAWindowManagersCloseRequestEndsTheProgram) {
  program.start(executable, {"--ignored-argument"});
  ASSERT_TRUE(program.waitForStarted(5000));
  const auto window = x.WaitForWindow("Pexilo Commander V 0.1", 15000);
  ASSERT_TRUE(window.has_value()) << "the main window did not appear";

  x.RequestClose(*window);
  ASSERT_TRUE(program.waitForFinished(15000)) << "the program did not end";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);

  // Started without a settings file and changed nothing: the close leaves the five lines.
  QFile ini(settingsFile);
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly)) << settingsFile.toStdString();
  EXPECT_EQ(ini.readAll(),
            QByteArray("[ComPort]\r\nComPort=COM1\r\nBaudRate=9600\r\nFlowControl=None\r\n\r\n"));
}

// A network port's open waits for its server for up to 5 s; the window answers the window
// manager meanwhile (a window that does not is shown as hung), and a close asked for meanwhile
// comes once the open has ended with its box.
TEST_F(StartAndCloseTest, TheWindowAnswersWhileANetworkPortOpens) {
  testsupport::ScriptedServer silent(testsupport::ServerBehaviour::Silent);
  QFile ini(settingsFile);
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(QStringLiteral("[ComPort]\r\nComPort=%1\r\nBaudRate=9600\r\nFlowControl=None\r\n")
                .arg(silent.Name("rfc2217"))
                .toUtf8());
  ini.close();
  program.start(executable, {});
  ASSERT_TRUE(program.waitForStarted(5000));
  const auto window = x.WaitForWindow("Pexilo Commander V 0.1", 15000);
  ASSERT_TRUE(window.has_value()) << "the main window did not appear";
  ASSERT_TRUE(x.Answers(*window, 5000));

  // Open has the focus at the start.
  x.PressKey(*window, "space");
  QThread::msleep(500);
  EXPECT_TRUE(x.Answers(*window, 1000)) << "the window stopped answering during the open";
  x.RequestClose(*window);
  const auto box = x.WaitForWindow("TComPort ver. 2.10 example", 15000);
  ASSERT_TRUE(box.has_value()) << "the open's error was not shown";
  x.RequestClose(*box);
  ASSERT_TRUE(program.waitForFinished(15000)) << "the program did not end";
  EXPECT_EQ(program.exitCode(), 0);
}

// Title bars and task lists draw the icon the window carries (_NET_WM_ICON): the icon theme's
// drawings at their sizes, and none larger, which would slow the start. Launchers and
// switchers take the large ones from the desktop entry, found by the window's class.
TEST_F(StartAndCloseTest, TheWindowCarriesItsIconAndNamesItsDesktopEntry) {
  program.start(executable, {});
  ASSERT_TRUE(program.waitForStarted(5000));
  const auto window = x.WaitForWindow("Pexilo Commander V 0.1", 15000);
  ASSERT_TRUE(window.has_value()) << "the main window did not appear";
  const std::vector<quint32> icon = x.Property32(*window, "_NET_WM_ICON");
  const QStringList windowClass = x.WindowClass(*window);
  x.RequestClose(*window);
  ASSERT_TRUE(program.waitForFinished(15000)) << "the program did not end";

  // The property is a run of images, each its width, its height and its ARGB pixels.
  QList<int> sizes;
  for (size_t at = 0; at + 2 <= icon.size();) {
    const int width = static_cast<int>(icon[at]), height = static_cast<int>(icon[at + 1]);
    ASSERT_EQ(width, height);
    ASSERT_LE(at + 2 + size_t(width) * height, icon.size()) << "an image is cut short";
    SCOPED_TRACE(width);
    QImage sent(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
      std::copy_n(icon.begin() + at + 2 + y * width, width,
                  reinterpret_cast<QRgb*>(sent.scanLine(y)));
    const QImage drawn(QStringLiteral(PEXILO_ICON_DIR "/" PEXILO_APP_ID "-%1.png").arg(width));
    ASSERT_FALSE(drawn.isNull()) << "the icon theme has no drawing of that size";
    // Compared as the toolkit holds them, premultiplied: a nearly transparent pixel's colour
    // does not survive that, and shows nowhere.
    const QString difference = FirstDifference(sent, drawn);
    EXPECT_TRUE(difference.isEmpty()) << difference.toStdString();
    sizes << width;
    at += 2 + size_t(width) * height;
  }
  EXPECT_EQ(sizes, (QList<int>{16, 32, 48}));

  QFile desktopEntry(QStringLiteral(PEXILO_DESKTOP_FILE));
  ASSERT_TRUE(desktopEntry.open(QIODevice::ReadOnly | QIODevice::Text));
  QString entryClass;
  for (const QByteArray& line : desktopEntry.readAll().split('\n'))
    if (line.startsWith("StartupWMClass="))
      entryClass = QString::fromUtf8(line.mid(line.indexOf('=') + 1));
  ASSERT_FALSE(windowClass.isEmpty()) << "the window has no WM_CLASS";
  EXPECT_EQ(windowClass.first(), entryClass);
}

// The program reads no arguments, and the toolkit acts on none of its own either: the window
// keeps its caption and comes up on the X server it was given.
TEST_F(StartAndCloseTest, ToolkitOptionsOnTheCommandLineChangeNothing) {
  const QStringList commandLines[] = {
      {"-qwindowtitle", "Hello", "-reverse"},
      {"-platform", "offscreen"},
  };
  for (const QStringList& arguments : commandLines) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    program.start(executable, arguments);
    ASSERT_TRUE(program.waitForStarted(5000));
    const auto window = x.WaitForWindow("Pexilo Commander V 0.1", 15000);
    if (!window) {
      program.kill();
      program.waitForFinished(5000);
      ADD_FAILURE() << "no window with the program's caption appeared";
      continue;
    }
    x.RequestClose(*window);
    ASSERT_TRUE(program.waitForFinished(15000)) << "the program did not end";
    EXPECT_EQ(program.exitCode(), 0);
  }
}

// Where the settings cannot be written, the close says so and the window goes all the same. Run
// as the user "nobody", whose home is /nonexistent, with the program in a folder of root's, so
// that the settings go to the user's configuration folder; root alone can become another user.
TEST_F(StartAndCloseTest, AWindowWhoseSettingsCannotBeWrittenClosesAfterTheBox) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run the window as the user nobody";
  if (QStandardPaths::findExecutable("setpriv").isEmpty())
    GTEST_SKIP() << "setpriv (util-linux) is missing";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString home = dir.filePath("home");
  const QString xdg = dir.filePath("xdg");
  const QString settingsFolder = xdg + "/pexilo-commander";
  ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(settingsFolder));
  for (const QString& own : {home, xdg, settingsFolder})
    ASSERT_EQ(::chown(QFile::encodeName(own).constData(), kNobody, kNobody), 0);
  const QString notAFolder = dir.filePath("not-a-folder");
  QFile file(notAFolder);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();

  const struct {
    const char* what;
    std::optional<QString> home;
    std::optional<QString> xdgConfigHome;
    bool settingsFileFolder;  // terminal.ini becomes a folder while the window is up
  } cases[] = {
      {"HOME=/nonexistent", QStringLiteral("/nonexistent"), std::nullopt, false},
      {"HOME unset", std::nullopt, std::nullopt, false},
      {"XDG_CONFIG_HOME names a file", home, notAFolder, false},
      {"terminal.ini is a folder", home, xdg, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QProcessEnvironment env = program.processEnvironment();
    env.remove("HOME");
    env.remove("XDG_CONFIG_HOME");
    // Root's runtime folder is not the user's; Qt makes one of its own.
    env.remove("XDG_RUNTIME_DIR");
    if (c.home)
      env.insert("HOME", *c.home);
    if (c.xdgConfigHome)
      env.insert("XDG_CONFIG_HOME", *c.xdgConfigHome);
    QProcess window;
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", executable});
    ASSERT_TRUE(window.waitForStarted(5000));
    const auto main = x.WaitForWindow("Pexilo Commander V 0.1", 15000);
    const QString settingsFile = settingsFolder + "/terminal.ini";
    if (main && c.settingsFileFolder) {
      EXPECT_TRUE(QDir().mkdir(settingsFile));
    }
    std::optional<unsigned long> box;
    if (main) {
      x.RequestClose(*main);
      box = x.WaitForWindow("TComPort ver. 2.10 example", 15000);
    }
    if (box)
      x.RequestClose(*box);
    const bool ended = window.waitForFinished(15000);
    if (!ended) {
      window.kill();
      window.waitForFinished(5000);
    }
    EXPECT_TRUE(main.has_value()) << "the main window did not appear";
    EXPECT_TRUE(box.has_value()) << "no box said why the settings were not written";
    EXPECT_TRUE(ended) << "the window stayed open after the box";
    EXPECT_EQ(window.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(settingsFile).isFile());
    if (c.settingsFileFolder) {
      EXPECT_TRUE(QDir(settingsFolder).rmdir("terminal.ini"));
    }
  }
}

}  // namespace
