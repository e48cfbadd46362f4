// The device commands of pexilo against the simulated Pexilo: outputs, files, exit codes,
// --json, --log and --retries.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <ostream>
#include <string>

#include "PexiloRun.h"
#include "SampleProgram.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::PexiloRun;
using testsupport::ReadBytes;
using testsupport::RunPexilo;
using testsupport::SimProcess;
using testsupport::WriteBytes;

using testsupport::kOddImage;
using testsupport::kOddImageText;
using testsupport::SeededImage;

// The fixture adds nothing to testsupport::ProgramFolder; the tests use its Program(name, bytes)
// and File(name) helpers to get paths in a folder of their own.
class CliCommandsTest : public testsupport::ProgramFolder {};

TEST_F(CliCommandsTest, InfoPrintsTheVersionTextAndDisconnects) {
  SimProcess sim;
  // RunPexilo runs the built pexilo executable, here against the simulator's port, and collects
  // exit code, standard output and standard error.
  const PexiloRun run = RunPexilo({"info", "-p", sim.PortPath()});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(run.out, "PX1.0\n");
  // The simulator is a separate process, so what it has received can lag behind pexilo's exit;
  // waiting for both bytes, Connect and Disconnect, keeps the next check from seeing only the
  // Connect.
  ASSERT_TRUE(sim.WaitForReceived(2));
  EXPECT_EQ(sim.Received(), QByteArray("\xAA\xFF"));
}

TEST_F(CliCommandsTest, ReadWithoutAFilePrintsTheStepTable) {
  // The simulator starts holding kOddImage, so a read without -o must print that program as its
  // step text.
  SimProcess sim({"--program", Program("odd.pxo", kOddImage)});
  const PexiloRun run = RunPexilo({"read", "-p", sim.PortPath()});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(run.out, kOddImageText);
  // Read needs no further byte from pexilo: the wire is Connect, Read, Disconnect.
  EXPECT_EQ(sim.Received(), QByteArray("\xAA\x52\xFF"));
}

