// pexilo on several ports, watching for new ones, Ctrl+C, and what it says about ports it
// cannot use.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "InProcess.h"
#include "PexiloRun.h"
#include "PlayedDevice.h"
#include "SampleProgram.h"
#include "cli/Hints.h"
#include "cli/PortInfo.h"
#include "cli/StopRequests.h"
#include "serial/ComPort.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::Behaviour;
using testsupport::CapturedConsole;
using testsupport::PexiloRun;
using testsupport::PlayedClock;
using testsupport::PlayedDevice;
using testsupport::RunInProcess;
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

// The summary counts boards, one result each however many commands a board ran (write --verify
// runs two), and lists those that failed in -p order, whichever failed first.
struct SummaryCase {
  const char* name;
  QList<Behaviour> boards;  // in -p order
  int exitCode;
  const char* counts;  // the summary's first line
  struct Listed {
    int board;
    const char* result;
  };
  QList<Listed> listed;  // in the summary's order
};

void PrintTo(const SummaryCase& c, std::ostream* os) {
  *os << c.name;
}

class CliSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(CliSummary, CountsBoardsAndListsFailuresInPortOrder) {
  const SummaryCase& c = GetParam();
  QTemporaryDir dir;
  const QString file = dir.filePath("p.pxo");
  testsupport::WriteBytes(file, testsupport::kOddImage);
  std::vector<std::unique_ptr<PlayedDevice>> boards;
  PlayedClock clock;
  QStringList args{"write", file, "--verify"};
  for (const Behaviour& behaviour : c.boards) {
    boards.push_back(std::make_unique<PlayedDevice>(behaviour));
    clock.Add(*boards.back());
    args << "-p" << boards.back()->Port();
  }
  const PexiloRun run = RunInProcess(args, clock);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.Err().toStdString();
  const QString err = run.Err();
  ASSERT_EQ(err.count("Summary:"), 1) << err.toStdString();
  const QString summary = err.mid(err.indexOf("Summary:"));
  EXPECT_TRUE(summary.startsWith(QString(c.counts) + "\n")) << summary.toStdString();
  // A listed board's line starts with its label ("pts/3"), padded.
  const auto line = [&](int board) { return "\n  " + boards[board]->Port().mid(5) + " "; };
  qsizetype previous = -1;
  for (const SummaryCase::Listed& listed : c.listed) {
    const qsizetype at = summary.indexOf(line(listed.board));
    ASSERT_GT(at, previous) << listed.board << " in " << summary.toStdString();
    EXPECT_TRUE(summary.mid(at).section('\n', 1, 1).contains(listed.result))
        << summary.toStdString();
    previous = at;
  }
  EXPECT_EQ(summary.count("\n  pts/"), c.listed.size()) << summary.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliSummary,
    testing::Values(SummaryCase{"AllGood", {{}, {}, {}, {}}, 0, "Summary: 4 ok, 0 failed", {}},
                    // The first board fails last, in its verify (the device answers Read with
                    // something else); the third at once, in its first Connect.
                    SummaryCase{"TwoFail",
                                {{.readReplyBytes = 10}, {}, {.silent = true}, {}},
                                1,
                                "Summary: 2 ok, 2 failed",
                                {{0, "verify FAILED (exit 1): Verify failed"},
                                 {2, "write FAILED (exit 1): Pexilo antwortet nicht!"}}}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

// A single port's result line is all there is to say.
TEST(CliSummaryOfOnePort, IsNone) {
  for (const Behaviour& behaviour : {Behaviour{}, Behaviour{.silent = true}}) {
    SCOPED_TRACE(behaviour.silent ? "silent" : "good");
    QTemporaryDir dir;
    const QString file = dir.filePath("p.pxo");
    testsupport::WriteBytes(file, testsupport::kOddImage);
    PlayedDevice device(behaviour);
    PlayedClock clock;
    clock.Add(device);
    const PexiloRun run = RunInProcess({"write", file, "--verify", "-p", device.Port()}, clock);
    EXPECT_EQ(run.exitCode, behaviour.silent ? 1 : 0) << run.Err().toStdString();
    const QString result =
        device.Port().mid(5) +
        (behaviour.silent ? ": write FAILED (exit 1)" : ": write ok: 3 steps, 7 bytes; verify ok");
    EXPECT_TRUE(run.Err().contains(result)) << run.Err().toStdString();
    EXPECT_FALSE(run.Err().contains("Summary")) << run.Err().toStdString();
  }
}

// Boards plugged in while pexilo watches, in this process: played devices whose ports are
// linked into the watched folder (real inotify). The run follows a script: each step acts once
// what the run has written so far shows it is due; the last asks the run to stop as Ctrl+C does.
class CliWatch : public ::testing::Test {
 protected:
  struct Step {
    std::function<bool()> due;
    std::function<void()> act;
  };

  // Runs command (read, unless given) with --watch-dir --json over the steps.
  PexiloRun Watch(const QList<Step>& steps, const QStringList& command = {"read"}) {
    steps_ = steps;
    console_.written = [this] { Advance(); };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [this] {
      ADD_FAILURE() << "the script stopped at " << steps_.size() << " steps before its end\n"
                    << console_.err.toStdString();
      emit stops_.stopRequested();
    });
    limit.start(10000);
    return RunInProcess(command + QStringList{"--watch-dir", dir.path(), "--json"}, clock_,
                        {.console = &console_, .stops = &stops_});
  }

  // The board appears in the watched folder under name.
  PlayedDevice& Plug(const QString& name, Behaviour behaviour = {}) {
    if (behaviour.image.isEmpty())
      behaviour.image = testsupport::SeededImage(200, static_cast<int>(boards_.size()));
    boards_.push_back(std::make_unique<PlayedDevice>(behaviour));
    clock_.Add(*boards_.back());
    EXPECT_TRUE(QFile::link(boards_.back()->Port(), Link(name)));
    return *boards_.back();
  }

  std::function<bool()> Said(const QByteArray& fragment) const {
    return [this, fragment] { return console_.err.contains(fragment); };
  }
  std::function<bool()> Results(int count) const {
    return [this, count] { return console_.out.count('\n') >= count; };
  }
  std::function<void()> Stop() {
    return [this] { emit stops_.stopRequested(); };
  }

  // The ports of the results from the first-th on, each of which must be a good read.
  static QStringList Ports(const QByteArray& out, int first = 0) {
    QStringList ports;
    for (const QByteArray& line : out.trimmed().split('\n').mid(first)) {
      const QJsonObject object = QJsonDocument::fromJson(line).object();
      EXPECT_TRUE(object["ok"].toBool()) << line.toStdString();
      EXPECT_EQ(object["steps"].toInt(), 100);
      ports << object["port"].toString();
    }
    ports.sort();
    return ports;
  }

  QString Link(const QString& name) const { return dir.filePath(name); }

  QTemporaryDir dir;

 private:
  // Schedules the next step if it is due, from the event loop: never inside the run's write.
  void Advance() {
    if (stepping_ || steps_.isEmpty() || !steps_.front().due())
      return;
    stepping_ = true;
    QTimer::singleShot(0, [this] {
      const Step step = steps_.takeFirst();
      step.act();
      stepping_ = false;
      Advance();
    });
  }

  PlayedClock clock_;
  cli::StopRequests stops_;
  CapturedConsole console_;
  std::vector<std::unique_ptr<PlayedDevice>> boards_;
  QList<Step> steps_;
  bool stepping_ = false;
};

TEST_F(CliWatch, RunsOnceOnEachPortThatAppearsAndLeavesThoseThatWereThere) {
  PlayedDevice& before = Plug("before");
  PlayedDevice* first = nullptr;
  const PexiloRun run = Watch({{Said("Watching"),
                                [&] {
                                  first = &Plug("first");
                                  Plug("second");
                                }},
                               {Results(2), Stop()}});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(Ports(run.out), (QStringList{Link("first"), Link("second")}));
  EXPECT_TRUE(run.Err().contains("Summary: 2 ok, 0 failed")) << run.Err().toStdString();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Wire(), QByteArray("\xAA\x52\xFF"));
  EXPECT_TRUE(before.Wire().isEmpty());
}

