// pexilo on network ports: the built executable through a real ser2net to the simulated
// device, over RFC 2217 and raw TCP. The simulator's transcript is the device's line.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <memory>

#include "PexiloRun.h"
#include "SampleProgram.h"
#include "support/core/FileBytes.h"
#include "support/core/Ser2Net.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::PexiloRun;
using testsupport::ReadBytes;
using testsupport::RunPexilo;
using testsupport::Ser2Net;
using testsupport::SimEvent;
using testsupport::SimProcess;

using testsupport::kOddImage;
using testsupport::SeededImage;

// A device behind its own ser2net.
struct NetworkBoard {
  explicit NetworkBoard(const QStringList& simArgs = {}) : sim(simArgs), server(sim.PortPath()) {}
  SimProcess sim;
  Ser2Net server;
};

class CliNetworkPorts : public testsupport::ProgramFolder,
                        public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (!Ser2Net::Available())
      GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
  }
  QString Name(const NetworkBoard& board) const {
    return GetParam() ? board.server.Rfc2217Name() : board.server.RawName();
  }
};

// Milliseconds between the device's receiving the Write command and the image's first byte.
qint64 PauseBeforeImage(const QList<SimEvent>& events) {
  const QList<SimEvent> received = testsupport::OfKind(events, SimEvent::Kind::Rx);
  for (qsizetype i = 0; i + 1 < received.size(); ++i)
    if (received[i].bytes.endsWith('\x53'))
      return received[i + 1].ms - received[i].ms;
  return -1;
}

TEST_P(CliNetworkPorts, EveryDeviceCommandIsByteExactWithItsPauses) {
  NetworkBoard board;
  const QString port = Name(board);

  const PexiloRun info = RunPexilo({"info", "-p", port});
  EXPECT_EQ(info.exitCode, 0) << info.Err().toStdString();
  EXPECT_EQ(info.out, "PX1.0\n");
  EXPECT_EQ(board.sim.Received(), QByteArray("\xAA\xFF"));

  // Read into each format; each file holds the device's image.
  for (const char* name : {"r.pxo", "r.pxt", "r.hex"}) {
    const PexiloRun read = RunPexilo({"read", "-p", port, "-o", File(name)});
    EXPECT_EQ(read.exitCode, 0) << name << read.Err().toStdString();
    const PexiloRun same = RunPexilo({"diff", File("r.pxo"), File(name)});
    EXPECT_EQ(same.exitCode, 0) << name << same.Out().toStdString();
  }
  const QByteArray sent = board.sim.Sent();
  EXPECT_EQ(ReadBytes(File("r.pxo")), sent.right(ReadBytes(File("r.pxo")).size()));

  // A program with 0xFF bytes: Telnet's escape must not double them on the line.
  QByteArray image = SeededImage(200, 7);
  image[0] = image[199] = '\xFF';
  const QString file = Program("w.pxo", image);
  const qint64 from = board.sim.TranscriptSize();
  const PexiloRun write = RunPexilo({"write", file, "-p", port, "--verify"});
  EXPECT_EQ(write.exitCode, 0) << write.Err().toStdString();
  EXPECT_EQ(board.sim.SavedImage(), image);
  const QList<SimEvent> events = board.sim.Transcript(from);
  QByteArray line;
  for (const SimEvent& event : testsupport::OfKind(events, SimEvent::Kind::Rx))
    line += event.bytes;
  EXPECT_EQ(line, QByteArray("\xAA\x53") + image + QByteArray("\xAA\x52\xFF"));
  // Counted from the moment the server has taken 0x53, which it may acknowledge up to 40 ms
  // late.
  const qint64 pause = PauseBeforeImage(events);
  EXPECT_GE(pause, 950);
  EXPECT_LE(pause, 1150);
}

TEST_P(CliNetworkPorts, ServerErrorsEndInAPortErrorThatSaysWhatToDo) {
  NetworkBoard board;
  // Another client holds the port.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(GetParam() ? board.server.Rfc2217Port() : board.server.RawPort());
  ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(board.sim.WaitFor([](const QList<SimEvent>&) { return true; }));
  const PexiloRun busy = RunPexilo({"info", "-p", Name(board)});
  ::close(other);
  EXPECT_EQ(busy.exitCode, 3);
  EXPECT_TRUE(busy.Err().contains("Unable to open com port (Error: 16)"))
      << busy.Err().toStdString();
  EXPECT_TRUE(busy.Err().contains("has the port in use by another connection"))
      << busy.Err().toStdString();

  const QString nobody = QStringLiteral("%1://127.0.0.1:%2")
                             .arg(GetParam() ? "rfc2217" : "socket")
                             .arg(testsupport::FreeLoopbackPort());
  const PexiloRun refused = RunPexilo({"info", "-p", nobody});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_TRUE(refused.Err().contains("Unable to open com port (Error: 111)"));
  EXPECT_TRUE(refused.Err().contains("Nothing answers at 127.0.0.1:"))
      << refused.Err().toStdString();
  EXPECT_EQ(board.sim.Received(), QByteArray());
}

