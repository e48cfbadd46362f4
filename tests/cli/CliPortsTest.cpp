// pexilo on several ports, watching for new ones, Ctrl+C, and what it says about ports it
// cannot use.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <vector>

#include "PexiloRun.h"
#include "cli/Hints.h"
#include "cli/PortInfo.h"
#include "serial/ComPort.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::PexiloRun;
using testsupport::RunPexilo;
using testsupport::SimProcess;

TEST(CliSeveralPorts, RunAtTheSameTimeAndASilentOneFailsAlone) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  QStringList args{"info"};
  for (int i = 0; i < 4; ++i) {
    sims.push_back(std::make_unique<SimProcess>(i == 2 ? QStringList{"--silent"} : QStringList{}));
    args << "-p" << sims.back()->PortPath();
  }
  const PexiloRun run = RunPexilo(args);
  EXPECT_EQ(run.exitCode, 1) << run.Err().toStdString();
  // Each version line names its port; the silent one has none.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QString line = sims[i]->PortPath().mid(5) + ": PX1.0\n";  // "pts/3: PX1.0"
    EXPECT_EQ(run.Out().contains(line), i != 2) << run.Out().toStdString();
  }
  EXPECT_TRUE(run.Err().contains("Summary: 3 ok, 1 failed")) << run.Err().toStdString();
  // One after the other they would take four Connect waits of 1500 ms.
  EXPECT_LT(run.ms, 4000);
}

// Boards plugged in while pexilo watches: simulators linked into the watched folder.
class CliWatch : public ::testing::Test {
 protected:
  void StartWatching() {
    pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
    pexilo.start(testsupport::PexiloPath(), {"read", "--watch-dir", dir.path(), "--json"});
    ASSERT_TRUE(pexilo.waitForStarted(5000));
    // Watching has begun once it says so.
    ASSERT_TRUE(WaitForMessage("Watching")) << err.toStdString();
  }

  // Reads standard error until it holds fragment, at most 10 s.
  bool WaitForMessage(const QByteArray& fragment) {
    pexilo.setReadChannel(QProcess::StandardError);
    const QDeadlineTimer deadline(10000);
    err += pexilo.readAllStandardError();  // what has come already, also after the end
    while (!err.contains(fragment) && !deadline.hasExpired() &&
           pexilo.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
      err += pexilo.readAllStandardError();
    pexilo.setReadChannel(QProcess::StandardOutput);
    return err.contains(fragment);
  }
  void TearDown() override {
    if (pexilo.state() != QProcess::NotRunning) {
      pexilo.kill();
      pexilo.waitForFinished(5000);
    }
  }

  // The ports of the next count results, each of which must be a good read.
  QStringList NextResults(int count) {
    QStringList ports;
    for (const QByteArray& line : testsupport::ReadLines(pexilo, count, 15000)) {
      const QJsonObject object = QJsonDocument::fromJson(line).object();
      EXPECT_TRUE(object["ok"].toBool()) << line.toStdString();
      EXPECT_EQ(object["steps"].toInt(), 100);
      ports << object["port"].toString();
    }
    ports.sort();
    return ports;
  }

  // Ctrl+C; returns the exit code.
  int Interrupt() {
    ::kill(static_cast<pid_t>(pexilo.processId()), SIGINT);
    if (!pexilo.waitForFinished(5000))
      return -1;
    return pexilo.exitCode();
  }

  QString Link(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;
  QProcess pexilo;
  QByteArray err;  // standard error read so far
};

TEST_F(CliWatch, RunsOnceOnEachPortThatAppearsAndLeavesThoseThatWereThere) {
  SimProcess before({"--link", Link("before")});
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  SimProcess first({"--link", Link("first")});
  SimProcess second({"--link", Link("second")});
  EXPECT_EQ(NextResults(2), (QStringList{Link("first"), Link("second")}));

  EXPECT_EQ(Interrupt(), 0);
  EXPECT_TRUE(WaitForMessage("Summary: 2 ok, 0 failed"));
  ASSERT_TRUE(first.WaitForReceived(3));
  EXPECT_EQ(first.Received(), QByteArray("\xAA\x52\xFF"));
  EXPECT_TRUE(before.Received().isEmpty());
}

TEST_F(CliWatch, ADeviceUnderTwoNamesRunsOnce) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  SimProcess sim({"--link", Link("board")});
  EXPECT_EQ(NextResults(1), QStringList{Link("board")});
  ASSERT_TRUE(QFile::link(sim.PortPath(), Link("alias")));
  // The alias brings no run; the next board does.
  SimProcess later({"--link", Link("later")});
  EXPECT_EQ(NextResults(1), QStringList{Link("later")});
  EXPECT_EQ(Interrupt(), 0);
  EXPECT_EQ(sim.Received().count('\x52'), 1);
}

TEST_F(CliWatch, APortThatGoesAndComesBackRunsAgain) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  SimProcess sim({"--link", Link("board")});
  EXPECT_EQ(NextResults(1), QStringList{Link("board")});
  ASSERT_TRUE(QFile::remove(Link("board")));
  ASSERT_TRUE(WaitForMessage("board: gone"));
  ASSERT_TRUE(QFile::link(sim.PortPath(), Link("board")));
  EXPECT_EQ(NextResults(1), QStringList{Link("board")});
  EXPECT_EQ(Interrupt(), 0);
  EXPECT_EQ(sim.Received().count('\x52'), 2);
}

