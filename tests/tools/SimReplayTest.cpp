// The simulator's --replay: the real pexilo records a run against the simulator (under each
// misbehaviour of --chaos, and well-behaved) with --log, and the same command against the
// replay of that log must end the same way. Also what a replay does with a program that leaves
// the log, and the logs it refuses.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "PexiloRun.h"
#include "ProgramSide.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/core/SimProcess.h"
#include "tools/Chaos.h"
#include "tools/Replay.h"
#include "tools/SimOptions.h"
#include "tools/SimProtocol.h"

namespace {

using testsupport::OfKind;
using testsupport::PexiloRun;
using testsupport::ProgramSide;
using testsupport::RunPexilo;
using testsupport::SimEvent;
using testsupport::SimProcess;
using testsupport::WriteBytes;

// What the user of pexilo sees of a run: the durations aside, they must be the same.
struct Outcome {
  int exitCode = -1;
  QByteArray out;
  QString result;  // the last line on standard error, the run's summary

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "exit " << o.exitCode << ", result \"" << o.result.toStdString() << "\", stdout \""
      << o.out.toStdString() << '"';
}

Outcome OutcomeOf(const PexiloRun& run) {
  EXPECT_TRUE(run.finished);
  const QStringList lines = run.Err().trimmed().split('\n');
  QString result = lines.isEmpty() ? QString() : lines.back();
  result.remove(QRegularExpression(QStringLiteral(" \\(\\d+(\\.\\d+)? s\\)$")));
  return {run.exitCode, run.out, result};
}

// The bytes of a pexilo --log, one way: TX (sent to the device) or RX (received from it).
QByteArray LoggedBytes(const QString& path, const QByteArray& tag) {
  QByteArray bytes;
  for (const QByteArray& line : testsupport::ReadBytes(path).split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 3 && fields[2] == tag)
      for (qsizetype i = 3; i < fields.size(); ++i)
        bytes += QByteArray::fromHex(fields[i]);
  }
  return bytes;
}

QByteArray Image200() {
  QByteArray bytes;
  for (int i = 0; i < 200; ++i)
    bytes.append(static_cast<char>((i * 53 + 7) & 0xFF));
  return bytes;
}

// The commands the device sees from each pexilo command, in order, when all goes well.
const std::vector<int> kInfo = {sim::kCommandConnect, sim::kCommandDisconnect};
const std::vector<int> kRead = {sim::kCommandConnect, sim::kCommandRead, sim::kCommandDisconnect};
const std::vector<int> kWriteVerify = {sim::kCommandConnect, sim::kCommandWrite,
                                       sim::kCommandConnect, sim::kCommandRead,
                                       sim::kCommandDisconnect};

// The first seed (at 50%) that gives the command at target the misbehaviour and every other
// command none, searched in-process with the simulator's own generator.
std::optional<std::uint64_t> SeedFor(const std::vector<int>& commands, std::size_t target,
                                     sim::Misbehaviour kind) {
  for (std::uint64_t seed = 1; seed <= 20000; ++seed) {
    sim::Chaos chaos(seed, 50);
    bool fits = true;
    for (std::size_t i = 0; i < commands.size() && fits; ++i) {
      const std::size_t replyLength = commands[i] == sim::kCommandConnect ? 5
                                      : commands[i] == sim::kCommandRead  ? sim::kMaxImageBytes
                                                                          : 0;
      const sim::Misbehaviour got = chaos.Choose(commands[i], replyLength).kind;
      fits = got == (i == target ? kind : sim::Misbehaviour::None);
    }
    if (fits)
      return seed;
  }
  return std::nullopt;
}

struct ReplayCase {
  const char* name;
  QStringList command;  // pexilo's arguments before -p; "IMAGE" stands for a program file
  std::vector<int> commands;
  std::size_t target;
  std::optional<sim::Misbehaviour> kind;  // nullopt: a well-behaved device, no --chaos
  const char* choice;                     // the simulator's name for it
};

void PrintTo(const ReplayCase& c, std::ostream* os) {
  *os << c.name;
}

class SimReplayOfAChaosRun : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(SimReplayOfAChaosRun, EndsThePexiloCommandTheSameWay) {
  const ReplayCase& c = GetParam();
  QTemporaryDir dir;
  // The same link both times, so that the port's name in pexilo's messages is the same.
  const QString link = dir.filePath("port");
  const QString log = dir.filePath("run.log");
  const QString replayedLog = dir.filePath("replayed.log");
  QStringList command = c.command;
  command.replaceInStrings(QStringLiteral("IMAGE"), dir.filePath("image.pxo"));
  WriteBytes(dir.filePath("image.pxo"), Image200());

