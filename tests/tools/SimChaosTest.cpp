// The simulator's --chaos: which misbehaviour each command gets, and what each does on the
// wire, with the test playing the program's side.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "ProgramSide.h"
#include "support/core/Printers.h"
#include "support/core/SimProcess.h"
#include "tools/Chaos.h"
#include "tools/SimImage.h"
#include "tools/SimProtocol.h"

namespace {

using testsupport::OfKind;
using testsupport::ProgramSide;
using testsupport::SimChaos;
using testsupport::SimEvent;
using testsupport::SimProcess;

// This is the image the device sends in reply to a Read. The Read checks compare the received
// bytes with it, whole or cut.
QByteArray BuiltIn() {
  const auto image = sim::BuiltInImage();
  return QByteArray(reinterpret_cast<const char*>(image.data()),
                    static_cast<qsizetype>(image.size()));
}

// The 200 bytes sent after a Write. Byte i is (i*37+11) & 0xFF, giving 11, 48, 85, …, so the
// pattern varies and any cut of it is told apart by length. WritePartial compares the stored image
// with a prefix of it.
QByteArray Image200() {
  QByteArray bytes;
  for (int i = 0; i < 200; ++i)
    bytes.append(static_cast<char>((i * 37 + 11) & 0xFF));
  return bytes;
}

// Each "port " Info line marks a line the device began serving, so the count rises by one after
// each hang-up.
qsizetype CountInfo(const QList<SimEvent>& events, const QString& prefix) {
  return std::count_if(events.begin(), events.end(), [&prefix](const SimEvent& e) {
    return e.kind == SimEvent::Kind::Info && e.text.startsWith(prefix);
  });
}

std::optional<SimEvent> FirstInfo(const QList<SimEvent>& events, const QString& prefix) {
  for (const SimEvent& e : events)
    if (e.kind == SimEvent::Kind::Info && e.text.startsWith(prefix))
      return e;
  return std::nullopt;
}

// A simulator under --chaos and the program's side of its line, which follows the device to
// its fresh line after every hang-up, so that a series of commands goes on.
class ChaosRun {
 public:
  // dir_ is declared before sim_, so it already exists when the simulator's --link argument is
  // built from it. The program side opens the link only after the SimProcess constructor has
  // returned, once the device has reported its port.
  explicit ChaosRun(const QString& chaos, speed_t speed = B115200)
      : speed_(speed), sim_(QStringList{"--chaos", chaos, "--link", LinkIn(dir_)}) {
    program_ = std::make_unique<ProgramSide>(LinkPath(), speed_);
  }

  SimProcess& Sim() { return sim_; }
  ProgramSide& Program() { return *program_; }
  QString LinkPath() const { return dir_.filePath("port"); }

  // Sends one command (Write with a whole image after it) and returns the device's choice.
  SimChaos Command(char command) {
    // Counting the chaos lines and ports before sending makes the new command's choice the one at
    // index before. A hang-up then shows as a port count above ports.
    const QList<SimEvent> past = sim_.Transcript();
    const qsizetype before = SimChaosChoices(past).size();
    const qsizetype ports = CountInfo(past, "port ");
    // A Write is followed at once by a whole 200-byte image, so the device has its image bytes
    // together with the command.
    program_->Send(command == sim::kCommandWrite ? QByteArray(1, command) + Image200()
                                                 : QByteArray(1, command));
    std::optional<SimChaos> choice;
    // Runs on each transcript read within the default 5 s, and keeps the first chaos line beyond
    // those counted before.
    sim_.WaitFor([&](const QList<SimEvent>& events) {
      const QList<SimChaos> all = SimChaosChoices(events);
      if (all.size() > before)
        choice = all[before];
      return choice.has_value();
    });
    // Returns an empty choice (number 0) after recording the failure, so Choices can go on with
    // the rest of the series.
    if (!choice) {
      ADD_FAILURE() << "no chaos line for command " << int(static_cast<unsigned char>(command));
      return {};
    }
    // After a hang-up the program side follows the device to its fresh line. Otherwise whatever
    // arrives within 20 ms is read and dropped.
    if (choice->choice == "hangup")
      FollowHangUp(ports);
    else
      program_->Receive(1 << 20, 20);  // keeps the line from filling up
    return *choice;
  }