TEST_F(CliWatch, ADeviceUnderTwoNamesRunsOnce) {
  PlayedDevice* board = nullptr;
  const PexiloRun run = Watch({{Said("Watching"), [&] { board = &Plug("board"); }},
                               // The alias brings no run; the next board does.
                               {Results(1),
                                [&] {
                                  EXPECT_TRUE(QFile::link(board->Port(), Link("alias")));
                                  Plug("later");
                                }},
                               {Results(2), Stop()}});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(Ports(run.out, 0).size(), 2);
  EXPECT_EQ(Ports(run.out, 1), QStringList{Link("later")});
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->Wire().count('\x52'), 1);
}

TEST_F(CliWatch, APortThatGoesAndComesBackRunsAgain) {
  PlayedDevice* board = nullptr;
  const PexiloRun run =
      Watch({{Said("Watching"), [&] { board = &Plug("board"); }},
             {Results(1), [&] { EXPECT_TRUE(QFile::remove(Link("board"))); }},
             {Said("board: gone"), [&] { EXPECT_TRUE(QFile::link(board->Port(), Link("board"))); }},
             {Results(2), Stop()}});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(Ports(run.out), (QStringList{Link("board"), Link("board")}));
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->Wire().count('\x52'), 2);
}

// A watch's summary is for what needs a look: the good boards have had their result lines.
TEST_F(CliWatch, TheSummaryListsTheBoardsThatFailed) {
  const PexiloRun run = Watch({{Said("Watching"),
                                [&] {
                                  Plug("good");
                                  Plug("silent", Behaviour{.silent = true});
                                }},
                               {Results(2), Stop()}});
  EXPECT_EQ(run.exitCode, 1) << run.Err().toStdString();
  ASSERT_TRUE(run.Err().contains("Summary: 1 ok, 1 failed")) << run.Err().toStdString();
  const QString summary = run.Err().mid(run.Err().indexOf("Summary:"));
  EXPECT_TRUE(summary.contains("silent  read FAILED (exit 1): Pexilo antwortet nicht!"))
      << summary.toStdString();
  EXPECT_FALSE(summary.contains("good")) << summary.toStdString();
}

// write --verify gives two results per board; the summary counts a board once per run, and a
// board plugged in again once more.
TEST_F(CliWatch, TheSummaryCountsEachRunOfABoardOnce) {
  const QTemporaryDir programs;  // not the watched folder
  const QString file = programs.filePath("p.pxo");
  testsupport::WriteBytes(file, testsupport::kOddImage);
  PlayedDevice* board = nullptr;
  const PexiloRun run =
      Watch({{Said("Watching"),
              [&] {
                board = &Plug("board");
                Plug("second");
                Plug("third");
              }},
             {Results(6), [&] { EXPECT_TRUE(QFile::remove(Link("board"))); }},
             {Said("board: gone"), [&] { EXPECT_TRUE(QFile::link(board->Port(), Link("board"))); }},
             {Results(8), Stop()}},
            {"write", file, "--verify"});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_TRUE(run.Err().contains("Summary: 4 ok, 0 failed")) << run.Err().toStdString();
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->Writes(), 2);
}