  QStringList simArgs{"--link", link};
  if (c.kind) {
    const auto seed = SeedFor(c.commands, c.target, *c.kind);
    ASSERT_TRUE(seed.has_value()) << "no seed up to 20000 gives it";
    simArgs << "--chaos" << QString("%1,50").arg(*seed);
  }
  Outcome recorded;
  {
    SimProcess sim(simArgs);
    recorded = OutcomeOf(RunPexilo(command + QStringList{"-p", link, "--log", log}));
    if (c.kind) {
      const auto choices = SimChaosChoices(sim.Transcript());
      ASSERT_GT(choices.size(), static_cast<qsizetype>(c.target));
      EXPECT_EQ(choices[static_cast<qsizetype>(c.target)].choice, c.choice);
    }
  }

  SimProcess replay({"--replay", log, "--link", link});
  const Outcome replayed =
      OutcomeOf(RunPexilo(command + QStringList{"-p", link, "--log", replayedLog}));
  EXPECT_EQ(replayed, recorded);
  // The program said the same and heard the same.
  EXPECT_EQ(LoggedBytes(replayedLog, "TX"), LoggedBytes(log, "TX"));
  EXPECT_EQ(LoggedBytes(replayedLog, "RX"), LoggedBytes(log, "RX"));
  for (const SimEvent& e : replay.Transcript())
    EXPECT_FALSE(e.text.contains("unexpected")) << e.text.toStdString();
}

using M = sim::Misbehaviour;

