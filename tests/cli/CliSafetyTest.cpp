// What pexilo must never do: lose a program file, write an empty or partial program, leave a
// device connected after Ctrl+C, or run one port twice. Real files (a full file system, links),
// real signals and the simulated Pexilo; the rules without a signal run in this process against
// played devices.
#include <signal.h>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include "InProcess.h"
#include "PexiloRun.h"
#include "PlayedDevice.h"
#include "support/core/FileBytes.h"
#include "support/core/FullDisk.h"
#include "support/core/Printers.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::Behaviour;
using testsupport::FullDisk;
using testsupport::PexiloRun;
using testsupport::PlayedClock;
using testsupport::PlayedDevice;
using testsupport::ReadBytes;
using testsupport::RunInProcess;
using testsupport::RunPexilo;
using testsupport::SimProcess;
using testsupport::WriteBytes;

const QByteArray kOldImage = QByteArray::fromHex("0102030405060708");
const QByteArray kNewImage = QByteArray::fromHex("A1A2A3A4A5A6");

class CliSafetyTest : public testsupport::ProgramFolder {};

// --- Output files ------------------------------------------------------------------------

// The full file system is real; the device is played, in this process.
TEST_F(CliSafetyTest, AFailedSaveLeavesTheOldFileAsItWas) {
  FullDisk disk;
  SKIP_UNLESS_FULL_DISK_READY(disk);
  const QString source = Program("new.pxo", QByteArray(200, '\x5A'));
  PlayedDevice device(Behaviour{.image = QByteArray(200, '\x5A')});
  const QString target = disk.Path("program.pxo");
  WriteBytes(target, kOldImage);
  disk.Fill();

  const QStringList runs[] = {
      {"convert", source, target},
      {"read", "-p", device.Port(), "-o", target},
  };
  for (const QStringList& args : runs) {
    SCOPED_TRACE(args.join(' ').toStdString());
    PlayedClock clock;
    clock.Add(device);
    const PexiloRun run = RunInProcess(args, clock);
    EXPECT_EQ(run.exitCode, 4) << run.Err().toStdString();
    EXPECT_EQ(ReadBytes(target), kOldImage);
    EXPECT_EQ(testsupport::FolderNames(disk.Path("")), QStringList({".filler", "program.pxo"}));
  }
  EXPECT_EQ(device.Wire(), QByteArray("\xAA\x52\xFF"));
}

// Two played devices whose ports are linked under one name in two folders.
class TwoPortsOfOneName : public CliSafetyTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir(dir.path()).mkpath("a"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("b"));
    ASSERT_TRUE(QFile::link(first.Port(), File("a/port")));
    ASSERT_TRUE(QFile::link(second.Port(), File("b/port")));
    clock.Add(first);
    clock.Add(second);
  }
  PlayedDevice first;
  PlayedDevice second;
  PlayedClock clock;
};

TEST_F(TwoPortsOfOneName, NeverShareOneOutputFile) {
  const PexiloRun run = RunInProcess(
      {"read", "-p", File("a/port"), "-p", File("b/port"), "-o", File("out-{port}.pxo")}, clock);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.Err().contains("a/port and b/port")) << run.Err().toStdString();
  EXPECT_FALSE(QFile::exists(File("out-port.pxo")));
  EXPECT_EQ(first.Wire(), QByteArray());
  EXPECT_EQ(second.Wire(), QByteArray());
}

TEST_F(TwoPortsOfOneName, AreToldApartInTheirResults) {
  const PexiloRun run = RunInProcess({"info", "-p", File("a/port"), "-p", File("b/port")}, clock);
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  QList<QByteArray> lines = run.out.trimmed().split('\n');
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, QList<QByteArray>({"a/port: PX1.0", "b/port: PX1.0"}));
}

