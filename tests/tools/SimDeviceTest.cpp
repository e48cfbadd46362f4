// The built simulator on a real pseudo-terminal, with the test playing the program's side.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <optional>
#include <ostream>

#include "ProgramSide.h"
#include "support/core/Printers.h"
#include "support/core/SimProcess.h"
#include "tools/SimImage.h"
#include "tools/SimProtocol.h"

using testsupport::OfKind;
using testsupport::SimEvent;
using testsupport::SimProcess;

namespace {

using testsupport::ProgramSide;

// The image as a QByteArray, to compare with what the port delivers.
QByteArray BuiltIn() {
  const auto image = sim::BuiltInImage();
  return QByteArray(reinterpret_cast<const char*>(image.data()),
                    static_cast<qsizetype>(image.size()));
}

// Multiplying by the odd 131 walks through distinct byte values for up to 256 steps; i = 0 gives
// 0xFF and i = 43 gives 43 × 131 + 255 = 5888 = 23 × 256, so 0x00, which makes sure both ends are
// in 200 bytes.
QByteArray AllByteValues(int count) {
  QByteArray bytes;
  for (int i = 0; i < count; ++i)
    bytes.append(static_cast<char>((i * 131 + 255) & 0xFF));
  return bytes;
}

// The first Info event whose text holds the fragment, or nothing if none does.
std::optional<SimEvent> FirstInfo(const QList<SimEvent>& events, const QString& fragment) {
  for (const SimEvent& e : events)
    if (e.kind == SimEvent::Kind::Info && e.text.contains(fragment))
      return e;
  return std::nullopt;
}

// --- Each command byte and its answer ----------------------------------------------------

struct CommandCase {
  const char* name;
  QStringList args;
  QByteArray programFile;  // written and passed as --program when not null
  QByteArray command;
  QByteArray reply;
  const char* info;  // what the transcript says the device made of it
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

class SimCommand : public ::testing::TestWithParam<CommandCase> {};

// The device gets one command byte; the reply on the port and the transcript's RX, TX and Info
// records must all agree.
TEST_P(SimCommand, AnswersEachCommandAsItsTranscriptRecords) {
  const CommandCase& c = GetParam();
  QTemporaryDir dir;
  QStringList args = c.args;
  // QByteArray("") is empty but not null, so ReadEmptyProgramFile writes a zero-byte file, while a
  // default {} writes none.
  if (!c.programFile.isNull()) {
    QFile file(dir.filePath("program.pxo"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.programFile);
    file.close();
    args << "--program" << file.fileName();
  }
  SimProcess sim(args);
  ProgramSide program(sim.PortPath());
  program.Send(c.command);
  // One more byte than expected is asked for: a longer reply would show up here.
  EXPECT_EQ(program.Receive(static_cast<int>(c.reply.size()) + 1, 400), c.reply);

  EXPECT_TRUE(sim.WaitForInfo(c.info, 1000));
  // The reply's bytes must all be logged before Sent can be compared whole.
  EXPECT_TRUE(sim.WaitForSent(c.reply.size(), 1000));
  EXPECT_EQ(sim.Received(), c.command);
  EXPECT_EQ(sim.Sent(), c.reply);
}

// The explicit length of 7 keeps the embedded NUL and the bytes after it, which a plain C string
// would cut off.
const QByteArray kSmallProgram("\x01\x00\xFF\x0A\x0D\x80\x7F", 7);

INSTANTIATE_TEST_SUITE_P(
    Commands, SimCommand,
    ::testing::Values(CommandCase{"ConnectDefault", {}, {}, "\xAA", "PX1.0", "Connect"},
                      CommandCase{"ConnectOwnVersion",
                                  {"--version", "Pexilo 2.7b"},
                                  {},
                                  "\xAA",
                                  "Pexilo 2.7b",
                                  "Connect"},
                      CommandCase{"ReadBuiltIn", {}, {}, "R", BuiltIn(), "Read"},
                      CommandCase{"ReadProgramFile", {}, kSmallProgram, "R", kSmallProgram, "Read"},
                      CommandCase{
                          "ReadEmptyProgramFile", {}, QByteArray(""), "R", {}, "reply 0 bytes"},
                      CommandCase{"ReadOversize",
                                  {"--oversize"},
                                  kSmallProgram,
                                  "R",
                                  kSmallProgram + QByteArray(194, '\0'),
                                  "reply 201 bytes"},
                      CommandCase{"Disconnect", {}, {}, "\xFF", {}, "Disconnect"},
                      CommandCase{"OtherByteIgnored", {}, {}, "A", {}, "ignored 0x41"},
                      CommandCase{"SilentConnect", {"--silent"}, {}, "\xAA", {}, "silent"},
                      CommandCase{"SilentRead", {"--silent"}, {}, "R", {}, "silent"}),
    [](const auto& info) { return std::string(info.param.name); });

// Closing the port and opening it again must leave the device still answering on the same path.
TEST(SimLine, ReopeningThePortKeepsTheLine) {
  SimProcess sim;
  {
    ProgramSide first(sim.PortPath());
    first.Send("\xAA");
    EXPECT_EQ(first.Receive(5, 1000), "PX1.0");
  }
  ProgramSide second(sim.PortPath());
  second.Send("\xAA");
  EXPECT_EQ(second.Receive(5, 1000), "PX1.0");
}

// --- Pacing at the program's speed ---------------------------------------------------------

struct PaceCase {
  const char* name;
  speed_t speed;
  tcflag_t parity;
  bool twoStopBits;
  const char* line;
  qint64 minMs;  // the line cannot carry the reply faster
  qint64 maxMs;  // generous: the machine may be busy
};

void PrintTo(const PaceCase& c, std::ostream* os) {
  *os << c.name;
}

class SimPacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(SimPacing, ReadReplyTakesTheLinesTime) {
  const PaceCase& c = GetParam();
  SimProcess sim;
  // The program side sets the speed, parity and stop bits; the device reads them and paces its
  // reply to match.
  ProgramSide program(sim.PortPath(), c.speed, CS8, c.parity, c.twoStopBits);
  QElapsedTimer clock;
  clock.start();
  program.Send("R");
  const QByteArray reply = program.Receive(200, 2000);
  const qint64 took = clock.elapsed();
  EXPECT_EQ(reply, BuiltIn());
  // Each minimum sits a little below the computed line time, so a slightly early timer does not
  // fail the test.
  EXPECT_GE(took, c.minMs);
  EXPECT_LE(took, c.maxMs);
  EXPECT_TRUE(sim.WaitForInfo(QString("reply 200 bytes at ") + c.line, 1000));
}

INSTANTIATE_TEST_SUITE_P(Speeds, SimPacing,
                         ::testing::Values(
                             // 200 bytes * 10 bits / 9600 = 208 ms
                             PaceCase{"At9600", B9600, 0, false, "9600,8N1", 200, 400},
                             // 200 * 11 / 9600 = 229 ms
                             PaceCase{"At9600OddParity", B9600, PARENB | PARODD, false, "9600,8O1",
                                      222, 420},
                             // 200 * 11 / 9600 = 229 ms
                             PaceCase{"At9600TwoStopBits", B9600, 0, true, "9600,8N2", 222, 420},
                             // 200 * 10 / 115200 = 17 ms
                             PaceCase{"At115200", B115200, 0, false, "115200,8N1", 15, 120}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Strict line ---------------------------------------------------------------------------

struct StrictCase {
  const char* name;
  const char* line;
  speed_t speed;
  tcflag_t dataBits;
  tcflag_t parity;
  bool twoStopBits;
  bool answered;
};

void PrintTo(const StrictCase& c, std::ostream* os) {
  *os << c.name;
}

class SimStrictLine : public ::testing::TestWithParam<StrictCase> {};

// ReceiveFor collects all that arrives within 300 ms; on a mismatched line nothing comes, the
// transcript records a mismatch, and it never records a Connect.
TEST_P(SimStrictLine, AnswersOnlyOnTheAgreedFormat) {
  const StrictCase& c = GetParam();
  SimProcess sim({"--line", c.line});
  ProgramSide program(sim.PortPath(), c.speed, c.dataBits, c.parity, c.twoStopBits);
  program.Send("\xAA");
  EXPECT_EQ(program.ReceiveFor(300), c.answered ? QByteArray("PX1.0") : QByteArray());
  const auto events = sim.Transcript();
  EXPECT_EQ(FirstInfo(events, "line mismatch").has_value(), !c.answered);
  EXPECT_EQ(FirstInfo(events, "Connect").has_value(), c.answered);
}

// A pseudo-terminal hides data bits and even parity, so those cases are left out; the ones
// here are what the line shows.
INSTANTIATE_TEST_SUITE_P(
    Formats, SimStrictLine,
    ::testing::Values(
        StrictCase{"Same", "9600,8N1", B9600, CS8, 0, false, true},
        StrictCase{"OtherSpeed", "9600,8N1", B19200, CS8, 0, false, false},
        StrictCase{"OddParityWhereNoneIsExpected", "9600,8N1", B9600, CS8, PARENB | PARODD, false,
                   false},
        StrictCase{"NoParityWhereOddIsExpected", "9600,8O1", B9600, CS8, 0, false, false},
        StrictCase{"SameOddParity", "9600,8O1", B9600, CS8, PARENB | PARODD, false, true},
        StrictCase{"TwoStopBits", "9600,8N1", B9600, CS8, 0, true, false},
        StrictCase{"SameTwoStopBitsFast", "115200,8N2", B115200, CS8, 0, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Write ---------------------------------------------------------------------------------

TEST(SimWrite, FullImageAfterAPauseIsStoredByteForByte) {
  SimProcess sim;
  ProgramSide program(sim.PortPath());
  // AllByteValues(200) holds both 0x00 and 0xFF, checked before use.
  const QByteArray image = AllByteValues(200);
  ASSERT_TRUE(image.contains('\0'));
  ASSERT_TRUE(image.contains('\xFF'));

  program.Send("S");
  // Longer than the quiet gap that ends an image: the gap only counts once the image began.
  QThread::msleep(500);
  program.Send(image);
  ASSERT_TRUE(sim.WaitForInfo("image stored", 2000));
  EXPECT_EQ(sim.SavedImage(), image);

  const auto events = sim.Transcript();
  const auto rx = OfKind(events, SimEvent::Kind::Rx);
  ASSERT_GE(rx.size(), 2);
  EXPECT_EQ(rx.front().bytes, "S");
  // The first image byte comes about 500 ms after S, so the pause truly happened before the image
  // began.
  EXPECT_NEAR(rx[1].ms - rx.front().ms, 500, 150);
  // 200 bytes end the image at once, without waiting for a quiet line.
  const auto stored = FirstInfo(events, "image stored 200 bytes");
  ASSERT_TRUE(stored.has_value());
  // Receive asks for 201 bytes so that any byte beyond the stored 200 would show.
  EXPECT_LT(stored->ms - rx.back().ms, 100);

  program.Send("R");
  EXPECT_EQ(program.Receive(201, 600), image);
}

TEST(SimWrite, ShortImageInPiecesEndsAfterTheQuietGap) {
  SimProcess sim;
  ProgramSide program(sim.PortPath());
  program.Send("S");
  program.Send(kSmallProgram.left(3));
  QThread::msleep(100);  // shorter than the gap: still the same image
  program.Send(kSmallProgram.mid(3));
  ASSERT_TRUE(sim.WaitForInfo("image stored", 2000));
  EXPECT_EQ(sim.SavedImage(), kSmallProgram);

  const auto events = sim.Transcript();
  const auto stored = FirstInfo(events, "image stored 7 bytes");
  ASSERT_TRUE(stored.has_value());
  // The image ends at the quiet gap after the last received byte, allowing 5 ms early and 200 ms
  // late.
  const qint64 gap = stored->ms - OfKind(events, SimEvent::Kind::Rx).back().ms;
  EXPECT_GE(gap, sim::kImageQuietGapMs - 5);
  EXPECT_LE(gap, sim::kImageQuietGapMs + 200);

  program.Send("R");
  EXPECT_EQ(program.Receive(8, 500), kSmallProgram);
}

TEST(SimWrite, BytesAfterAFullImageAreCommandsAgain) {
  SimProcess sim;
  ProgramSide program(sim.PortPath());
  const QByteArray image(200, '\xAA');  // the Connect byte, here only image content
  // All 201 bytes after S go in one write: the first 200 fill the image, and the 201st is read as
  // a command; asking for 6 catches any extra reply byte.
  program.Send("S" + image + "\xAA");
  EXPECT_EQ(program.Receive(6, 1000), "PX1.0");
  ASSERT_TRUE(sim.WaitForInfo("image stored 200 bytes", 1000));
  EXPECT_EQ(sim.SavedImage(), image);
}

TEST(SimWrite, NoImageWithinTheFirstByteWaitStoresAnEmptyImage) {
  SimProcess sim;
  ProgramSide program(sim.PortPath());
  program.Send("S");
  // With no byte after S, the image closes empty once kImageFirstByteWaitMs has passed; a later
  // Read then replies nothing.
  ASSERT_TRUE(sim.WaitForInfo("image stored 0 bytes", sim::kImageFirstByteWaitMs + 1000));
  EXPECT_EQ(sim.SavedImage(), QByteArray(""));
  EXPECT_TRUE(FirstInfo(sim.Transcript(), "no image arrived").has_value());
  program.Send("R");
  EXPECT_EQ(program.ReceiveFor(200), QByteArray());
}

// --- Fault modes ---------------------------------------------------------------------------

TEST(SimFaults, DelayHoldsTheReplyBack) {
  SimProcess sim({"--delay", "300"});
  ProgramSide program(sim.PortPath());
  QElapsedTimer clock;
  clock.start();
  program.Send("\xAA");
  // Nothing may arrive in the first 200 ms of the 300 ms delay; the first four reply bytes then
  // come, at least 300 ms after the send.
  EXPECT_EQ(program.Receive(1, 200), QByteArray());
  EXPECT_EQ(program.Receive(4, 1000), "PX1.");
  EXPECT_GE(clock.elapsed(), 300);
}

TEST(SimFaults, BurstsSplitTheReplyWithGaps) {
  // Gaps far longer than a busy machine's scheduling delays, so that only they split the reply.
  SimProcess sim({"--bursts", "3,500"});
  ProgramSide program(sim.PortPath());
  program.Send("R");
  EXPECT_EQ(program.Receive(200, 4000), BuiltIn());

  ASSERT_TRUE(sim.WaitForSent(200, 1000));
  // Consecutive TX events further apart than the pacing are burst boundaries.
  const auto tx = OfKind(sim.Transcript(), SimEvent::Kind::Tx);
  // A new piece starts wherever two TX records lie 400 ms or more apart, below the 500 ms gap but
  // far above the pacing.
  QList<QByteArray> bursts{QByteArray()};
  for (qsizetype i = 0; i < tx.size(); ++i) {
    if (i > 0 && tx[i].ms - tx[i - 1].ms >= 400)
      bursts.append(QByteArray());
    bursts.back() += tx[i].bytes;
  }
  ASSERT_EQ(bursts.size(), 3);
  EXPECT_EQ(bursts[0].size() + bursts[1].size() + bursts[2].size(), 200);
  // The outer pieces each carry at least 60 of the 200 bytes.
  EXPECT_GE(bursts[0].size(), 60);
  EXPECT_GE(bursts[2].size(), 60);
}

TEST(SimFaults, HangsUpAfterTheGivenTime) {
  // The device hangs up 300 ms after start without any command; the program sees it, and the
  // simulator still exits with code 0.
  SimProcess sim({"--hangup-after", "300"});
  ProgramSide program(sim.PortPath());
  EXPECT_TRUE(program.WaitForHangUp(2000));
  EXPECT_TRUE(sim.WaitForInfo("hung up", 1000));
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimFaults, HangsUpOnSignal) {
  SimProcess sim;
  ProgramSide program(sim.PortPath());
  program.Send("\xAA");
  EXPECT_EQ(program.Receive(5, 1000), "PX1.0");
  // HangUp is asked for after a normal exchange; the program must see the hang-up and the device
  // keep running until Stop.
  sim.HangUp();
  EXPECT_TRUE(program.WaitForHangUp(2000));
  EXPECT_TRUE(sim.WaitForInfo("hung up", 1000));
  EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
