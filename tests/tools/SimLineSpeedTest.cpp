// The device behind a slow line (--line-speed): what the program writes reaches it, and its
// replies leave, one character time after another, however fast the pseudo-terminal is.
#include <gtest/gtest.h>
#include <termios.h>

#include <QElapsedTimer>
#include <QThread>
#include <ostream>

#include "ProgramSide.h"
#include "support/core/Printers.h"
#include "support/core/SimProcess.h"
#include "tools/SimImage.h"
#include "tools/SimProtocol.h"

namespace {

using testsupport::OfKind;
using testsupport::ProgramSide;
using testsupport::SimEvent;
using testsupport::SimProcess;

// Milliseconds since the timer started, not rounded down: the bounds below are exact.
double MsSince(const QElapsedTimer& clock) {
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Milliseconds a byte of frameBits takes on a line of bps.
double CharMs(int bps, int frameBits = 10) {
  return 1000.0 * frameBits / bps;
}

QByteArray BuiltIn() {
  const auto image = sim::BuiltInImage();
  return QByteArray(reinterpret_cast<const char*>(image.data()),
                    static_cast<qsizetype>(image.size()));
}

QByteArray AllByteValues(int count) {
  QByteArray bytes;
  for (int i = 0; i < count; ++i)
    bytes.append(static_cast<char>((i * 131 + 255) & 0xFF));
  return bytes;
}

QByteArray Joined(const QList<SimEvent>& events) {
  QByteArray bytes;
  for (const SimEvent& e : events)
    bytes += e.bytes;
  return bytes;
}

// Events whose bytes crossed the line no faster than charMs each. The first event holds the n0
// bytes that were due when the device looked, so it came less than n0 + 1 character times
// after the line began; an event that ends with the run's n-th byte came no sooner than n of
// them after that. Lower bounds only; whole milliseconds in the transcript cost one.
void ExpectPaced(const QList<SimEvent>& events, double charMs) {
  ASSERT_FALSE(events.isEmpty());
  const qint64 first = events.front().ms;
  const qsizetype n0 = events.front().bytes.size();
  qsizetype n = 0;
  for (const SimEvent& e : events) {
    n += e.bytes.size();
    EXPECT_GE(static_cast<double>(e.ms - first), (n - n0 - 1) * charMs - 1)
        << "the line's " << n << "th byte came too soon";
  }
}

TEST(SimLineSpeed, FullImageComesOffTheLineAtItsPaceAndIsStoredWhole) {
  SimProcess sim({"--line-speed", "1200"});
  ProgramSide program(sim.PortPath());
  const QByteArray image = AllByteValues(200);
  QElapsedTimer clock;
  clock.start();
  // In one write, which the pseudo-terminal hands over at once; the Connect byte after the
  // image is a command again once all of the image has come.
  program.Send("S" + image + "\xAA");
  EXPECT_EQ(program.Receive(5, 6000), "PX1.0");
  // 202 bytes in and 5 out, each 10 bits at 1200 bit/s.
  EXPECT_GE(MsSince(clock), 207 * CharMs(1200));

  ASSERT_TRUE(sim.WaitForInfo("image stored 200 bytes", 1000));
  EXPECT_EQ(sim.SavedImage(), image);
  const auto events = sim.Transcript();
  const auto rx = OfKind(events, SimEvent::Kind::Rx);
  EXPECT_EQ(Joined(rx), "S" + image + "\xAA");
  ExpectPaced(rx, CharMs(1200));
  ExpectPaced(OfKind(events, SimEvent::Kind::Tx), CharMs(1200));
}

// A program that sends its next command a fixed while after the image, sure that the image is
// through: on a fast line it is, and the command is answered; on a slow one the image is still
// on its way, and the command becomes its last byte.
struct LateCommandCase {
  const char* name;
  QStringList args;
  bool joinsTheImage;
};

void PrintTo(const LateCommandCase& c, std::ostream* os) {
  *os << c.name;
}

class SimLateCommand : public ::testing::TestWithParam<LateCommandCase> {};

TEST_P(SimLateCommand, JoinsAnImageStillOnTheLine) {
  const LateCommandCase& c = GetParam();
  SimProcess sim(c.args);
  ProgramSide program(sim.PortPath());
  const QByteArray image = AllByteValues(120);  // a second on a 1200 bit/s line
  program.Send("S" + image);
  // Longer than the quiet that ends an image.
  QThread::msleep(500);
  program.Send("R");

  ASSERT_TRUE(sim.WaitForInfo("image stored", 5000));
  EXPECT_EQ(sim.SavedImage(), c.joinsTheImage ? image + "R" : image);
  EXPECT_EQ(program.Receive(image.size() + 1, 1500), c.joinsTheImage ? QByteArray() : image);

  // Either way the image ended by its quiet gap, counted from the last byte the device got.
  const auto events = sim.Transcript();
  qint64 lastByte = -1;
  qint64 stored = -1;
  for (const SimEvent& e : events) {
    if (e.kind == SimEvent::Kind::Rx && stored < 0)
      lastByte = e.ms;
    if (e.kind == SimEvent::Kind::Info && e.text.startsWith("image stored"))
      stored = e.ms;
  }
  ASSERT_GE(lastByte, 0);
  EXPECT_GE(stored - lastByte, sim::kImageQuietGapMs - 1);
  if (c.joinsTheImage)
    ExpectPaced(OfKind(events, SimEvent::Kind::Rx), CharMs(1200));
}

INSTANTIATE_TEST_SUITE_P(Lines, SimLateCommand,
                         ::testing::Values(LateCommandCase{"PseudoTerminalAlone", {}, false},
                                           LateCommandCase{
                                               "At1200", {"--line-speed", "1200"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Replies at the line's speed, whatever the program set, with the frame the program set, and
// with the other ways a reply is held back on top.
struct PaceCase {
  const char* name;
  QStringList args;
  speed_t speed;  // the program's
  tcflag_t parity;
  QByteArray command;
  QByteArray reply;
  const char* line;  // as the transcript names it
  double charMs;
  double minMs;  // from sending the command to the reply's last byte
};

void PrintTo(const PaceCase& c, std::ostream* os) {
  *os << c.name;
}

class SimLineSpeedPacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(SimLineSpeedPacing, RepliesLeaveAtTheLinesPace) {
  const PaceCase& c = GetParam();
  SimProcess sim(c.args);
  ProgramSide program(sim.PortPath(), c.speed, CS8, c.parity);
  QElapsedTimer clock;
  clock.start();
  program.Send(c.command);
  EXPECT_EQ(program.Receive(static_cast<int>(c.reply.size()), 8000), c.reply);
  EXPECT_GE(MsSince(clock), c.minMs);

  EXPECT_TRUE(sim.WaitForInfo(QString("reply %1 bytes at %2").arg(c.reply.size()).arg(c.line)));
  ASSERT_TRUE(sim.WaitForSent(c.reply.size(), 1000));
  ExpectPaced(OfKind(sim.Transcript(), SimEvent::Kind::Tx), c.charMs);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SimLineSpeedPacing,
    ::testing::Values(
        // The command in, then 200 bytes out: 1.675 s where the program's line takes 17 ms.
        PaceCase{"ReadAt1200",
                 {"--line-speed", "1200"},
                 B115200,
                 0,
                 "R",
                 BuiltIn(),
                 "1200,8N1",
                 CharMs(1200),
                 201 * CharMs(1200)},
        // 11 bits a byte with odd parity: 921 ms, where 10 would be 838.
        PaceCase{"ReadAt2400OddParity",
                 {"--line-speed", "2400"},
                 B9600,
                 PARENB | PARODD,
                 "R",
                 BuiltIn(),
                 "2400,8O1",
                 CharMs(2400, 11),
                 201 * CharMs(2400, 11)},
        PaceCase{"ConnectDelayed",
                 {"--line-speed", "1200", "--delay", "400"},
                 B115200,
                 0,
                 "\xAA",
                 "PX1.0",
                 "1200,8N1",
                 CharMs(1200),
                 400 + 6 * CharMs(1200)},
        PaceCase{"ConnectInBursts",
                 {"--line-speed", "300", "--bursts", "2,200"},
                 B115200,
                 0,
                 "\xAA",
                 "PX1.0",
                 "300,8N1",
                 CharMs(300),
                 200 + 6 * CharMs(300)},
        PaceCase{"ConnectOnAStrictLineOfTheSameSpeed",
                 {"--line", "1200,8N1", "--line-speed", "1200"},
                 B1200,
                 0,
                 "\xAA",
                 "PX1.0",
                 "1200,8N1",
                 CharMs(1200),
                 6 * CharMs(1200)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