TEST_F(CliSafetyTest, ALogIsNeverOneOfTheRunsProgramFiles) {
  SimProcess sim;
  const QString program = Program("same.pxt", "0 01 0A\n");
  const QString output = Program("out.pxo", kOldImage);
  ASSERT_TRUE(QFile::link(program, File("link.log")));
  struct Case {
    const char* what;
    QStringList args;
  };
  const Case cases[] = {
      {"the program written", {"write", program, "--log", program}},
      {"the program through a link", {"write", program, "--log", File("link.log")}},
      {"the program verified", {"verify", program, "--log", File("./same.pxt")}},
      {"the file read into", {"read", "-o", output, "--log", output}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PexiloRun run = RunPexilo(c.args + QStringList{"-p", sim.PortPath()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.Err().contains("the log")) << run.Err().toStdString();
  }
  EXPECT_EQ(ReadBytes(program), "0 01 0A\n");
  EXPECT_EQ(ReadBytes(output), kOldImage);
  EXPECT_EQ(sim.Received(), QByteArray());
}

// --- The device --------------------------------------------------------------------------

TEST_F(CliSafetyTest, AnEmptyProgramIsNeverWrittenNorVerified) {
  SimProcess sim;
  const QString files[] = {
      Program("empty.pxo", ""),
      Program("comments.pxt", "# Pexilo program: 0 steps, 0 bytes\n# PC  Code  Adr\n"),
      Program("end.hex", ":00000001FF\n"),
  };
  const QStringList commands[] = {{"write", "--verify"}, {"verify"}};
  for (const QStringList& command : commands) {
    for (const QString& file : files) {
      SCOPED_TRACE((command.join(' ') + ' ' + file).toStdString());
      const PexiloRun run =
          RunPexilo(QStringList{command[0], file, "-p", sim.PortPath()} + command.mid(1));
      EXPECT_EQ(run.exitCode, 4);
      EXPECT_TRUE(run.Err().contains(file + ": holds no program")) << run.Err().toStdString();
    }
  }
  EXPECT_EQ(sim.Received(), QByteArray());
}

// pexilo running in the background, to be sent signals.
class Running {
 public:
  explicit Running(const QStringList& args) {
    process_.setProcessEnvironment(testsupport::PexiloEnvironment());
    process_.setReadChannel(QProcess::StandardError);
    process_.start(testsupport::PexiloPath(), args);
    process_.waitForStarted();
  }
  void Signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
  // The exit code, or -1 when it did not end in time.
  int Wait(int timeoutMs = 10000) {
    if (!process_.waitForFinished(timeoutMs)) {
      process_.kill();
      process_.waitForFinished();
      return -1;
    }
    return process_.exitCode();
  }
  QString Err() {
    err_ += process_.readAllStandardError();
    return QString::fromUtf8(err_);
  }
  // Whether standard error has said fragment within timeoutMs.
  bool WaitForErr(const QString& fragment, int timeoutMs = 5000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!Err().contains(fragment)) {
      if (deadline.hasExpired() || process_.state() != QProcess::Running)
        return false;
      process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    return true;
  }

 private:
  QProcess process_;
  QByteArray err_;
};

TEST_F(CliSafetyTest, AWriteOnceBegunEndsWholeOnCtrlC) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    SimProcess sim({"--program", Program("old.pxo", kOldImage)});
    Running pexilo({"write", Program("new.pxo", kNewImage), "-p", sim.PortPath(), "--verify"});
    // 0xAA, then 0x53: the pause before the image has begun.
    ASSERT_TRUE(sim.WaitForReceived(2));
    pexilo.Signal(signal);
    EXPECT_EQ(pexilo.Wait(), 130);
    EXPECT_TRUE(pexilo.Err().contains("the write in progress was completed first"));
    ASSERT_TRUE(sim.WaitForInfo("image stored 6 bytes"));
    EXPECT_EQ(sim.SavedImage(), kNewImage);
    // No verify after the interrupt: the image and nothing else.
    EXPECT_EQ(sim.Received(), QByteArray("\xAA\x53") + kNewImage);
  }
}