 private:
  static QString LinkIn(QTemporaryDir& dir) { return dir.filePath("port"); }

  // ports: the device's lines so far, counted before the command.
  void FollowHangUp(qsizetype ports) {
    // A reply queued before the one that hangs up may still be on its way.
    EXPECT_TRUE(program_->WaitForHangUp(5000));
    // Waits for a new "port " line before reopening the link. At that point the link points at the
    // fresh line, as ReadHangUpMidReply checks.
    EXPECT_TRUE(sim_.WaitFor(
        [&](const QList<SimEvent>& events) { return CountInfo(events, "port ") > ports; }));
    // Replacing the pointer closes the old descriptor through the old object's destructor.
    program_ = std::make_unique<ProgramSide>(LinkPath(), speed_);
  }

  QTemporaryDir dir_;
  speed_t speed_;
  SimProcess sim_;
  std::unique_ptr<ProgramSide> program_;
};

// The commands that Choices cycles through. sizeof counts the literal's closing NUL, so sizeof
// kSeries - 1 gives a cycle of 12.
const char kSeries[] = "\xAA\x52\xAA\x53\xAA\x52\xFF\xAA\x52\xAA\x53\xFF";

// Sends count commands from the series and describes each choice as "N COMMAND CHOICE ARGS".
QStringList Choices(ChaosRun& run, int count) {
  QStringList described;
  for (int i = 0; i < count; ++i) {
    const char command = kSeries[i % (sizeof kSeries - 1)];
    const SimChaos c = run.Command(command);
    QStringList args;
    for (int a : c.args)
      args << QString::number(a);
    // With no args the join is empty and the text ends in a space, e.g. "2 Read none ". The checks
    // for " none " at the end depend on that trailing space.
    described << QString("%1 %2 %3 %4").arg(c.number).arg(c.command, c.choice, args.join(' '));
  }
  return described;
}

// Two simulators given the same seed must make identical choices over 24 commands, which is two
// full cycles of the series.
TEST(SimChaos, TheSameSeedGivesTheSameChoices) {
  ChaosRun first("4711");
  ChaosRun second("4711");
  const QStringList a = Choices(first, 24);
  EXPECT_EQ(a, Choices(second, 24));
  // Half of the commands misbehave: a series of 24 has both kinds.
  const auto wellBehaved =
      std::count_if(a.begin(), a.end(), [](const QString& d) { return d.endsWith(" none "); });
  EXPECT_GT(wellBehaved, 0) << a.join('\n').toStdString();
  EXPECT_LT(wellBehaved, a.size());
}

// Seeds 4711 and 4712 must differ somewhere in their 24 choices.
TEST(SimChaos, AnotherSeedGivesOtherChoices) {
  ChaosRun first("4711");
  ChaosRun second("4712");
  EXPECT_NE(Choices(first, 24), Choices(second, 24));
}

// Numbering starts at 1. The command names follow the first four bytes of the series.
TEST(SimChaos, CommandsAreNumberedFromOne) {
  ChaosRun run("1");
  const QStringList described = Choices(run, 4);
  ASSERT_EQ(described.size(), 4);
  EXPECT_TRUE(described[0].startsWith("1 Connect ")) << described[0].toStdString();
  EXPECT_TRUE(described[1].startsWith("2 Read "));
  EXPECT_TRUE(described[2].startsWith("3 Connect "));
  EXPECT_TRUE(described[3].startsWith("4 Write "));
}

struct ShareCase {
  const char* name;
  const char* chaos;
  bool misbehaves;
};

void PrintTo(const ShareCase& c, std::ostream* os) {
  *os << c.name;
}

class SimChaosShare : public ::testing::TestWithParam<ShareCase> {};

// Checks each of 16 choices against the percentage in the chaos argument: at 0 every choice is
// "none", and at 100 none of them is.
TEST_P(SimChaosShare, EveryCommandFollowsThePercentage) {
  ChaosRun run(GetParam().chaos);
  for (const QString& described : Choices(run, 16)) {
    SCOPED_TRACE(described.toStdString());
    EXPECT_EQ(!described.endsWith(" none "), GetParam().misbehaves);
  }
}

// The test names come from ShareCase::name, as PrintTo also uses it.
INSTANTIATE_TEST_SUITE_P(Percentages, SimChaosShare,
                         ::testing::Values(ShareCase{"NoneAtZero", "99,0", false},
                                           ShareCase{"AllAtHundred", "99,100", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Each misbehaviour on the wire ---------------------------------------------------------

// What a command's first exchange looked like: the command, what the program received within
// the window it watched, and the transcript afterwards.
struct Exchange {
  SimChaos choice;
  QByteArray received;
  QList<SimEvent> events;
  // This is the device's own timestamp of the first received byte, so gaps are measured against
  // the TX and Info times on the same clock.
  qint64 commandMs = 0;  // when the device received the command
};

using Check = std::function<void(const Exchange&, ChaosRun&)>;

// A misbehaviour, the command that should draw it, the line speed, and the check that the exchange
// must pass.
struct WireCase {
  const char* name;
  sim::Misbehaviour kind;
  char command;
  speed_t speed;
  Check check;
};

void PrintTo(const WireCase& c, std::ostream* os) {
  *os << c.name;
}

// The first seed (searched in-process with the same generator) whose first command at 100%
// gets the misbehaviour.
std::optional<std::uint64_t> SeedFor(sim::Misbehaviour kind, char command) {
  // Replays the simulator's generator for seeds 1 to 500 at 100%. The first seed whose first
  // choice for command is kind is used, so each case always runs with a fixed seed.
  for (std::uint64_t seed = 1; seed <= 500; ++seed) {
    sim::Chaos chaos(seed, 100);
    if (chaos.Choose(static_cast<unsigned char>(command), 5).kind == kind)
      return seed;
  }
  return std::nullopt;
}

// Time from from to the last TX event, or -1 when nothing was sent.
qint64 TxSpan(const QList<SimEvent>& events, qint64 from) {
  const auto tx = OfKind(events, SimEvent::Kind::Tx);
  return tx.isEmpty() ? -1 : tx.back().ms - from;
}

class SimChaosOnTheWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(SimChaosOnTheWire, DoesWhatItsLineSays) {
  const WireCase& c = GetParam();
  // The seed is found at run time, so changes to the generator are followed without touching the
  // cases.
  const auto seed = SeedFor(c.kind, c.command);
  ASSERT_TRUE(seed.has_value()) << "no seed up to 500 gives it first";
  ChaosRun run(QString("%1,100").arg(*seed), c.speed);
  ProgramSide& program = run.Program();

  Exchange x;
  // The command goes straight to the program side rather than through ChaosRun::Command, so none
  // of the reply is drained before the watch window opens.
  program.Send(c.command == sim::kCommandWrite ? "S" + Image200() : QByteArray(1, c.command));
  // The longest window the program watches, and the latest late reply after it.
  x.received = program.ReceiveFor(sim::kProgramConnectWaitMs + sim::kLateMarginMaxMs + 400);
  if (c.kind == sim::Misbehaviour::HangUp) {
    // The program sees the hang-up as soon as the line closes; the device writes it down and
    // comes back a moment later.
    EXPECT_TRUE(run.Sim().WaitFor(
        [](const QList<SimEvent>& events) { return CountInfo(events, "port ") >= 2; }));
  }
  x.events = run.Sim().Transcript();
  const auto choices = SimChaosChoices(x.events);
  // Only one command was sent, so only one chaos line may appear.
  ASSERT_EQ(choices.size(), 1);
  x.choice = choices[0];
  // The command's Rx byte is the first one the device records; every later time is measured from
  // it.
  x.commandMs = OfKind(x.events, SimEvent::Kind::Rx).front().ms;
  SCOPED_TRACE(x.choice.choice.toStdString());
  c.check(x, run);
}

// The Connect reply ends with the version, "PX1.0" unless the caller gives another.
void ExpectConnectEnd(const Exchange& x, const QByteArray& version = "PX1.0") {
  EXPECT_TRUE(x.received.endsWith(version)) << ::testing::PrintToString(x.received);
}

const WireCase kWireCases[] = {
    {"ConnectLateReply", sim::Misbehaviour::LateReply, '\xAA', B115200,
     [](const Exchange& x, ChaosRun&) {
       // The delay lies between the program's Connect wait plus the smallest margin and that wait
       // plus the largest. The reply arrives whole.
       ASSERT_EQ(x.choice.args.size(), 1);
       const int delay = x.choice.args[0];
       EXPECT_GE(delay, sim::kProgramConnectWaitMs + sim::kLateMarginMinMs);
       EXPECT_LE(delay, sim::kProgramConnectWaitMs + sim::kLateMarginMaxMs);
       EXPECT_EQ(x.received, "PX1.0");
       const auto tx = OfKind(x.events, SimEvent::Kind::Tx);
       ASSERT_FALSE(tx.isEmpty());
       // The first TX may come up to 5 ms before the chosen delay and up to 150 ms after it.
       EXPECT_GE(tx.front().ms - x.commandMs, delay - 5);
       EXPECT_LE(tx.front().ms - x.commandMs, delay + 150);
     }},
    {"ReadLateReply", sim::Misbehaviour::LateReply, 'R', B115200,
     [](const Exchange& x, ChaosRun&) {
       ASSERT_EQ(x.choice.args.size(), 1);
       EXPECT_GE(x.choice.args[0], sim::kProgramReadWaitMs + sim::kLateMarginMinMs);
       EXPECT_LE(x.choice.args[0], sim::kProgramReadWaitMs + sim::kLateMarginMaxMs);
       EXPECT_EQ(x.received, BuiltIn());
       const auto tx = OfKind(x.events, SimEvent::Kind::Tx);
       ASSERT_FALSE(tx.isEmpty());
       EXPECT_GE(tx.front().ms - x.commandMs, sim::kProgramReadWaitMs + sim::kLateMarginMinMs);
     }},
    {"ConnectNoReply", sim::Misbehaviour::NoReply, '\xAA', B115200,
     [](const Exchange& x, ChaosRun&) {
       // Nothing reaches the program, and the device records no TX at all.
       EXPECT_EQ(x.received, QByteArray());
       EXPECT_TRUE(OfKind(x.events, SimEvent::Kind::Tx).isEmpty());
     }},
    {"ReadBursts", sim::Misbehaviour::Bursts, 'R', B115200,
     [](const Exchange& x, ChaosRun&) {
       // The args are the number of bursts and the gap between them.
       ASSERT_EQ(x.choice.args.size(), 2);
       const int bursts = x.choice.args[0];
       const int gap = x.choice.args[1];
       EXPECT_EQ(x.received, BuiltIn());
       // TX events further apart than the pacing (4 ms pieces) are burst boundaries.
       const auto tx = OfKind(x.events, SimEvent::Kind::Tx);
       // The first burst has no gap before it, so seen starts at 1. For example, TX at 0, 4, 8, 60
       // and 64 ms with a gap of 50 gives two bursts.
       int seen = 1;
       for (qsizetype i = 1; i < tx.size(); ++i)
         if (tx[i].ms - tx[i - 1].ms >= gap - 5)
           ++seen;
       EXPECT_EQ(seen, bursts);
       // The whole reply ends more than 200 ms before the program stops waiting for a Read.
       EXPECT_LT(TxSpan(x.events, x.commandMs), sim::kProgramReadWaitMs - 200);
     }},
    {"ConnectShort", sim::Misbehaviour::Short, '\xAA', B115200,
     [](const Exchange& x, ChaosRun&) {
       // Four of the five version bytes are sent.
       EXPECT_EQ(x.choice.args, QList<int>{4});
       EXPECT_EQ(x.received, "PX1.");
     }},
    {"ReadShort", sim::Misbehaviour::Short, 'R', B115200,
     [](const Exchange& x, ChaosRun&) {
       // The reply is one byte short of the 200-byte image, and one byte over it in the Long case,
       // with the image in front.
       EXPECT_EQ(x.choice.args, QList<int>{199});
       EXPECT_EQ(x.received, BuiltIn().left(199));
     }},
    {"ReadLong", sim::Misbehaviour::Long, 'R', B115200,
     [](const Exchange& x, ChaosRun&) {
       EXPECT_EQ(x.choice.args, QList<int>{201});
       EXPECT_EQ(x.received.size(), 201);
       EXPECT_EQ(x.received.left(200), BuiltIn());
     }},
    {"ConnectNoise", sim::Misbehaviour::Noise, '\xAA', B115200,
     [](const Exchange& x, ChaosRun&) {
       ASSERT_EQ(x.choice.args.size(), 1);
       // Noise comes in front of the reply: args[0] extra bytes, then the five version bytes at
       // the end.
       EXPECT_EQ(x.received.size(), 5 + x.choice.args[0]);
       ExpectConnectEnd(x);
     }},
    {"DisconnectNoise", sim::Misbehaviour::Noise, '\xFF', B115200,
     [](const Exchange& x, ChaosRun&) {
       ASSERT_EQ(x.choice.args.size(), 1);
       // Every byte received is noise; there are args[0] of them.
       EXPECT_EQ(x.received.size(), x.choice.args[0]);
     }},
    {"ReadHangUpMidReply", sim::Misbehaviour::HangUp, 'R', B9600,
     [](const Exchange& x, ChaosRun& run) {
       // args[0] is how many reply bytes went out before the hang-up, strictly between 0 and 200.
       // At 9600 bit/s the reply is slow enough for that cut to fall within it.
       ASSERT_EQ(x.choice.args.size(), 1);
       const int sent = x.choice.args[0];
       EXPECT_GT(sent, 0);
       EXPECT_LT(sent, 200);
       EXPECT_EQ(x.received, BuiltIn().left(sent));
       const auto hungUp = FirstInfo(x.events, "hung up");
       ASSERT_TRUE(hungUp.has_value());
       const auto tx = OfKind(x.events, SimEvent::Kind::Tx);
       ASSERT_FALSE(tx.isEmpty());
       // The device pauses at least kHangUpPauseMs after its last byte before it hangs up, and
       // still hangs up within the program's Read wait.
       EXPECT_GE(hungUp->ms - tx.back().ms, sim::kHangUpPauseMs - 5);
       EXPECT_LT(hungUp->ms - x.commandMs, sim::kProgramReadWaitMs);
       // The device comes back on a fresh line, where the link now points.
       EXPECT_EQ(CountInfo(x.events, "port "), 2);
       EXPECT_EQ(QFileInfo(run.LinkPath()).symLinkTarget(), run.Sim().CurrentPortPath());
       // A new program side on the link gets a reply to a command within 3 s, which shows the
       // fresh line serves.
       ProgramSide again(run.LinkPath());
       again.Send("\xAA");
       EXPECT_FALSE(again.ReceiveFor(3000).isEmpty());
     }},
    {"WriteHangUp", sim::Misbehaviour::HangUp, 'S', B115200,
     [](const Exchange& x, ChaosRun&) {
       // A Write sends no reply bytes before hanging up, so args is {0}.
       EXPECT_EQ(x.choice.args, QList<int>{0});
       const auto hungUp = FirstInfo(x.events, "hung up");
       ASSERT_TRUE(hungUp.has_value());
       // The hang-up comes kHangUpPauseMs after the command, give or take 100 ms.
       EXPECT_NEAR(hungUp->ms - x.commandMs, sim::kHangUpPauseMs, 100);
     }},
    {"ReadSlowPacing", sim::Misbehaviour::SlowPacing, 'R', B9600,
     [](const Exchange& x, ChaosRun&) {
       // args[0] is the factor by which the pacing is slowed.
       ASSERT_EQ(x.choice.args.size(), 1);
       const int factor = x.choice.args[0];
       EXPECT_EQ(x.received, BuiltIn());
       // 200 bytes of 10 bits at 9600 bit/s take 208 ms on the line.
       const qint64 span = TxSpan(x.events, x.commandMs);
       // For example, factor 2 needs a span of at least 396 ms. The reply must still end 100 ms
       // before the Read wait runs out.
       EXPECT_GE(span, 208 * factor - 20);
       EXPECT_LT(span, sim::kProgramReadWaitMs - 100);
     }},
    {"WritePartial", sim::Misbehaviour::PartialWrite, 'S', B115200,
     [](const Exchange& x, ChaosRun& run) {
       // args[0] is how many image bytes the device keeps.
       ASSERT_EQ(x.choice.args.size(), 1);
       const int kept = x.choice.args[0];
       ASSERT_TRUE(run.Sim().WaitForInfo("image stored"));
       // The stored image is exactly that prefix of the sent one.
       EXPECT_EQ(run.Sim().SavedImage(), Image200().left(kept));
       // The rest of the image was taken in, not read as commands.
       EXPECT_EQ(x.received, QByteArray());
     }},
};

INSTANTIATE_TEST_SUITE_P(Misbehaviours, SimChaosOnTheWire, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