// A board just plugged in may be busy for a moment (ModemManager probing it) or not yet
// accessible (udev still setting its group): that is not yet a failure. The pauses between the
// tries to open it pass on the played clock.
TEST_F(CliWatch, ABoardBusyForAMomentAfterItAppearsIsStillRun) {
  PlayedDevice* board = nullptr;
  const PexiloRun run =
      Watch({{Said("Watching"), [&] { board = &Plug("board", Behaviour{.busyFor = 3}); }},
             {Results(1), Stop()}});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(Ports(run.out), QStringList{Link("board")});
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->Waits().mid(0, 3), (QList<int>{250, 250, 250}));
  EXPECT_EQ(board->Wire(), QByteArray("\xAA\x52\xFF"));
}

// On a terminal each running board has a live status line. A board that is done is written
// once above them and then left alone: a watch that runs all day must neither redraw nor keep
// the lines of every board it has seen.
TEST(CliWatchOnATerminal, ABoardThatIsDoneIsWrittenOnceOnly) {
  QTemporaryDir dir;
  testsupport::PtyPair terminal;
  QProcess pexilo;
  // The lines compared as text, without the outcome's colour.
  QProcessEnvironment env = testsupport::PexiloEnvironment();
  env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
  pexilo.setProcessEnvironment(env);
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
  EXPECT_TRUE(run.Err().contains(QString("Unable to open com port (Error: %1): %2 (from -p)")
                                     .arg(QString::number(EBUSY), sim.PortPath())))
      << run.Err().toStdString();
  // The holder by its PID and name (the simulator keeps the line open too).
  const QString ours = QString("PID %1 (").arg(QCoreApplication::applicationPid());
  EXPECT_TRUE(run.Err().contains(ours)) << run.Err().toStdString();
  EXPECT_TRUE(sim.Received().isEmpty());
}