// The device ends an image on a quiet line: the next command, even from the next run started at
// once, must not become part of the program. Also when Ctrl+C came during the write.
TEST_F(CliSafetyTest, TheNextCommandRightAfterAWriteIsNoPartOfTheImage) {
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "after Ctrl+C" : "a plain write");
    SimProcess sim({"--program", Program("old.pxo", kOldImage)});
    Running pexilo({"write", Program("new.pxo", kNewImage), "-p", sim.PortPath()});
    if (interrupted) {
      ASSERT_TRUE(sim.WaitForReceived(2));
      pexilo.Signal(SIGINT);
    }
    EXPECT_EQ(pexilo.Wait(), interrupted ? 130 : 0) << pexilo.Err().toStdString();
    const PexiloRun next = RunPexilo({"info", "-p", sim.PortPath()});
    EXPECT_EQ(next.exitCode, 0) << next.Err().toStdString();
    EXPECT_EQ(sim.SavedImage(), kNewImage);
  }
}

TEST_F(CliSafetyTest, ASecondCtrlCEndsAWriteAtOnceAndSaysSo) {
  SimProcess sim({"--program", Program("old.pxo", kOldImage)});
  Running pexilo({"write", Program("new.pxo", kNewImage), "-p", sim.PortPath()});
  ASSERT_TRUE(sim.WaitForReceived(2));
  pexilo.Signal(SIGINT);
  // Two signals sent at once would arrive as one.
  ASSERT_TRUE(pexilo.WaitForErr("Ctrl+C again stops at once")) << pexilo.Err().toStdString();
  pexilo.Signal(SIGINT);
  EXPECT_EQ(pexilo.Wait(), 130);
  EXPECT_TRUE(pexilo.Err().contains("may now hold an incomplete program"));
  EXPECT_EQ(sim.Received(), QByteArray("\xAA\x53"));
}

TEST_F(CliSafetyTest, CtrlCAfterAConnectSendsTheDisconnect) {
  struct Case {
    const char* what;
    QStringList simArgs;
    QStringList args;
    QByteArray sentBeforeCtrlC;
  };
  // --delay 1000: Connect is answered within its wait, Read within its own; Ctrl+C comes
  // while the device is still silent.
  const Case cases[] = {
      {"info's Connect wait", {"--delay", "1000"}, {"info"}, "\xAA"},
      {"verify's Read wait", {"--delay", "1000"}, {"verify", File("old.pxo")}, "\xAA\x52"},
      {"read's Read wait", {"--delay", "1000"}, {"read"}, "\xAA\x52"},
  };
  Program("old.pxo", kOldImage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimProcess sim(c.simArgs);
    Running pexilo(c.args + QStringList{"-p", sim.PortPath()});
    ASSERT_TRUE(sim.WaitForReceived(c.sentBeforeCtrlC.size()));
    pexilo.Signal(SIGINT);
    EXPECT_EQ(pexilo.Wait(), 130);
    ASSERT_TRUE(sim.WaitForReceived(c.sentBeforeCtrlC.size() + 1));
    EXPECT_EQ(sim.Received(), c.sentBeforeCtrlC + "\xFF");
  }
}

TEST_F(CliSafetyTest, TheSamePortTwiceRunsOnce) {
  PlayedDevice device;
  PlayedClock clock;
  clock.Add(device);
  ASSERT_TRUE(QFile::link(device.Port(), File("link")));
  const QStringList names[] = {
      {device.Port(), device.Port()},
      {device.Port(), File("link")},
  };
  for (const QStringList& twice : names) {
    SCOPED_TRACE(twice.join(' ').toStdString());
    const qsizetype before = device.Wire().size();
    const PexiloRun run = RunInProcess({"info", "-p", twice[0], "-p", twice[1]}, clock);
    EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
    EXPECT_EQ(run.out, "PX1.0\n");
    EXPECT_EQ(device.Wire().mid(before), QByteArray("\xAA\xFF"));
  }
}

}  // namespace