INSTANTIATE_TEST_SUITE_P(
    Misbehaviours, SimReplayOfAChaosRun,
    ::testing::Values(
        ReplayCase{"ReadWellBehaved", {"read"}, kRead, 0, std::nullopt, ""},
        ReplayCase{"InfoLateReply", {"info"}, kInfo, 0, M::LateReply, "late-reply"},
        ReplayCase{"ReadNoReply", {"read"}, kRead, 1, M::NoReply, "no-reply"},
        ReplayCase{"ReadBursts", {"read"}, kRead, 1, M::Bursts, "bursts"},
        ReplayCase{"ReadShort", {"read"}, kRead, 1, M::Short, "short"},
        ReplayCase{"ReadLong", {"read"}, kRead, 1, M::Long, "long"},
        ReplayCase{"InfoNoise", {"info"}, kInfo, 0, M::Noise, "noise"},
        ReplayCase{"ReadHangUp", {"read"}, kRead, 1, M::HangUp, "hangup"},
        ReplayCase{"ReadSlowPacing", {"read"}, kRead, 1, M::SlowPacing, "slow-pacing"},
        ReplayCase{
            "WriteNoise", {"write", "IMAGE", "--verify"}, kWriteVerify, 1, M::Noise, "noise"},
        ReplayCase{
            "WriteHangUp", {"write", "IMAGE", "--verify"}, kWriteVerify, 1, M::HangUp, "hangup"},
        ReplayCase{"WritePartial",
                   {"write", "IMAGE", "--verify"},
                   kWriteVerify,
                   1,
                   M::PartialWrite,
                   "partial-write"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A program that leaves the log ---------------------------------------------------------

struct LeaveCase {
  const char* name;
  QStringList second;  // the pexilo command run against the replay of an info's log, twice
  const char* stopLine;
};

void PrintTo(const LeaveCase& c, std::ostream* os) {
  *os << c.name;
}

class SimReplayLeftBehind : public ::testing::TestWithParam<LeaveCase> {};

// The device answers nothing from the first byte the log did not expect, and says so.
TEST_P(SimReplayLeftBehind, SaysWhereAndAnswersNothingMore) {
  const LeaveCase& c = GetParam();
  QTemporaryDir dir;
  const QString log = dir.filePath("info.log");
  {
    SimProcess sim;
    ASSERT_EQ(RunPexilo({"info", "-p", sim.PortPath(), "--log", log}).exitCode, 0);
  }
  // %1: the line of the log's Disconnect, however the reply before it was split into RX lines.
  const QList<QByteArray> logLines = testsupport::ReadBytes(log).split('\n');
  qsizetype disconnectLine = 0;
  for (qsizetype i = 0; i < logLines.size(); ++i)
    if (logLines[i].endsWith(" TX FF"))
      disconnectLine = i + 1;
  const QString stopLine = QString(c.stopLine).replace("%1", QString::number(disconnectLine));
  SimProcess replay({"--replay", log});
  PexiloRun run = RunPexilo(c.second + QStringList{"-p", replay.PortPath()});
  if (run.exitCode == 0)
    run = RunPexilo(c.second + QStringList{"-p", replay.PortPath()});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(replay.WaitForInfo(stopLine)) << stopLine.toStdString();
  const QList<SimEvent> events = replay.Transcript();
  qsizetype stopAt = -1;
  for (qsizetype i = 0; i < events.size(); ++i)
    if (events[i].kind == SimEvent::Kind::Info && events[i].text.contains(stopLine))
      stopAt = i;
  ASSERT_GE(stopAt, 0);
  for (qsizetype i = stopAt + 1; i < events.size(); ++i) {
    EXPECT_NE(events[i].kind, SimEvent::Kind::Tx);
    EXPECT_FALSE(events[i].text.startsWith("replay:")) << events[i].text.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Leaving, SimReplayLeftBehind,
    ::testing::Values(
        // Read's 0x52 where the log's Disconnect was.
        LeaveCase{"ReadWhereTheLogDisconnects",
                  {"read"},
                  "replay: unexpected 0x52 where the log's line %1 has 0xFF: no more replies"},
        // The first info matches the whole log; the second one's Connect is past it.
        LeaveCase{"ConnectAfterTheLogsEnd",
                  {"info"},
                  "replay: 0xAA after all the log holds: no more replies"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Reading the log -----------------------------------------------------------------------

// A port's name may hold spaces, and the log may have come through Windows with CR LF.
TEST(SimReplay, ReadsTheLinesOfItsPort) {
  QTemporaryDir dir;
  const QString log = dir.filePath("port.log");
  WriteBytes(log,
             "      3 USB Serial 1 RX 00 11\r\n"
             "      5 USB Serial 1 TX AA 52\r\n"
             "      6 other TX FF\r\n"
             "     20 USB Serial 1 RX 50\r\n"
             "     25 USB Serial 1 INFO late reply dropped\r\n"
             "     40 USB Serial 1 INFO Port closed: the line hung up (Error: 5)\r\n"
             "\r\n"
             "     50 USB Serial 1 TX FF\r\n");
  const sim::ReplayScript script = sim::LoadReplay(log.toStdString(), "USB Serial 1");
  EXPECT_EQ(script.Port(), "USB Serial 1");
  EXPECT_EQ(script.LeadingBytes(), 2u);
  EXPECT_EQ(script.ReplyCount(), 1u);
  EXPECT_EQ(script.HangUpCount(), 1u);
  ASSERT_EQ(script.StepCount(), 2u);
  const sim::ReplayStep connect = script.Step(0);
  EXPECT_EQ(connect.expected, (std::vector<std::uint8_t>{0xAA, 0x52}));
  EXPECT_EQ(connect.line, 2u);
  ASSERT_EQ(connect.replies.size(), 1u);
  EXPECT_EQ(connect.replies[0].offsetMs, 15);
  EXPECT_EQ(connect.replies[0].bytes, std::vector<std::uint8_t>{0x50});
  EXPECT_EQ(connect.hangUpAfterMs, 35);
  const sim::ReplayStep disconnect = script.Step(1);
  EXPECT_EQ(disconnect.expected, std::vector<std::uint8_t>{0xFF});
  EXPECT_EQ(disconnect.line, 8u);
  EXPECT_TRUE(disconnect.replies.empty());
  EXPECT_FALSE(disconnect.hangUpAfterMs.has_value());
}

sim::ReplayScript ReadLog(const std::string& log, const std::string& port = {}) {
  std::istringstream in(log);
  return sim::ReadReplay(in, "run.log", port);
}

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i)
    all += text;
  return all;
}

// Lines longer than a read of the log, the log's edges, and offsets as far as a replay can wait.
TEST(SimReplay, ReadsEveryLineAsWritten) {
  const std::string longest = std::to_string(sim::kLongestReplayOffsetMs);
  struct Case {
    const char* what;
    std::string log;
    std::string port;
    std::vector<std::uint8_t> expected;  // the first step's
    std::vector<long long> offsets;      // of its replies
    std::size_t replyBytes;              // in them
  };
  const Case cases[] = {
      {"lines across the reads",
       "0 p TX" + Repeated(" 52", 50000) + "\n7 p RX" + Repeated(" 41", 90000) + "\n",
       "",
       std::vector<std::uint8_t>(50000, 0x52),
       {7},
       90000},
      {"no line end at the end, CR LF", "\r\n1 p TX AA\r\n\r\n2 p RX 41 42\r", "", {0xAA}, {1}, 2},
      {"as far as a replay can wait",
       "0 p TX AA\n" + longest + " p RX 41\n",
       "",
       {0xAA},
       {sim::kLongestReplayOffsetMs},
       1},
      {"a reply logged before its command goes out at once",
       "9 p TX AA\n5 p RX 41\n",
       "",
       {0xAA},
       {-4},
       1},
      {"another port's times do not count",
       "0 a TX AA\n" + longest + "0 a RX 41\n1 b TX BB\n",
       "b",
       {0xBB},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const sim::ReplayStep step = ReadLog(c.log, c.port).Step(0);
    EXPECT_EQ(step.expected, c.expected);
    std::vector<long long> offsets;
    std::size_t replyBytes = 0;
    for (const sim::ReplayChunk& reply : step.replies) {
      offsets.push_back(reply.offsetMs);
      replyBytes += reply.bytes.size();
    }
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(replyBytes, c.replyBytes);
  }
}

// The reader's refusals name the line; the log's text in them is shown, never obeyed.
TEST(SimReplay, RefusesALogItCannotPlayAndSaysWhere) {
  const std::string far = std::to_string(sim::kLongestReplayOffsetMs + 1);
  const std::string wait =
      ": more than a replay can wait (" + std::to_string(sim::kLongestReplayOffsetMs) + " ms)";
  std::string elevenPorts;
  for (int i = 10; i >= 0; --i)
    elevenPorts += "1 p" + std::to_string(10 + i) + " TX AA\n";
  struct Case {
    const char* what;
    std::string log;
    std::string port;
    std::string message;
  };
  const Case cases[] = {
      {"a time of 16 digits", "1234567890123456 p TX AA\n", "",
       "the log 'run.log' line 1 is not a pexilo --log line"},
      {"TX without bytes", "1 p TX AA\n2 p TX\n", "", "line 2 is not a pexilo --log line"},
      {"three hex digits", "1 p TX AAA\n", "", "line 1 is not a pexilo --log line"},
      {"tabs for spaces", "1\tp\tTX\tAA\n", "", "line 1 is not a pexilo --log line"},
      {"a line longer than pexilo writes", "1 p TX AA\n2 p RX" + Repeated(" 41", 400000), "",
       "the log 'run.log' line 2 is longer than a pexilo --log line can be (1048576 "
       "characters)"},
      {"a reply past the clock", "0 p TX AA\n\n" + far + " p RX 41\n", "",
       "the log 'run.log' line 3 is " + far + " ms after its TX line 1" + wait},
      {"a reply long before its command", far + " p TX AA\n0 p RX 41\n", "",
       "line 2 is " + far + " ms before its TX line 1" + wait},
      {"a hang-up past the clock", "0 p TX AA\n" + far + " p INFO Port closed: gone\n", "",
       "line 2 is " + far + " ms after its TX line 1" + wait},
      {"a far line, but the port is to be chosen first",
       "0 a TX AA\n" + far + " a RX 41\n1 b TX AA\n", "",
       "holds the ports a, b: choose one with --replay-port"},
      {"more ports than are named", elevenPorts, "",
       "holds the ports p10, p11, p12, p13, p14, p15, p16, p17, p18, p19 and more: choose"},
      {"control characters in a line",
       "1 p TX AA\n\x1B]0;x\x07\xC2\x9B\x9B"
       "1m\n",
       "",
       "line 2 is not a pexilo --log line (\"<ms> <port> TX|RX|INFO ...\"): "
       "'\\x1B]0;x\\x07\\x9B\\x9B1m'"},
      {"control characters in names",
       "1 a\x1B"
       "b TX AA\n",
       "z\n", "has no lines for the port 'z\\x0A'; it holds a\\x1Bb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ReadLog(c.log, c.port);
      ADD_FAILURE() << "accepted";
    } catch (const sim::UsageError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
      })) << message;
    }
  }
}

// --- Timing ------------------------------------------------------------------------------

// The replies go out as the log's RX lines, one TX event each, at the log's offsets after the
// command's arrival.
TEST(SimReplay, RepliesKeepTheLogsChunksAndOffsets) {
  QTemporaryDir dir;
  const QString log = dir.filePath("timed.log");
  WriteBytes(log,
             "   1000 p TX AA\n"
             "   1300 p RX 41\n"
             "   1700 p RX 42 43\n"
             "   1800 p TX 52\n"
             "   1850 p RX 44\n");
  SimProcess replay({"--replay", log});
  ProgramSide program(replay.PortPath());
  program.Send("\xAA");
  EXPECT_EQ(program.Receive(3, 2000), "ABC");
  program.Send("R");
  EXPECT_EQ(program.Receive(1, 1000), "D");
  ASSERT_TRUE(replay.WaitForSent(4));

  const QList<SimEvent> events = replay.Transcript();
  const QList<SimEvent> rx = OfKind(events, SimEvent::Kind::Rx);
  const QList<SimEvent> tx = OfKind(events, SimEvent::Kind::Tx);
  ASSERT_EQ(rx.size(), 2);
  ASSERT_EQ(tx.size(), 3);
  const struct {
    QByteArray bytes;
    qint64 commandMs;
    qint64 offset;
  } expected[] = {{"A", rx[0].ms, 300}, {"BC", rx[0].ms, 700}, {"D", rx[1].ms, 50}};
  for (qsizetype i = 0; i < tx.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tx[i].bytes, expected[i].bytes);
    EXPECT_GE(tx[i].ms - expected[i].commandMs, expected[i].offset - 1);
    EXPECT_LE(tx[i].ms - expected[i].commandMs, expected[i].offset + 80);
  }
}

// A program quicker than the log's: the next command's reply may fall due before a late one to
// the command before; each keeps its own offset.
TEST(SimReplay, RepliesGoOutInTheOrderTheyFallDue) {
  QTemporaryDir dir;
  const QString log = dir.filePath("late.log");
  WriteBytes(log,
             "      0 p TX AA\n"
             "    600 p RX 41\n"
             "    700 p TX 52\n"
             "    710 p RX 42\n");
  SimProcess replay({"--replay", log});
  ProgramSide program(replay.PortPath());
  program.Send("\xAA\x52");
  EXPECT_EQ(program.Receive(2, 2000), "BA");
}

// --- Choosing the port, and logs that cannot be replayed ----------------------------------

const char kTwoPorts[] =
    "      1 ttyA TX AA\n"
    "      2 ttyB TX AA\n"
    "      9 ttyA RX 41 41\n"
    "     12 ttyB RX 42 42\n"
    "     20 ttyB INFO done\n";

TEST(SimReplay, ReplayPortChoosesTheLogsPort) {
  QTemporaryDir dir;
  const QString log = dir.filePath("two.log");
  WriteBytes(log, kTwoPorts);
  const struct {
    const char* port;
    QByteArray reply;
  } cases[] = {{"ttyA", "AA"}, {"ttyB", "BB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    SimProcess replay({"--replay", log, "--replay-port", c.port});
    ProgramSide program(replay.PortPath());
    program.Send("\xAA");
    EXPECT_EQ(program.Receive(2, 2000), c.reply);
    EXPECT_TRUE(replay.WaitForInfo(QString("port '%1': 1 TX lines, 1 RX lines").arg(c.port)));
  }
}

// Refused before the port opens, as wrong use (exit 2), like a program file it cannot read.
TEST(SimReplay, RefusesWhatItCannotReplay) {
  QTemporaryDir dir;
  const auto file = [&dir](const char* name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    WriteBytes(path, text);
    return path;
  };
  const QString twoPorts = file("two.log", kTwoPorts);
  struct Case {
    QStringList args;
    QString message;
  };
  const Case cases[] = {
      {{"--replay", dir.filePath("missing.log")},
       "cannot read the log '" + dir.filePath("missing.log") + "': No such file or directory"},
      {{"--replay", dir.path()}, "cannot read the log '" + dir.path() + "': Is a directory"},
      {{"--replay", file("empty.log", "")}, "holds no lines"},
      {{"--replay", file("text.log", "      1 port TX AA\nhello there\n")},
       "line 2 is not a pexilo --log line"},
      {{"--replay", file("hex.log", "      1 port TX AA\n      5 port RX 5G\n")},
       "line 2 is not a pexilo --log line"},
      {{"--replay", file("notag.log", "      1 port AA 52\n")},
       "line 1 is not a pexilo --log line"},
      {{"--replay", file("info.log", "      1 port INFO Unable to open com port\n")},
       "holds no bytes sent on the port 'port': nothing to answer"},
      {{"--replay", twoPorts}, "holds the ports ttyA, ttyB: choose one with --replay-port"},
      {{"--replay", twoPorts, "--replay-port", "ttyC"},
       "has no lines for the port 'ttyC'; it holds ttyA, ttyB"},
      {{"--replay-port", "ttyA"}, "--replay-port chooses a port of --replay's log"},
      {{"--replay", twoPorts, "--chaos", "1"}, "--chaos does not go with it"},
      {{"--delay", "5", "--replay", twoPorts}, "--delay does not go with it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const SimProcess::Finished f = SimProcess::RunToEnd(c.args);
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_TRUE(QString::fromLocal8Bit(f.err).contains(c.message)) << f.err.toStdString();
    EXPECT_TRUE(f.out.isEmpty());
  }
}

}  // namespace