TEST(CliPortHints, AMissingPortListsThoseThatExist) {
  const PexiloRun run = RunPexilo({"info", "-p", "ttyNoSuchPort9"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(
      run.Err().contains(QString("Unable to open com port (Error: %1): %2 (from -p)")
                             .arg(QString::number(ENOENT), QStringLiteral("/dev/ttyNoSuchPort9"))))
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
  EXPECT_TRUE(run.Err().contains(QString("Unable to open com port (Error: %1): %2 (from -p)")
                                     .arg(QString::number(EACCES), sim.PortPath())))
      << run.Err().toStdString();
  EXPECT_TRUE(run.Err().contains(cli::PermissionHint(sim.PortPath()))) << run.Err().toStdString();
}

// pexilo's port names: a name with a "/" that does not begin with one is a path from the
// current folder, a bare name one under /dev, whether given by -p, PEXILO_PORT or the window's
// terminal.ini. A port that cannot be opened names the path tried and where its name came from.
struct PortNameCase {
  const char* how;    // "-p", "PEXILO_PORT" or "terminal.ini"
  const char* name;   // as given
  const char* cwd;    // the folder pexilo runs in, in the test's folder
  const char* tried;  // the path named: "@/..." in the test's folder, else as it stands
  int error;          // the system's code for the open
};

std::ostream& operator<<(std::ostream& out, const PortNameCase& c) {
  return out << c.how << " " << c.name << " from " << c.cwd;
}

class CliPortNames : public testing::TestWithParam<PortNameCase> {
 protected:
  void SetUp() override {
    // pexilo installed beside the window reads the window's terminal.ini there.
    ASSERT_TRUE(QDir(dir.path()).mkpath("bin"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("ports"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("sub"));
    ASSERT_TRUE(QFile::copy(testsupport::PexiloPath(), Installed()));
    testsupport::WriteBytes(dir.filePath("bin/Tessivo"), "not run");
    // Not a serial port: a plain file.
    testsupport::WriteBytes(dir.filePath("ports/plain"), "text");
  }
  QString Installed() const { return dir.filePath("bin/pexilo"); }
  QString Settings() const { return dir.filePath("bin/terminal.ini"); }
  PexiloRun Run(const QString& how, const QString& name, const QString& cwd) {
    QProcessEnvironment env = testsupport::PexiloEnvironment();
    QStringList args{"info"};
    if (how == "-p")
      args << "-p" << name;
    else if (how == "PEXILO_PORT")
      env.insert("PEXILO_PORT", name);
    else
      testsupport::WriteBytes(Settings(), ("[ComPort]\r\nComPort=" + name + "\r\n").toUtf8());
    return testsupport::RunPexiloIn(dir.filePath(cwd), args, env, Installed());
  }
  QTemporaryDir dir;
};

TEST_P(CliPortNames, AnErrorNamesThePathTriedAndWhereTheNameCameFrom) {
  const PortNameCase& c = GetParam();
  const PexiloRun run = Run(c.how, c.name, c.cwd);
  EXPECT_EQ(run.exitCode, 3) << run.Err().toStdString();
  QString tried = QString::fromUtf8(c.tried);
  if (tried.startsWith('@'))
    tried = dir.path() + tried.mid(1);
  const QString source = QString(c.how) == "terminal.ini" ? Settings() : QString(c.how);
  const QString expected = QString("Unable to open com port (Error: %1): %2 (from %3)")
                               .arg(QString::number(c.error), tried, source);
  EXPECT_TRUE(run.Err().contains(expected)) << expected.toStdString() << "\n"
                                            << run.Err().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Given, CliPortNames,
    testing::Values(
        PortNameCase{"-p", "ports/none", ".", "@/ports/none", ENOENT},
        PortNameCase{"-p", "./none", "ports", "@/ports/none", ENOENT},
        PortNameCase{"-p", "../ports/none", "sub", "@/ports/none", ENOENT},
        PortNameCase{"-p", "ports/plain", ".", "@/ports/plain", ENOTTY},
        PortNameCase{"-p", "ttyNoSuchPort9", "sub", "/dev/ttyNoSuchPort9", ENOENT},
        PortNameCase{"-p", "/nowhere/tty0", "sub", "/nowhere/tty0", ENOENT},
        PortNameCase{"-p", "rfc2217://127.0.0.1:1", ".", "rfc2217://127.0.0.1:1", ECONNREFUSED},
        PortNameCase{"PEXILO_PORT", "ports/none", ".", "@/ports/none", ENOENT},
        PortNameCase{"PEXILO_PORT", "ttyNoSuchPort9", ".", "/dev/ttyNoSuchPort9", ENOENT},
        PortNameCase{"terminal.ini", "../ports/none", "sub", "@/ports/none", ENOENT},
        PortNameCase{"terminal.ini", "ttyNoSuchPort9", ".", "/dev/ttyNoSuchPort9", ENOENT}));

// A simulator behind a link in a folder of the current one, named from there.
TEST(CliPortNamesRelative, ARelativePathReachesTheDevice) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("rel/dir"));
  SimProcess sim({"--link", dir.filePath("rel/dir/name")});
  const PexiloRun run = testsupport::RunPexiloIn(dir.path(), {"info", "-p", "rel/dir/name"});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(run.out, "PX1.0\n");
}

// A port found by --watch-dir that cannot be used names the path found, and how.
TEST(CliPortNamesRelative, APortFoundByWatchingNamesItsPath) {
  QTemporaryDir dir;
  QProcess pexilo;
  pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
  pexilo.start(testsupport::PexiloPath(), {"read", "--watch-dir", dir.path()});
  ASSERT_TRUE(pexilo.waitForStarted(5000));
  QByteArray err;
  const auto said = [&](const QByteArray& text) {
    // A slow start (a loaded machine, the sanitizers) says nothing for a while: wait it out.
    const QDeadlineTimer deadline(10000);
    while (!err.contains(text) && !deadline.hasExpired() && pexilo.state() == QProcess::Running) {
      pexilo.waitForReadyRead(100);
      err += pexilo.readAllStandardError();
    }
    err += pexilo.readAllStandardError();
    return err.contains(text);
  };
  ASSERT_TRUE(said("Watching")) << err.toStdString();
  // A terminal that cannot be opened: a pseudo-terminal whose other side is still locked.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(::ptsname(master)), dir.filePath("locked")));
  const QString expected = QString("Unable to open com port (Error: %1): %2 (found by --watch-dir)")
                               .arg(QString::number(EIO), dir.filePath("locked"));
  EXPECT_TRUE(said(expected.toUtf8())) << err.toStdString();
  ::kill(static_cast<pid_t>(pexilo.processId()), SIGINT);
  EXPECT_TRUE(pexilo.waitForFinished(5000));
  ::close(master);
}

// A machine of the test's own for PEXILO_SYSTEM_ROOT: sysfs's tty class and /dev, in which
// pseudo-terminals (the simulator's) stand for adapters. Each class entry carries its
// pseudo-terminal's device number, as the kernel's entry carries its node's; USB ones hang off a
// USB device folder with the ids, as in sysfs.
class FakeMachine {
 public:
  struct Adapter {
    QString name;       // under /dev: ttyUSB0
    QString usbId;      // empty: not USB
    QString serial;     // the USB serial number, may be empty
    QString byPath;     // the by-path name, may be empty
    QString byId = {};  // the by-id name, may be empty
  };

  FakeMachine() {
    for (const char* folder : {"sys/class/tty", "dev/serial/by-id", "dev/serial/by-path"})
      EXPECT_TRUE(QDir(root.path()).mkpath(folder));
  }

  // Describes the pseudo-terminal pty as the adapter in sysfs; its node and links under /dev
  // are made by Plug.
  void Describe(const Adapter& adapter, const QString& pty) {
    const QString usb = QString("usb1/1-%1").arg(++adapters_);
    const QString device = adapter.usbId.isEmpty()
                               ? QString("platform/serial%1").arg(adapters_)
                               : usb + QString("/%1:1.0").arg(usb.section('/', 1));
    const QString entry = Path("sys/devices/" + device + "/tty/" + adapter.name);
    EXPECT_TRUE(QDir().mkpath(entry));
    if (!adapter.usbId.isEmpty()) {
      testsupport::WriteBytes(Path("sys/devices/" + usb + "/idVendor"),
                              adapter.usbId.section(':', 0, 0).toLatin1());
      testsupport::WriteBytes(Path("sys/devices/" + usb + "/idProduct"),
                              adapter.usbId.section(':', 1, 1).toLatin1());
      testsupport::WriteBytes(Path("sys/devices/" + usb + "/serial"), adapter.serial.toUtf8());
    }
    struct stat node {};
    EXPECT_EQ(::stat(QFile::encodeName(pty).constData(), &node), 0);
    testsupport::WriteBytes(entry + "/dev", QByteArray::number(major(node.st_rdev)) + ':' +
                                                QByteArray::number(minor(node.st_rdev)) + '\n');
    EXPECT_TRUE(QFile::link(Path("sys/devices/" + device), entry + "/device"));
    EXPECT_TRUE(QFile::link(entry, Path("sys/class/tty/" + adapter.name)));
  }
  // The adapter's node appears under /dev, then its by-path and by-id links, as the kernel and
  // udev make them.
  void Plug(const Adapter& adapter, const QString& pty) {
    EXPECT_TRUE(QFile::link(pty, Path("dev/" + adapter.name)));
    if (!adapter.byPath.isEmpty()) {
      EXPECT_TRUE(
          QFile::link("../../" + adapter.name, Path("dev/serial/by-path/" + adapter.byPath)));
    }
    if (!adapter.byId.isEmpty()) {
      EXPECT_TRUE(QFile::link("../../" + adapter.name, Path("dev/serial/by-id/" + adapter.byId)));
    }
  }

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = testsupport::PexiloEnvironment();
    env.insert("PEXILO_SYSTEM_ROOT", root.path());
    return env;
  }
  QString Path(const QString& relative) const { return root.filePath(relative); }

  QTemporaryDir root;

 private:
  int adapters_ = 0;
};

// Reads standard error until it holds text (times times) or 10 s have passed.
bool ErrShows(QProcess& process, QByteArray& err, const QByteArray& text, qsizetype times = 1) {
  const QDeadlineTimer deadline(10000);
  while (err.count(text) < times && !deadline.hasExpired()) {
    process.waitForReadyRead(100);
    err += process.readAllStandardError();
  }
  return err.count(text) >= times;
}

// pexilo --watch on a bench: of the adapters plugged in, only the boards' run; the others are
// left alone, said once each, and get no byte.
struct MatchCase {
  const char* name;
  QStringList options;  // after read --watch --json
  struct Port {
    FakeMachine::Adapter adapter;
    const char* leftAlone;  // why it is left alone; null: it runs
  };
  QList<Port> ports;  // plugged in in this order
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.name;
}

class CliMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(CliMatch, TheWatchRunsOnlyThePortsChosen) {
  const MatchCase& c = GetParam();
  FakeMachine machine;
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (const MatchCase::Port& port : c.ports) {
    sims.push_back(std::make_unique<SimProcess>());
    machine.Describe(port.adapter, sims.back()->PortPath());
  }
  QProcess pexilo;
  pexilo.setProcessEnvironment(machine.Environment());
  pexilo.start(testsupport::PexiloPath(), QStringList{"read", "--watch", "--json"} + c.options);
  ASSERT_TRUE(pexilo.waitForStarted(5000));
  QByteArray err;
  ASSERT_TRUE(ErrShows(pexilo, err, "Watching")) << err.toStdString();

  int runs = 0;
  QStringList refusals;
  for (size_t i = 0; i < sims.size(); ++i) {
    const MatchCase::Port& port = c.ports[static_cast<qsizetype>(i)];
    machine.Plug(port.adapter, sims[i]->PortPath());
    if (port.leftAlone)
      refusals << QString(": %1, left alone").arg(port.leftAlone);
    else
      ++runs;
  }
  const QList<QByteArray> results = testsupport::ReadLines(pexilo, runs, 15000);
  // Each under the name it was first judged by: its node, or the link that decided.
  for (const QString& refusal : refusals)
    EXPECT_TRUE(ErrShows(pexilo, err, refusal.toUtf8(), refusals.count(refusal)))
        << err.toStdString();
  ::kill(static_cast<pid_t>(pexilo.processId()), SIGINT);
  ASSERT_TRUE(pexilo.waitForFinished(5000));
  err += pexilo.readAllStandardError();
  const QList<QByteArray> more = pexilo.readAllStandardOutput().trimmed().split('\n');

  ASSERT_EQ(results.size(), runs) << err.toStdString();
  EXPECT_TRUE(more.isEmpty() || more == QList<QByteArray>{""}) << more.join('\n').toStdString();
  for (const QByteArray& line : results)
    EXPECT_TRUE(QJsonDocument::fromJson(line).object()["ok"].toBool()) << line.toStdString();
  for (size_t i = 0; i < sims.size(); ++i) {
    const MatchCase::Port& port = c.ports[static_cast<qsizetype>(i)];
    SCOPED_TRACE(port.adapter.name.toStdString());
    if (port.leftAlone)
      EXPECT_TRUE(sims[i]->Received().isEmpty()) << sims[i]->Received().toHex().toStdString();
    else
      EXPECT_EQ(sims[i]->Received().left(3), QByteArray("\xAA\x52\xFF"));
  }
  // Said once, though the watch sees a device under its by-id and by-path names too.
  EXPECT_EQ(QString::fromUtf8(err).count("left alone"), refusals.size()) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliMatch,
    testing::Values(
        // Without --match: USB adapters only, as sysfs tells, whatever the node's name.
        MatchCase{"UsbOnly",
                  {},
                  {{{"ttyUSB1", "", "", ""}, "not a USB serial adapter"},
                   {{"ttyUSB0", "0403:6001", "A1", "", "usb-FTDI_A1-if00-port0"}, nullptr}}},
        MatchCase{
            "VidPid",
            {"--match", "0403:6001"},
            {{{"ttyACM0", "1546:01a8", "", "", "usb-u-blox_GNSS-if00"}, "does not match --match"},
             {{"ttyUSB0", "0403:6001", "A1", "", "usb-FTDI_A1-if00-port0"}, nullptr}}},
        MatchCase{"VidPidSerial",
                  {"--match", "0403:6001:B2"},
                  {{{"ttyUSB0", "0403:6001", "A1", ""}, "does not match --match"},
                   {{"ttyUSB1", "0403:6001", "B2", ""}, nullptr}}},
        // The bench's slot: the hub's socket, whatever is plugged into it.
        MatchCase{
            "ByPathGlob",
            {"--match", "pci-0000:00:14.0-usb-0:1.2:1.0-port*"},
            {{{"ttyUSB0", "0403:6001", "A1", "pci-0000:00:14.0-usb-0:1.3:1.0-port0"},
              "does not match --match"},
             {{"ttyUSB1", "067b:2303", "", "pci-0000:00:14.0-usb-0:1.2:1.0-port0"}, nullptr}}},
        MatchCase{
            "SeveralValues",
            {"--match", "usb-Pexilo_*", "--match", "10c4:EA60"},
            {{{"ttyUSB0", "0403:6001", "A1", "", "usb-FTDI_A1-if00-port0"},
              "does not match --match"},
             {{"ttyUSB1", "10c4:ea60", "", ""}, nullptr},
             {{"ttyUSB2", "0403:6001", "P7", "", "usb-Pexilo_Board_P7-if00-port0"}, nullptr}}}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// udev makes an adapter's by-id link after its node: a glob on the link decides once the link
// is there, not at the node.
TEST(CliMatchByLink, WaitsForTheLinksOfAnAdaptersNode) {
  FakeMachine machine;
  SimProcess board;
  SimProcess other;
  const FakeMachine::Adapter boardAdapter{"ttyUSB0", "0403:6001", "P7", "",
                                          "usb-Pexilo_Board_P7-if00-port0"};
  const FakeMachine::Adapter otherAdapter{"ttyUSB1", "067b:2303", "", "",
                                          "usb-Prolific_PL2303-if00-port0"};
  machine.Describe(boardAdapter, board.PortPath());
  machine.Describe(otherAdapter, other.PortPath());
  QProcess pexilo;
  pexilo.setProcessEnvironment(machine.Environment());
  pexilo.start(testsupport::PexiloPath(),
               {"read", "--watch", "--json", "--match", "usb-Pexilo_*", "--match", "1234:5678"});
  ASSERT_TRUE(pexilo.waitForStarted(5000));
  QByteArray err;
  ASSERT_TRUE(ErrShows(pexilo, err, "Watching")) << err.toStdString();
  // The board's node alone, then another adapter: once that one is said (at its by-id link),
  // the board's node has been seen.
  machine.Plug({boardAdapter.name, "", "", ""}, board.PortPath());
  machine.Plug(otherAdapter, other.PortPath());
  ASSERT_TRUE(
      ErrShows(pexilo, err, "usb-Prolific_PL2303-if00-port0: does not match --match, left alone"))
      << err.toStdString();
  ASSERT_TRUE(QFile::link("../../ttyUSB0", machine.Path("dev/serial/by-id/" + boardAdapter.byId)));
  const QList<QByteArray> results = testsupport::ReadLines(pexilo, 1, 15000);
  ::kill(static_cast<pid_t>(pexilo.processId()), SIGINT);
  ASSERT_TRUE(pexilo.waitForFinished(5000));
  err += pexilo.readAllStandardError();
  ASSERT_EQ(results.size(), 1) << err.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(results[0]).object()["port"].toString(),
            machine.Path("dev/serial/by-id/" + boardAdapter.byId));
  EXPECT_EQ(err.count("left alone"), 1) << err.toStdString();
  EXPECT_TRUE(board.Received().startsWith("\xAA\x52"));
  EXPECT_TRUE(other.Received().isEmpty());
}

// --watch-dir takes what is linked into its folder, if it is a terminal: the simulator's
// pseudo-terminal, not /dev/null. With --match the adapter behind the link decides.
TEST(CliMatchInAFolder, TakesTerminalsOnlyAndWithMatchTheAdaptersThatMatch) {
  struct Case {
    QStringList options;
    bool describedRuns, plainRuns;
  };
  for (const Case& c : {Case{{}, true, true}, Case{{"--match", "0403:6001"}, true, false}}) {
    SCOPED_TRACE(c.options.join(' ').toStdString());
    FakeMachine machine;
    QTemporaryDir folder;
    SimProcess described;
    SimProcess plain;
    machine.Describe({"ttyUSB0", "0403:6001", "A1", ""}, described.PortPath());
    QProcess pexilo;
    pexilo.setProcessEnvironment(machine.Environment());
    pexilo.start(testsupport::PexiloPath(),
                 QStringList{"read", "--watch-dir", folder.path(), "--json"} + c.options);
    ASSERT_TRUE(pexilo.waitForStarted(5000));
    QByteArray err;
    ASSERT_TRUE(ErrShows(pexilo, err, "Watching")) << err.toStdString();
    ASSERT_TRUE(QFile::link("/dev/null", folder.filePath("null")));
    ASSERT_TRUE(QFile::link(plain.PortPath(), folder.filePath("plain")));
    ASSERT_TRUE(QFile::link(described.PortPath(), folder.filePath("described")));
    const int runs = int(c.describedRuns) + int(c.plainRuns);
    const QList<QByteArray> results = testsupport::ReadLines(pexilo, runs, 15000);
    EXPECT_EQ(results.size(), runs);
    EXPECT_TRUE(ErrShows(
        pexilo, err,
        c.options.isEmpty() ? "null: not a terminal, left alone" : "null: does not match --match"))
        << err.toStdString();
    if (!c.plainRuns) {
      EXPECT_TRUE(ErrShows(pexilo, err, "plain: does not match --match, left alone"))
          << err.toStdString();
    }
    ::kill(static_cast<pid_t>(pexilo.processId()), SIGINT);
    ASSERT_TRUE(pexilo.waitForFinished(5000));
    EXPECT_EQ(described.Received().isEmpty(), !c.describedRuns);
    EXPECT_EQ(plain.Received().isEmpty(), !c.plainRuns);
  }
}

// One USB adapter with all the values --match takes.
FakeMachine::Adapter FtdiAdapter() {
  return {"ttyUSB0", "0403:6001", "A1", "pci-0000:00:14.0-usb-0:1.2:1.0-port0",
          "usb-FTDI_FT232R_A1-if00-port0"};
}

// pexilo ports shows, for each adapter, the values --match takes.
TEST(CliPortsList, ShowsTheValuesMatchTakes) {
  FakeMachine machine;
  SimProcess sim;
  const FakeMachine::Adapter adapter = FtdiAdapter();
  machine.Describe(adapter, sim.PortPath());
  machine.Plug(adapter, sim.PortPath());
  const PexiloRun text = RunPexilo({"ports"}, 20000, machine.Environment());
  EXPECT_EQ(text.exitCode, 0) << text.Err().toStdString();
  const QString dev = machine.Path("dev");
  EXPECT_EQ(text.Out().section('\n', 1),
            "  " + dev + "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0\n  " + dev +
                "/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0\n  --match 0403:6001:A1\n")
      << text.Out().toStdString();
  EXPECT_TRUE(text.Out().startsWith("ttyUSB0")) << text.Out().toStdString();
  EXPECT_TRUE(text.Out().section('\n', 0, 0).contains("0403:6001")) << text.Out().toStdString();

  const PexiloRun json = RunPexilo({"ports", "--json"}, 20000, machine.Environment());
  EXPECT_EQ(json.exitCode, 0) << json.Err().toStdString();
  const QJsonObject port = QJsonDocument::fromJson(json.out).object();
  EXPECT_EQ(port["usb_id"].toString(), "0403:6001");
  EXPECT_EQ(port["serial_number"].toString(), "A1");
  EXPECT_EQ(port["by_id"].toArray().toVariantList(),
            QVariantList{dev + "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"});
  EXPECT_EQ(port["by_path"].toArray().toVariantList(),
            QVariantList{dev + "/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0"});
}

// pexilo udev-rule: rules for the adapters --match names, in udev's own syntax, and, as a
// comment, the adapters plugged in now that they take.
struct UdevRuleCase {
  const char* name;
  QStringList matches;
  QStringList ruleLines;  // the lines that choose the devices, in order
  const char* pluggedIn;  // the comment on the adapters plugged in now
};

void PrintTo(const UdevRuleCase& c, std::ostream* os) {
  *os << c.name;
}

class CliUdevRule : public testing::TestWithParam<UdevRuleCase> {};

// Each line a rule of udev's: keys joined by ", ", each a match (==, !=) or an assignment
// (=, +=) of a quoted value, the key fitting its operator; every GOTO finds its LABEL.
void ExpectUdevSyntax(const QString& rules) {
  static const QRegularExpression key(
      R"re(^(ACTION|SUBSYSTEM|SYMLINK|ATTRS\{\w+\}|ENV\{\.?\w+\}|GOTO|LABEL|GROUP|MODE)(==|!=|\+=|=)"([^"]*)"$)re");
  QSet<QString> labels, gotos;
  for (const QString& line : rules.split('\n')) {
    if (line.isEmpty() || line.startsWith('#'))
      continue;
    for (const QString& part : line.split(", ")) {
      const QRegularExpressionMatch m = key.match(part);
      ASSERT_TRUE(m.hasMatch()) << "'" << part.toStdString() << "' in " << line.toStdString();
      const QString name = m.captured(1), op = m.captured(2);
      const bool isMatch = op == "==" || op == "!=";
      // Devices are chosen by matches; names, rights and jumps are assigned.
      const bool chooses = name == "ACTION" || name == "SUBSYSTEM" || name.startsWith("ATTRS");
      const bool assigns = name == "GOTO" || name == "LABEL" || name == "GROUP" || name == "MODE";
      EXPECT_TRUE(!chooses || isMatch) << line.toStdString();
      EXPECT_TRUE(!assigns || op == "=") << line.toStdString();
      EXPECT_TRUE(name != "SYMLINK" || op == "==" || op == "+=") << line.toStdString();
      if (name == "GOTO")
        gotos << m.captured(3);
      if (name == "LABEL")
        labels << m.captured(3);
    }
  }
  EXPECT_EQ(gotos, labels);
}

TEST_P(CliUdevRule, NamesTheMatchingAdapters) {
  const UdevRuleCase& c = GetParam();
  FakeMachine machine;
  SimProcess sim;
  const FakeMachine::Adapter adapter = FtdiAdapter();
  machine.Describe(adapter, sim.PortPath());
  machine.Plug(adapter, sim.PortPath());
  QStringList args{"udev-rule"};
  for (const QString& match : c.matches)
    args << "--match" << match;
  const PexiloRun run = RunPexilo(args, 20000, machine.Environment());
  ASSERT_EQ(run.exitCode, 0) << run.Err().toStdString();
  const QString rules = run.Out();
  ExpectUdevSyntax(rules);
  const QStringList lines = rules.split('\n');
  EXPECT_TRUE(lines.contains(c.pluggedIn)) << rules.toStdString();
  EXPECT_TRUE(lines.contains("#   " + args.join(' ').prepend("pexilo ") +
                             " | sudo tee /etc/udev/rules.d/70-pexilo.rules"))
      << rules.toStdString();

  // The rules in order: tty devices only, the chosen ones to their assignments, the rest out.
  QStringList rulesOnly;
  for (const QString& line : lines)
    if (!line.isEmpty() && !line.startsWith('#'))
      rulesOnly << line;
  const QStringList expected =
      QStringList{R"(ACTION=="remove", GOTO="pexilo_end")",
                  R"(SUBSYSTEM!="tty", GOTO="pexilo_end")"} +
      c.ruleLines +
      QStringList{
          R"(GOTO="pexilo_end")",
          R"(LABEL="pexilo_board")",
          R"(GROUP="dialout", MODE="0660", ENV{ID_MM_DEVICE_IGNORE}="1")",
          R"(ENV{ID_PATH}=="?*", ENV{.ID_PORT}=="", SYMLINK+="pexilo/$env{ID_PATH}")",
          R"(ENV{ID_PATH}=="?*", ENV{.ID_PORT}=="?*", SYMLINK+="pexilo/$env{ID_PATH}-port$env{.ID_PORT}")",
          R"(LABEL="pexilo_end")"};
  EXPECT_EQ(rulesOnly, expected) << rules.toStdString();
  EXPECT_TRUE(sim.Received().isEmpty());
}

const char kTtyUsb0InSlot[] =
    "#   ttyUSB0 (0403:6001:A1): /dev/pexilo/pci-0000:00:14.0-usb-0:1.2:1.0-port0";

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUdevRule,
    testing::Values(
        UdevRuleCase{"VidPid",
                     {"0403:6001"},
                     {R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", GOTO="pexilo_board")"},
                     kTtyUsb0InSlot},
        UdevRuleCase{
            "WithSerial",
            {"0403:6001:A1"},
            {R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A1", GOTO="pexilo_board")"},
            kTtyUsb0InSlot},
        UdevRuleCase{
            "ByPathGlob",
            {"pci-*-usb-0:1.2:1.0-port0"},
            {R"(SYMLINK=="serial/by-id/pci-*-usb-0:1.2:1.0-port0", GOTO="pexilo_board")",
             R"(SYMLINK=="serial/by-path/pci-*-usb-0:1.2:1.0-port0", GOTO="pexilo_board")"},
            kTtyUsb0InSlot},
        UdevRuleCase{"Several",
                     {"10C4:EA60", "usb-FTDI_*"},
                     {R"(ATTRS{idVendor}=="10c4", ATTRS{idProduct}=="ea60", GOTO="pexilo_board")",
                      R"(SYMLINK=="serial/by-id/usb-FTDI_*", GOTO="pexilo_board")",
                      R"(SYMLINK=="serial/by-path/usb-FTDI_*", GOTO="pexilo_board")"},
                     kTtyUsb0InSlot},
        UdevRuleCase{
            "NoneNow",
            {"0403:6001:B2"},
            {R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="B2", GOTO="pexilo_board")"},
            "# No adapter plugged in now matches."}),
    [](const testing::TestParamInfo<UdevRuleCase>& info) { return std::string(info.param.name); });

// Names from the machine go into comments: a line break in one would start a rule of its own.
TEST(CliUdevRuleNames, CannotStartALineOfTheirOwn) {
  FakeMachine machine;
  SimProcess sim;
  const FakeMachine::Adapter adapter{"ttyUSB0\nRUN+=\"x\"", "0403:6001", "A1",
                                     "pci-0:1.2\rGROUP=\"users\"\x1B[2J"};
  machine.Describe(adapter, sim.PortPath());
  machine.Plug(adapter, sim.PortPath());
  const PexiloRun run =
      RunPexilo({"udev-rule", "--match", "0403:6001"}, 20000, machine.Environment());
  ASSERT_EQ(run.exitCode, 0) << run.Err().toStdString();
  const QString rules = run.Out();
  ExpectUdevSyntax(rules);
  EXPECT_FALSE(rules.contains('\r') || rules.contains('\x1B')) << rules.toStdString();
  EXPECT_TRUE(rules.split('\n').contains(
      R"(#   ttyUSB0\x0ARUN+="x" (0403:6001:A1): /dev/pexilo/pci-0:1.2\x0DGROUP="users"\x1B[2J)"))
      << rules.toStdString();
}

TEST(CliUdevRuleRefuses, ABadValueOrNone) {
  const std::pair<QStringList, const char*> cases[] = {
      {{"udev-rule"}, "udev-rule needs --match VALUE"},
      {{"udev-rule", "--match", "0403"}, "--match '0403': USB ids are VID:PID"},
      {{"udev-rule", "--match", "0403:6001", "--match", "usb \"x"}, "--match 'usb \"x':"},
      {{"udev-rule", "--match", "0403:6001", "-p", "ttyUSB0"}, "udev-rule does not take -p"},
      {{"udev-rule", "--match", "0403:6001\n"}, "--match '0403:6001\\x0A': holds a line break"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const PexiloRun run = RunPexilo(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.Err().contains(message)) << run.Err().toStdString();
    EXPECT_TRUE(run.out.isEmpty());
  }
}

}  // namespace
