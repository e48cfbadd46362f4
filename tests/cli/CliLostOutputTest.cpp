// Output that cannot be written is a failure: standard output on a full device or closed, and a
// log that fails, end the run with exit code 4 and a message; a reader that has gone (| head)
// ends it quietly. The built executable with real streams, and the device runs' rules in this
// process.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <ostream>
#include <string>

#include "InProcess.h"
#include "PexiloRun.h"
#include "PlayedDevice.h"
#include "support/core/FileBytes.h"
#include "support/core/FullDisk.h"
#include "support/core/Printers.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::Behaviour;
using testsupport::CapturedConsole;
using testsupport::PexiloRun;
using testsupport::PlayedClock;
using testsupport::PlayedDevice;
using testsupport::RunInProcess;
using testsupport::RunPexilo;
using testsupport::RunPexiloWith;
using testsupport::SimProcess;

// What pexilo's standard output is.
enum class Stdout { Pipe, FullDevice, Closed, ReaderGone };

const char* Name(Stdout kind) {
  switch (kind) {
    case Stdout::Pipe:
      return "a pipe";
    case Stdout::FullDevice:
      return "/dev/full";
    case Stdout::Closed:
      return "closed";
    case Stdout::ReaderGone:
      return "a pipe nobody reads";
  }
  return "";
}

// A pipe whose reading end is closed: every write to it fails with EPIPE.
class PipeWithoutReader {
 public:
  PipeWithoutReader() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      ::close(ends[0]);
      writeEnd_ = ends[1];
    }
  }
  ~PipeWithoutReader() {
    if (writeEnd_ >= 0)
      ::close(writeEnd_);
  }
  int WriteEnd() const { return writeEnd_; }

 private:
  int writeEnd_ = -1;
};

// Runs pexilo with its standard output made into kind. Only async-signal-safe calls in the child.
PexiloRun RunWithStdout(const QStringList& args, Stdout kind) {
  PipeWithoutReader noReader;
  const int writeEnd = noReader.WriteEnd();
  std::function<void()> setup;
  switch (kind) {
    case Stdout::Pipe:
      return RunPexilo(args);
    case Stdout::FullDevice:
      setup = [] {
        const int fd = ::open("/dev/full", O_WRONLY);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
      };
      break;
    case Stdout::Closed:
      setup = [] { ::close(STDOUT_FILENO); };
      break;
    case Stdout::ReaderGone:
      setup = [writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); };
      break;
  }
  return RunPexiloWith(args, setup);
}

// The message for standard output, as pexilo gives it in the C locale.
QString StdoutRefused(int code) {
  return QStringLiteral("pexilo: <stdout>: cannot write: %1 (Error: %2)\n")
      .arg(QString::fromLatin1(strerrordesc_np(code)))
      .arg(code);
}

struct LostCase {
  const char* name;
  QStringList args;  // {a}, {b}: two program files that differ
  Stdout out;
  int exitCode;
  int error;  // the error the message names; 0: no message at all
};

void PrintTo(const LostCase& c, std::ostream* os) {
  *os << c.name;
}

class LostOutput : public testsupport::ProgramFolder,
                   public testing::WithParamInterface<LostCase> {};

