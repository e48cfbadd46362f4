#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/x11/XServer.h"

namespace {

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

}  // namespace