TEST_P(CliNetworkPorts, AServerStoppedMidCommandIsAHungUpLine) {
  NetworkBoard board({"--delay", "3000"});
  QProcess pexilo;
  pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
  pexilo.start(testsupport::PexiloPath(), {"read", "-p", Name(board)});
  // Stopped inside Connect's wait, before the slow device answers.
  ASSERT_TRUE(board.sim.WaitForReceived(1, 10000));
  board.server.Stop();
  ASSERT_TRUE(pexilo.waitForFinished(10000));
  EXPECT_EQ(pexilo.exitCode(), 3);
  EXPECT_TRUE(pexilo.readAllStandardError().contains("Port closed: the line hung up (Error: 104)"));
}

INSTANTIATE_TEST_SUITE_P(Schemes, CliNetworkPorts, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Rfc2217" : "Raw"; });

// The same host and port in both schemes are two ports with one file name: refused before either
// is opened, as any two ports that would write one file.
class CliNetworkNames : public testsupport::ProgramFolder {};

TEST_F(CliNetworkNames, TwoPortsOfOneFileNameAreRefused) {
  const PexiloRun run = RunPexilo({"read", "-p", "rfc2217://127.0.0.1:1", "-p",
                                   "socket://127.0.0.1:1", "-o", File("board-{port}.pxo")});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(
      run.Err().contains("the ports rfc2217://127.0.0.1:1 and socket://127.0.0.1:1 would "
                         "both write " +
                         File("board-127.0.0.1_1.pxo")))
      << run.Err().toStdString();
}

class CliNetworkBench : public testsupport::ProgramFolder {
 protected:
  void SetUp() override {
    if (!Ser2Net::Available())
      GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
  }
};

TEST_F(CliNetworkBench, SeveralNetworkPortsRunAtOnceWithJsonLogAndRetries) {
  NetworkBoard first;
  NetworkBoard second;
  const QString file = Program("p.pxo", kOddImage);
  const QString log = File("bench.log");
  const PexiloRun run =
      RunPexilo({"write", file, "--verify", "-p", first.server.Rfc2217Name(), "-p",
                 second.server.RawName(), "--json", "--log", log, "--retries", "2"});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  QStringList ports;
  for (const QByteArray& line : run.out.trimmed().split('\n')) {
    const QJsonObject result = QJsonDocument::fromJson(line).object();
    EXPECT_TRUE(result["ok"].toBool()) << line.toStdString();
    ports << result["port"].toString();
  }
  ports.sort();
  EXPECT_EQ(ports, (QStringList{first.server.Rfc2217Name(), first.server.Rfc2217Name(),
                                second.server.RawName(), second.server.RawName()}));
  EXPECT_EQ(first.sim.SavedImage(), kOddImage);
  EXPECT_EQ(second.sim.SavedImage(), kOddImage);
  const QByteArray logged = ReadBytes(log);
  EXPECT_TRUE(
      logged.contains(QStringLiteral("127.0.0.1:%1").arg(first.server.Rfc2217Port()).toUtf8()));
  EXPECT_TRUE(
      logged.contains(QStringLiteral("127.0.0.1:%1").arg(second.server.RawPort()).toUtf8()));
}

// {port} names each board's file by its server's host and port, which Windows can hold too.
TEST_F(CliNetworkBench, ReadNamesEachPortsFileByItsHostAndPort) {
  const QByteArray firstImage = SeededImage(20, 1);
  const QByteArray secondImage = SeededImage(30, 2);
  NetworkBoard first({"--program", Program("first.pxo", firstImage)});
  NetworkBoard second({"--program", Program("second.pxo", secondImage)});
  const PexiloRun run = RunPexilo({"read", "-p", first.server.Rfc2217Name(), "-p",
                                   second.server.RawName(), "-o", File("board-{port}.pxo")});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  const QString firstFile =
      QStringLiteral("board-127.0.0.1_%1.pxo").arg(first.server.Rfc2217Port());
  const QString secondFile = QStringLiteral("board-127.0.0.1_%1.pxo").arg(second.server.RawPort());
  EXPECT_EQ(ReadBytes(File(firstFile)), firstImage);
  EXPECT_EQ(ReadBytes(File(secondFile)), secondImage);
  QStringList expected{"first.pxo", "second.pxo", firstFile, secondFile};
  expected.sort();
  EXPECT_EQ(testsupport::FolderNames(dir.path()), expected);
}

TEST_F(CliNetworkBench, TheLineSettingsTravelWithRfc2217Only) {
  NetworkBoard board({"--line", "19200,8N1"});
  const PexiloRun atSpeed = RunPexilo({"info", "-p", board.server.Rfc2217Name(), "-b", "19200"});
  EXPECT_EQ(atSpeed.exitCode, 0) << atSpeed.Err().toStdString();
  const PexiloRun slow = RunPexilo({"info", "-p", board.server.Rfc2217Name(), "-b", "9600"});
  EXPECT_EQ(slow.exitCode, 1);
  // A raw port keeps the server's own line (9600): the speed asked for does not reach it.
  // ser2net lets go of its device a moment after the last client has gone, and says the port is
  // in use until then.
  PexiloRun raw;
  for (int tries = 0; tries < 20; ++tries) {
    raw = RunPexilo({"info", "-p", board.server.RawName(), "-b", "19200"});
    if (!raw.Err().contains("Error: 16)"))
      break;
    QThread::msleep(100);
  }
  EXPECT_EQ(raw.exitCode, 1) << raw.Err().toStdString();
}

}  // namespace