TEST_P(LostOutput, EndsTheRunWithItsExitCode) {
  const LostCase& c = GetParam();
  const QString a = Program("a.pxo", QByteArray(200, '\x01'));
  const QString b = Program("b.pxo", QByteArray(200, '\x02'));
  QStringList args;
  for (QString arg : c.args)
    args << arg.replace("{a}", a).replace("{b}", b);
  SCOPED_TRACE(Name(c.out));
  const PexiloRun run = RunWithStdout(args, c.out);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.Err(), c.error == 0 ? QString() : StdoutRefused(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostOutput,
    testing::Values(LostCase{"ShowToAFullDevice", {"show", "{a}"}, Stdout::FullDevice, 4, ENOSPC},
                    LostCase{"ShowClosed", {"show", "{a}"}, Stdout::Closed, 4, EBADF},
                    LostCase{"ShowJson", {"show", "{a}", "--json"}, Stdout::FullDevice, 4, ENOSPC},
                    LostCase{"Convert", {"convert", "{a}", "-"}, Stdout::FullDevice, 4, ENOSPC},
                    LostCase{"DiffClosed", {"diff", "{a}", "{b}"}, Stdout::Closed, 4, EBADF},
                    LostCase{"Help", {"--help"}, Stdout::FullDevice, 4, ENOSPC},
                    // As cat or grep before | head: no message, and the code the shell gives a
                    // program that SIGPIPE ended (128 + 13).
                    LostCase{"ShowReaderGone", {"show", "{a}"}, Stdout::ReaderGone, 141, 0},
                    LostCase{
                        "ConvertReaderGone", {"convert", "{a}", "-"}, Stdout::ReaderGone, 141, 0}),
    [](const testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

TEST(LostPortsList, IsAFailure) {
  if (RunPexilo({"ports"}).out.isEmpty())
    GTEST_SKIP() << "this machine has no serial port to list";
  const PexiloRun run = RunWithStdout({"ports"}, Stdout::FullDevice);
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.Err(), StdoutRefused(ENOSPC));
}

// End to end, through the built executable onto /dev/full: the device rules below run in this
// process.
TEST(LostOutputOfADeviceRunEndToEnd, EndsTheRunAtTheFirstResult) {
  SimProcess sim;
  const PexiloRun run = RunWithStdout({"read", "-p", sim.PortPath(), "--json"}, Stdout::FullDevice);
  EXPECT_EQ(run.exitCode, 4) << run.Err().toStdString();
  EXPECT_TRUE(run.Err().contains(StdoutRefused(ENOSPC))) << run.Err().toStdString();
  ASSERT_TRUE(sim.WaitForReceived(1));
  EXPECT_EQ(sim.Received().count('\xAA'), 1);
}

// The same rules in this process against a played device, with standard output failing as the
// stream of that kind does (out: the system's code; 0 for a pipe that takes everything).
const QByteArray kImage(200, '\x5A');

struct LostDeviceCase {
  const char* name;
  Behaviour behaviour;
  QStringList args;  // {port}: the device's
  int out;
  int exitCode;
  const char* message;  // a part of standard error
};

void PrintTo(const LostDeviceCase& c, std::ostream* os) {
  *os << c.name;
}

class LostOutputOfADeviceRun : public testing::TestWithParam<LostDeviceCase> {};

TEST_P(LostOutputOfADeviceRun, EndsTheRun) {
  const LostDeviceCase& c = GetParam();
  PlayedDevice device(c.behaviour);
  PlayedClock clock;
  clock.Add(device);
  QStringList args;
  for (QString arg : c.args)
    args << arg.replace("{port}", device.Port());
  CapturedConsole console;
  console.outFailsWith = c.out;
  const PexiloRun run = RunInProcess(args, clock, {.console = &console});
  EXPECT_EQ(run.exitCode, c.exitCode) << run.Err().toStdString();
  EXPECT_TRUE(run.Err().contains(QString::fromUtf8(c.message))) << run.Err().toStdString();
  EXPECT_FALSE(run.Err().contains("Broken pipe")) << run.Err().toStdString();
  // The run ended at the first Connect: no second try went out.
  EXPECT_EQ(device.Wire().count('\xAA'), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostOutputOfADeviceRun,
    testing::Values(
        LostDeviceCase{"ReadJson",
                       {.image = kImage},
                       {"read", "-p", "{port}", "--json"},
                       ENOSPC,
                       4,
                       "pexilo: <stdout>: cannot write: No space left on device (Error: 28)\n"},
        LostDeviceCase{
            "ReadReaderGone", {.image = kImage}, {"read", "-p", "{port}"}, EPIPE, 141, "read ok"},
        LostDeviceCase{"ReadEvents",
                       {.image = kImage},
                       {"read", "-p", "{port}", "--json-events"},
                       ENOSPC,
                       4,
                       "pexilo: <stdout>: cannot write: No space left on device (Error: 28)\n"},
        LostDeviceCase{"LogToAFullDevice",
                       Behaviour{.silent = true},
                       {"info", "-p", "{port}", "--retries", "3", "--log", "/dev/full"},
                       0,
                       4,
                       "pexilo: /dev/full: cannot write: No space left on device (Error: 28)\n"}),
    [](const testing::TestParamInfo<LostDeviceCase>& info) {
      return std::string(info.param.name);
    });

// The device did its part, but its result never reached the user: no "ok" for that.
TEST(LostResult, IsNeverReportedAsDone) {
  struct Case {
    QStringList args;
    int out;  // the system's code standard output fails with
  };
  const Case cases[] = {
      {{"read"}, ENOSPC},
      {{"read"}, EBADF},
      {{"info", "--json"}, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.args.join(' ') + " failing with " + strerrorname_np(c.out)).toStdString());
    PlayedDevice device(Behaviour{.image = kImage});
    PlayedClock clock;
    clock.Add(device);
    CapturedConsole console;
    console.outFailsWith = c.out;
    const PexiloRun run =
        RunInProcess(c.args + QStringList{"-p", device.Port()}, clock, {.console = &console});
    EXPECT_EQ(run.exitCode, 4);
    // The port's result line says so; a single port has no summary.
    EXPECT_TRUE(run.Err().contains(device.Port().mid(5) + ": " + c.args[0] + " FAILED (exit 4)"))
        << run.Err().toStdString();
    EXPECT_FALSE(run.Err().contains(" ok:")) << run.Err().toStdString();
  }
}

// A log on a full disk stops the ports as Ctrl+C would; the port's result says why.
TEST(LostLog, OnAFullDiskEndsTheRunWithExitCode4) {
  testsupport::FullDisk disk;
  SKIP_UNLESS_FULL_DISK_READY(disk);
  disk.Fill();
  SimProcess sim({"--silent"});
  const QString log = disk.Path("line.log");
  const PexiloRun run =
      RunPexilo({"info", "-p", sim.PortPath(), "--retries", "3", "--log", log, "--json"});
  EXPECT_EQ(run.exitCode, 4) << run.Err().toStdString();
  const QString message =
      log + QStringLiteral(": cannot write: No space left on device (Error: %1)").arg(ENOSPC);
  EXPECT_TRUE(run.Err().contains("pexilo: " + message + "\n")) << run.Err().toStdString();
  const QJsonObject result = QJsonDocument::fromJson(run.out).object();
  EXPECT_EQ(result["code"].toInt(), 4) << run.out.toStdString();
  EXPECT_EQ(result["message"].toString(), message);
  ASSERT_TRUE(sim.WaitForReceived(1));
  EXPECT_EQ(sim.Received().count('\xAA'), 1);
}

// The log's reader goes away while a write waits between 0x53 and the image: the write still
// ends whole, the verify that would follow does not start, and the run ends with exit code 4.
TEST(LostLog, DuringAWriteLeavesTheDeviceWhole) {
  QTemporaryDir dir;
  const QByteArray image(200, '\x5A');
  const QString file = dir.filePath("p.pxo");
  testsupport::WriteBytes(file, image);
  const QString fifo = dir.filePath("line.log");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  SimProcess sim;
  QProcess pexilo;
  pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
  pexilo.start(testsupport::PexiloPath(),
               {"write", file, "-p", sim.PortPath(), "--verify", "--log", fifo, "--json"});
  // Read the log until the write's 0x53 has gone out, then stop reading it.
  QByteArray log;
  const QDeadlineTimer deadline(10000);
  while (!log.contains(" TX 53\n") && !deadline.hasExpired()) {
    pollfd readable{reader, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(deadline.remainingTime())) <= 0)
      break;
    char buffer[4096];
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    if (got <= 0)
      break;
    log.append(buffer, static_cast<qsizetype>(got));
  }
  ::close(reader);
  ASSERT_TRUE(log.contains(" TX 53\n")) << log.toStdString();
  ASSERT_TRUE(pexilo.waitForFinished(10000));
  const QString err = QString::fromUtf8(pexilo.readAllStandardError());
  EXPECT_EQ(pexilo.exitCode(), 4) << err.toStdString();
  const QString message =
      fifo + QStringLiteral(": cannot write: Broken pipe (Error: %1)").arg(EPIPE);
  EXPECT_TRUE(err.contains("pexilo: " + message + "\n")) << err.toStdString();
  ASSERT_TRUE(sim.WaitForInfo("image stored 200 bytes"));
  EXPECT_EQ(sim.SavedImage(), image);
  // No verify: the device heard one Connect only.
  EXPECT_EQ(sim.Received().count('\xAA'), 1);
  // The write ends ok, or as stopped once its image had left; either way the run's last result
  // names the log.
  const QList<QByteArray> lines = pexilo.readAllStandardOutput().trimmed().split('\n');
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(QJsonDocument::fromJson(lines.first()).object()["command"].toString(), "write");
  const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
  EXPECT_EQ(last["code"].toInt(), 4);
  EXPECT_TRUE(last["message"].toString().startsWith(message)) << lines.last().toStdString();
}

}  // namespace