// A watch's summary is for what needs a look: the good boards have had their result lines.
TEST_F(CliWatch, TheSummaryListsTheBoardsThatFailed) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  SimProcess good({"--link", Link("good")});
  SimProcess silent({"--silent", "--link", Link("silent")});
  ASSERT_EQ(testsupport::ReadLines(pexilo, 2, 15000).size(), 2);
  EXPECT_EQ(Interrupt(), 1);
  ASSERT_TRUE(WaitForMessage("Summary: 1 ok, 1 failed"));
  const QByteArray summary = err.mid(err.indexOf("Summary:"));
  EXPECT_TRUE(summary.contains("silent  read FAILED (exit 1): Pexilo antwortet nicht!"))
      << summary.toStdString();
  EXPECT_FALSE(summary.contains("good")) << summary.toStdString();
}

// A board just plugged in may be busy for a moment (ModemManager probing it) or not yet
// accessible (udev still setting its group): that is not yet a failure.
TEST_F(CliWatch, ABoardBusyForAMomentAfterItAppearsIsStillRun) {
  ASSERT_NO_FATAL_FAILURE(StartWatching());
  SimProcess sim;
  const int holder = ::open(QFile::encodeName(sim.PortPath()).constData(),
                            O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(QFile::link(sim.PortPath(), Link("board")));
  QThread::msleep(700);
  ::close(holder);
  EXPECT_EQ(NextResults(1), QStringList{Link("board")});
  EXPECT_EQ(Interrupt(), 0);
}

// On a terminal each running board has a live status line. A board that is done is written
// once above them and then left alone: a watch that runs all day must neither redraw nor keep
// the lines of every board it has seen.
TEST(CliWatchOnATerminal, ABoardThatIsDoneIsWrittenOnceOnly) {
  QTemporaryDir dir;
  testsupport::PtyPair terminal;
  QProcess pexilo;
  pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
  const int stderrFd = terminal.SlaveFd();
  pexilo.setChildProcessModifier([stderrFd] { ::dup2(stderrFd, STDERR_FILENO); });
  pexilo.start(testsupport::PexiloPath(), {"read", "--watch-dir", dir.path(), "--json"});
  ASSERT_TRUE(pexilo.waitForStarted(5000));
  QByteArray screen;
  const auto shown = [&](const QByteArray& text) {
    const QDeadlineTimer deadline(10000);
    while (!screen.contains(text) && !deadline.hasExpired())
      screen += terminal.Receive(1 << 16, 100);
    return screen.contains(text);
  };
  ASSERT_TRUE(shown("Watching"));

  SimProcess one({"--link", dir.filePath("board-one")});
  ASSERT_EQ(testsupport::ReadLines(pexilo, 1, 15000).size(), 1);
  SimProcess two({"--link", dir.filePath("board-two")});
  ASSERT_EQ(testsupport::ReadLines(pexilo, 1, 15000).size(), 1);
  // board-two's status line has been redrawn through its whole run by now.
  ASSERT_TRUE(shown("board-two  read ok"));

  const QByteArray sinceTwo = screen.mid(screen.indexOf("board-two"));
  EXPECT_FALSE(sinceTwo.contains("board-one")) << screen.toStdString();
  EXPECT_EQ(screen.count("board-one  read ok"), 1) << screen.toStdString();
  ::kill(static_cast<pid_t>(pexilo.processId()), SIGINT);
  EXPECT_TRUE(pexilo.waitForFinished(5000));
}

TEST(CliInterrupt, CtrlCDuringAWaitEndsWith130AndLeavesThePortFree) {
  SimProcess sim({"--silent"});
  QProcess pexilo;
  pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
  pexilo.start(testsupport::PexiloPath(), {"info", "-p", sim.PortPath()});
  ASSERT_TRUE(pexilo.waitForStarted(5000));
  ASSERT_TRUE(sim.WaitForReceived(1));  // Connect is out: pexilo is in its wait
  ::kill(static_cast<pid_t>(pexilo.processId()), SIGINT);
  ASSERT_TRUE(pexilo.waitForFinished(1000)) << "still waiting";
  EXPECT_EQ(pexilo.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(pexilo.exitCode(), 130);

  serial::TComPort second;
  second.SetPort(sim.PortPath());
  EXPECT_NO_THROW(second.Open());
  EXPECT_TRUE(second.Connected());
}

TEST(CliPortHints, ABusyPortNamesItsHolder) {
  SimProcess sim;
  serial::TComPort holder;
  holder.SetPort(sim.PortPath());
  holder.Open();
  const PexiloRun run = RunPexilo({"info", "-p", sim.PortPath()});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(run.Err().contains(QString("Unable to open com port (Error: %1)").arg(EBUSY)))
      << run.Err().toStdString();
  // The holder by its PID and name (the simulator keeps the line open too).
  const QString ours = QString("PID %1 (").arg(QCoreApplication::applicationPid());
  EXPECT_TRUE(run.Err().contains(ours)) << run.Err().toStdString();
  EXPECT_TRUE(sim.Received().isEmpty());
}

TEST(CliPortHints, AMissingPortListsThoseThatExist) {
  const PexiloRun run = RunPexilo({"info", "-p", "ttyNoSuchPort9"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(run.Err().contains(QString("Unable to open com port (Error: %1)").arg(ENOENT)))
      << run.Err().toStdString();
  QStringList names;
  for (const cli::PortDescription& port : cli::DescribePorts())
    names << port.name;
  EXPECT_TRUE(run.Err().contains(cli::MissingPortHint(names))) << run.Err().toStdString();
}

TEST(CliPortHints, APortWithoutPermissionSaysHowToGetIt) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to run pexilo as another user";
  const QString setpriv = QStandardPaths::findExecutable("setpriv");
  if (setpriv.isEmpty())
    GTEST_SKIP() << "setpriv (util-linux) is not installed";
  SimProcess sim;
  ASSERT_EQ(::chmod(QFile::encodeName(sim.PortPath()).constData(), 0600), 0);
  const PexiloRun run = RunPexilo({"--reuid=65534", "--regid=65534", "--clear-groups",
                                   testsupport::PexiloPath(), "info", "-p", sim.PortPath()},
                                  20000, testsupport::PexiloEnvironment(), setpriv);
  EXPECT_EQ(run.exitCode, 3) << run.Err().toStdString();
  EXPECT_TRUE(run.Err().contains(QString("Unable to open com port (Error: %1)").arg(EACCES)))
      << run.Err().toStdString();
  EXPECT_TRUE(run.Err().contains(cli::PermissionHint(sim.PortPath()))) << run.Err().toStdString();
}

}  // namespace