TEST_F(CliCommandsTest, WriteWithVerifyConnectsAfreshAndReadsTheProgramBack) {
  SimProcess sim;
  const QString file = Program("p.pxo", kOddImage);
  const PexiloRun run = RunPexilo({"write", file, "-p", sim.PortPath(), "--verify", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  // With --json each result is one line, so write with --verify gives exactly two: the write, then
  // the verify.
  const QList<QByteArray> lines = run.out.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
  const QJsonObject write = QJsonDocument::fromJson(lines[0]).object();
  EXPECT_EQ(write["command"].toString(), "write");
  // In real time: Connect's wait and the pause before the image.
  EXPECT_GE(write["duration_ms"].toInt(), 2500) << lines[0].toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object()["command"].toString(), "verify");
  EXPECT_EQ(sim.SavedImage(), kOddImage);
  // No Disconnect after the image: the device would take it for part of the image.
  EXPECT_EQ(sim.Received(), QByteArray("\xAA\x53") + kOddImage + QByteArray("\xAA\x52\xFF"));
}

// In real time against two simulators: the one that holds the file's program hears no Write,
// the other is written, and each JSON line says which.
TEST_F(CliCommandsTest, WriteIfDifferentWritesOnlyADeviceThatHoldsAnotherProgram) {
  const QString file = Program("p.pxo", kOddImage);
  SimProcess same({"--program", file});
  SimProcess other;  // the built-in program
  // One command, two -p ports: each port gets its own connection and its own JSON line.
  const PexiloRun run = RunPexilo(
      {"write", file, "-p", same.PortPath(), "-p", other.PortPath(), "--if-different", "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  QMap<QString, QString> actions;
  for (const QByteArray& line : run.out.trimmed().split('\n')) {
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    // Lines are keyed by port, so the test does not depend on the order in which the two ports
    // finish.
    actions[object["port"].toString()] = object["action"].toString();
  }
  EXPECT_EQ(actions, (QMap<QString, QString>{{same.PortPath(), "unchanged"},
                                             {other.PortPath(), "written"}}));
  // kOddImage is 7 bytes, so this message shows the write has been stored before SavedImage is
  // read.
  ASSERT_TRUE(other.WaitForInfo("image stored 7 bytes"));
  EXPECT_EQ(other.SavedImage(), kOddImage);
  // The Write and the image follow the Read within the one connection, with no Disconnect; the
  // unchanged device gets Connect, Read, Disconnect.
  EXPECT_EQ(other.Received(), QByteArray("\xAA\x52\x53") + kOddImage);
  EXPECT_EQ(same.Received(), QByteArray("\xAA\x52\xFF"));
}

// simArgs go to the simulator's command line; message only has to be contained in standard error.
struct FailureCase {
  const char* name;
  QStringList simArgs;
  const char* command;
  int exitCode;
  const char* message;
};

// Prints just the case name, so gtest does not dump the struct's bytes in failure messages.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// The rest of the failures are in CliDeviceRulesTest, run in this process.
class DeviceFailureEndToEnd : public CliCommandsTest,
                              public testing::WithParamInterface<FailureCase> {};

TEST_P(DeviceFailureEndToEnd, GivesTheWindowsTextAndExitCode) {
  const FailureCase& c = GetParam();
  SimProcess sim(c.simArgs);
  QStringList args{c.command, "-p", sim.PortPath()};
  if (QString(c.command) == "verify")
    args.insert(1, Program("other.pxo", SeededImage(20, 3)));
  const PexiloRun run = RunPexilo(args);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_TRUE(run.Err().contains(QString::fromUtf8(c.message))) << run.Err().toStdString();
  // On failure without --json nothing goes to standard output.
  EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceFailureEndToEnd,
    testing::Values(FailureCase{"VerifyMismatch", {}, "verify", 1, "Verify failed"},
                    FailureCase{"HangUp", {"--hangup-after", "1000"}, "info", 3, "hung up"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A reply longer than the 16-bit count can hold: judged by every byte, as the window does, not
// by the count that wrapped to 100. The test plays the device on a pseudo-terminal.
TEST_F(CliCommandsTest, AReadReplyPastTheCountsRangeIsTooLong) {
  // The pseudo-terminal lets the test answer byte by byte; pexilo opens its slave end as the port.
  testsupport::PtyPair device;
  QProcess pexilo;
  pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
  pexilo.start(testsupport::PexiloPath(), {"read", "-p", device.SlavePath()});
  // Each Receive waits up to 5000 ms for the one byte pexilo must send next.
  ASSERT_EQ(device.Receive(1, 5000), QByteArray("\xAA"));
  device.Send("PX1.0");
  ASSERT_EQ(device.Receive(1, 5000), QByteArray("\x52"));
  // 65636 bytes: a 16-bit count of them is 65636 - 65536 = 100.
  device.Send(QByteArray(65536 + 100, '\x11'));
  // Ten seconds leave room for pexilo to wait out the reply and end with an error.
  ASSERT_TRUE(pexilo.waitForFinished(10000));
  EXPECT_EQ(pexilo.exitCode(), 1);
  const QString err = QString::fromUtf8(pexilo.readAllStandardError());
  EXPECT_TRUE(err.contains("Datensatz zu groß")) << err.toStdString();
  EXPECT_TRUE(pexilo.readAllStandardOutput().isEmpty());
}

struct FileCase {
  const char* name;
  int bytes;  // -1: no such file
  const char* message;
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

class UnusableFile : public CliCommandsTest, public testing::WithParamInterface<FileCase> {};

// Exit code 4 is the file error; the file is checked before the port is touched.
TEST_P(UnusableFile, IsRefusedBeforeAnyByteIsSent) {
  const FileCase& c = GetParam();
  SimProcess sim;
  // For a negative size no file is made, so the path names a file that does not exist.
  const QString file =
      c.bytes < 0 ? File("missing.pxo") : Program("f.pxo", SeededImage(c.bytes, 1));
  // Both commands run against the same simulator, and each must refuse the file the same way.
  for (const char* command : {"write", "verify"}) {
    SCOPED_TRACE(command);
    const PexiloRun run = RunPexilo({command, file, "-p", sim.PortPath()});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_TRUE(run.Err().contains(QString::fromUtf8(c.message))) << run.Err().toStdString();
  }
  // Checked after both runs: neither write nor verify sent a single byte.
  EXPECT_TRUE(sim.Received().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableFile,
    testing::Values(FileCase{"TooLong", 201, "Datensatz zu groß"},
                    FileCase{"Missing", -1, "missing.pxo: cannot read: No such file or directory"}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(CliCommandsTest, TheLogHoldsEveryByteBothWaysWithTimeAndPort) {
  // --link makes the simulator reachable under File("board"), so the port's name in the log is
  // "board".
  SimProcess sim({"--link", File("board")});
  const QString log = File("line.log");
  const PexiloRun run = RunPexilo({"info", "-p", File("board"), "--log", log});
  ASSERT_EQ(run.exitCode, 0) << run.Err().toStdString();

  QByteArray rx;
  QByteArray tx;
  qint64 last = -1;
  // Each line is one transfer; splitting on newlines leaves an empty last piece, skipped below.
  for (const QByteArray& line : ReadBytes(log).split('\n')) {
    if (line.isEmpty())
      continue;
    SCOPED_TRACE(line.toStdString());
    // "   1234 board TX AA": seven columns of milliseconds, the port, the direction.
    ASSERT_GE(line.size(), 8);
    EXPECT_EQ(line[7], ' ');
    // The first seven characters hold the right-aligned milliseconds, e.g. "   1234" gives 1234.
    const qint64 ms = line.left(7).trimmed().toLongLong();
    // Times may repeat but never go back.
    EXPECT_GE(ms, last);
    last = ms;
    const QList<QByteArray> fields = line.mid(8).split(' ');
    EXPECT_EQ(fields[0], "board");
    // After the port and the direction come the bytes as hex pairs separated by spaces, which
    // QByteArray::fromHex skips.
    const QByteArray bytes = QByteArray::fromHex(fields.mid(2).join(' '));
    if (fields[1] == "RX")
      rx += bytes;
    else if (fields[1] == "TX")
      tx += bytes;
  }
  // TX is what pexilo sent: Connect then Disconnect; RX is the simulator's version text.
  EXPECT_EQ(tx, QByteArray("\xAA\xFF"));
  EXPECT_EQ(rx, QByteArray("PX1.0"));
  // The Disconnect follows the Connect by its 1500 ms wait.
  EXPECT_GE(last, 1500);
}

}  // namespace
