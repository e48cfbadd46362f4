// The simulator's pieces on their own: line formats, options, the built-in image and the
// transcript as written and as read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "serial/LineSettings.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/core/SimProcess.h"
#include "tools/Chaos.h"
#include "tools/LineFormat.h"
#include "tools/SimImage.h"
#include "tools/SimOptions.h"
#include "tools/SimProtocol.h"
#include "tools/Transcript.h"

using namespace sim;

namespace {

// One row per line text: the fields it should parse into and the bits the line spends per byte;
// the rows fit one start bit plus data, parity and stop bits, e.g. 7O2 is 1+7+1+2 = 11 and 5M1 is
// 1+5+1+1 = 8.
struct FormatCase {
  const char* text;
  unsigned speed;
  int dataBits;
  char parity;
  int stopBits;
  int bitsPerByte;
};
// gtest calls this to print a parameter, so a failing row is shown by its text rather than as raw
// struct bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.text;
}

class LineFormatParse : public ::testing::TestWithParam<FormatCase> {};

// Besides each field and the bit count, ToString must give back the exact input text, so parsing
// and printing round-trip for every row.
TEST_P(LineFormatParse, ReadsEveryFieldWithItsBitsOnTheWire) {
  const FormatCase& c = GetParam();
  const auto format = ParseLineFormat(c.text);
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->speed, c.speed);
  EXPECT_EQ(format->dataBits, c.dataBits);
  EXPECT_EQ(format->parity, c.parity);
  EXPECT_EQ(format->stopBits, c.stopBits);
  EXPECT_EQ(format->BitsPerByte(), c.bitsPerByte);
  EXPECT_EQ(format->ToString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Formats, LineFormatParse,
                         ::testing::Values(FormatCase{"9600,8N1", 9600, 8, 'N', 1, 10},
                                           FormatCase{"115200,8E1", 115200, 8, 'E', 1, 11},
                                           FormatCase{"300,7O2", 300, 7, 'O', 2, 11},
                                           FormatCase{"250000,5M1", 250000, 5, 'M', 1, 8},
                                           FormatCase{"1200,6S2", 1200, 6, 'S', 2, 10}),
                         [](const auto& info) {
                           // gtest test names take only letters, digits and underscores, so
                           // "9600,8N1" becomes the suffix "9600_8N1".
                           std::string name = info.param.text;
                           std::replace(name.begin(), name.end(), ',', '_');
                           return name;
                         });

TEST(LineFormat, RejectsMalformedText) {
  // Each text breaks one rule: a field missing or trailing, data bits outside the accepted 5 to 8,
  // an unknown parity letter, three stop bits, or a speed that is zero, signed, not a number or
  // absent.
  for (const char* text : {"", "9600", "9600,8N", "9600,8N1x", "9600,9N1", "9600,4N1", "9600,8X1",
                           "9600,8N3", "0,8N1", "-9600,8N1", "96a0,8N1", ",8N1"})
    EXPECT_FALSE(ParseLineFormat(text).has_value()) << text;
}

TEST(LineFormat, TimePerByteFollowsTheLineFormat) {
  // 200 bytes at 9600 8N1 are about 208 ms on the line.
  EXPECT_NEAR(200 * ParseLineFormat("9600,8N1")->NanosPerByte() / 1e6, 208.3, 0.1);
  // Ten bits per byte at 115200 give 200 × 10 / 115200 s ≈ 17.4 ms; 8E2 spends 1+8+1+2 = 12 bits,
  // so 200 × 12 / 9600 s = 250 ms.
  EXPECT_NEAR(200 * ParseLineFormat("115200,8N1")->NanosPerByte() / 1e6, 17.4, 0.1);
  EXPECT_NEAR(200 * ParseLineFormat("9600,8E2")->NanosPerByte() / 1e6, 250.0, 0.1);
}

// As the table has it, speed, stop bits and odd, mark or space parity must match exactly; a seen 8
// data bits stands for any expected count and a seen no parity stands for an expected even, but
// not the other way (8N1 expected, 7N1 seen fails).
TEST(LineFormat, AgreementAllowsForWhatAPseudoTerminalHides) {
  struct Case {
    const char* expected;
    const char* seen;
    bool agrees;
  };
  const Case cases[] = {
      {"9600,8N1", "9600,8N1", true},  {"9600,8N1", "19200,8N1", false},
      {"9600,8N1", "9600,8N2", false}, {"9600,8N1", "9600,8O1", false},
      {"9600,8O1", "9600,8N1", false}, {"9600,8M1", "9600,8S1", false},
      {"9600,7E1", "9600,8N1", true},  {"9600,8E2", "9600,8N2", true},
      {"9600,7O1", "9600,8O1", true},  {"9600,8N1", "9600,7N1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LineAgrees(*ParseLineFormat(c.expected), *ParseLineFormat(c.seen)), c.agrees)
        << c.expected << " vs " << c.seen;
}

// The options are set through the slave's own descriptor and read back from it, as the simulator
// reads what the program set: B19200 with CSTOPB and PARENB|PARODD must come out as 19200,8O2.
TEST(LineFormat, ReadsWhatTheProgramSetOnAPseudoTerminal) {
  testsupport::PtyPair pty;
  const int fd = ::open(pty.SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfsetspeed(&t, B19200);
  t.c_cflag |= CSTOPB | PARENB | PARODD;
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  EXPECT_EQ(ReadLineFormat(fd)->ToString(), "19200,8O2");

  // A speed without a B-constant, as the program sets it.
  serial::LineSettings line;
  line.speed = 250000;
  line.stopBits = serial::TStopBits::sbTwoStopBits;
  line.parity = serial::TParityBits::prOdd;
  // SetLineSettings reports success as 0; the speed must then read back as the plain number.
  ASSERT_EQ(serial::SetLineSettings(fd, line), 0);
  EXPECT_EQ(ReadLineFormat(fd)->speed, 250000u);
  ::close(fd);
  // Once the descriptor is closed the format cannot be read, and ReadLineFormat gives no value
  // rather than a stale format.
  EXPECT_FALSE(ReadLineFormat(fd).has_value());
}

// Values come both as the next word and in the "--save=b.pxo" form; --bursts splits into count and
// gap in ms, --chaos into seed and percent, and --help left out keeps help false.
TEST(SimOptionsParse, TakesEveryOptionWithItsValue) {
  const SimOptions o = ParseOptions(
      {"--version", "PX2.1",    "--program", "a.pxo",    "--save=b.pxo", "--log",
       "l.txt",     "--link",   "/tmp/x",    "--line",   "19200,7E2",    "--delay",
       "250",       "--bursts", "3,40",      "--silent", "--oversize",   "--hangup-after",
       "900",       "--chaos",  "17,30",     "--port",   "COM6",         "--line-speed",
       "19200"});
  EXPECT_EQ(o.version, "PX2.1");
  EXPECT_EQ(o.programFile, "a.pxo");
  EXPECT_EQ(o.saveFile, "b.pxo");
  EXPECT_EQ(o.logFile, "l.txt");
  EXPECT_EQ(o.linkPath, "/tmp/x");
  EXPECT_EQ(o.portName, "COM6");
  ASSERT_TRUE(o.strictLine.has_value());
  EXPECT_EQ(o.strictLine->ToString(), "19200,7E2");
  EXPECT_EQ(o.lineSpeed, 19200u);
  EXPECT_EQ(o.delayMs, 250);
  EXPECT_EQ(o.bursts, 3);
  EXPECT_EQ(o.burstGapMs, 40);
  EXPECT_TRUE(o.silent);
  EXPECT_TRUE(o.oversize);
  EXPECT_EQ(o.hangupAfterMs, 900);
  ASSERT_TRUE(o.chaos.has_value());
  EXPECT_EQ(o.chaos->seed, 17u);
  EXPECT_EQ(o.chaos->percent, 30);
  EXPECT_FALSE(o.help);
}

TEST(SimOptionsParse, ChaosWithoutAPercentageMisbehavesHalfTheTime) {
  // 18446744073709551615 is the largest 64-bit unsigned value, so the seed must take the whole
  // range without overflow; the percent left out becomes 50.
  const SimOptions o = ParseOptions({"--chaos=18446744073709551615"});
  ASSERT_TRUE(o.chaos.has_value());
  EXPECT_EQ(o.chaos->seed, 18446744073709551615u);
  EXPECT_EQ(o.chaos->percent, 50);
}

TEST(SimOptionsParse, DefaultsAnswerPlainly) {
  const SimOptions o = ParseOptions({});
  EXPECT_EQ(o.version, "PX1.0");
  EXPECT_FALSE(o.strictLine.has_value());
  EXPECT_FALSE(o.lineSpeed.has_value());
  EXPECT_EQ(o.delayMs, 0);
  EXPECT_EQ(o.bursts, 1);
  EXPECT_FALSE(o.silent);
  EXPECT_FALSE(o.oversize);
  // A negative hangupAfterMs is what the parser leaves when --hangup-after is not given.
  EXPECT_LT(o.hangupAfterMs, 0);
  EXPECT_FALSE(o.chaos.has_value());
}

TEST(SimOptionsParse, RejectsWrongUse) {
  // Each case must throw UsageError rather than return options: a missing or non-numeric value, a
  // negative delay, --bursts without a gap or with count 0, a value on a flag, a bare word, a
  // chaos percent outside 0 to 100 or a half-empty pair, and an empty --port.
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"},   {"--delay"},       {"--delay", "soon"},  {"--delay", "-5"},
      {"--line", "9600"}, {"--bursts", "3"}, {"--bursts", "0,10"}, {"--silent=yes"},
      {"--version"},      {"extra"},         {"--chaos", "x"},     {"--chaos", "-1"},
      {"--chaos", "1,"},  {"--chaos", ",5"}, {"--chaos", "1,101"}, {"--chaos", "1,-1"},
      {"--port"},         {"--port="},
  };
  for (const auto& args : cases) {
    // The arguments are joined so that a case that fails to throw names itself.
    std::string shown;
    for (const std::string& a : args)
      shown += a + " ";
    EXPECT_THROW(ParseOptions(args), UsageError) << shown;
  }
}

// A whole number of bit/s from 50 on, one speed with --line's, and none beside a replay; the
// format a device on an existing port keeps: --line's, else 8N1 at --line-speed, else 9600,8N1.
TEST(SimOptionsParse, LineSpeedIsOneSpeedForTheDevicesLine) {
  struct Case {
    std::vector<std::string> args;
    const char* deviceLine;
  };
  const Case taken[] = {
      {{}, "9600,8N1"},
      {{"--line-speed=50"}, "50,8N1"},
      {{"--line-speed", "1200"}, "1200,8N1"},
      {{"--line", "1200,7E2", "--line-speed", "1200"}, "1200,7E2"},
      {{"--line", "19200,8O1"}, "19200,8O1"},
  };
  for (const Case& c : taken) {
    SCOPED_TRACE(c.deviceLine);
    // DeviceLineFormat picks --line if given, else 8N1 at --line-speed, else 9600,8N1;
    // "--line-speed=50" shows the lowest speed taken.
    EXPECT_EQ(DeviceLineFormat(ParseOptions(c.args)).ToString(), c.deviceLine);
  }

  // Refused: below 50, empty, fractional, words, either sign, 4294967296 (one past the largest
  // 32-bit unsigned value), a speed beside --line that differs, and any --line-speed beside
  // --replay.
  const std::vector<std::vector<std::string>> refused = {
      {"--line-speed", "49"},
      {"--line-speed", "0"},
      {"--line-speed="},
      {"--line-speed", "1200.5"},
      {"--line-speed", "fast"},
      {"--line-speed", "-1200"},
      {"--line-speed", "+1200"},
      {"--line-speed", "4294967296"},
      {"--line", "9600,8N1", "--line-speed", "1200"},
      {"--replay", "run.log", "--line-speed", "1200"},
  };
  for (const auto& args : refused) {
    std::string shown;
    for (const std::string& a : args)
      shown += a + " ";
    EXPECT_THROW(ParseOptions(args), UsageError) << shown;
  }
}

// --- Chaos choices, drawn in-process over many commands -----------------------------------

TEST(ChaosChoices, ParametersKeepTheirPromises) {
  // At 100 percent every command must misbehave; 40 seeds each draw 40 commands cycling Connect,
  // Read, Write, Disconnect.
  const int commands[] = {kCommandConnect, kCommandRead, kCommandWrite, kCommandDisconnect};
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    Chaos chaos(seed, 100);
    for (int i = 0; i < 40; ++i) {
      const int command = commands[i % 4];
      const bool hasReply = command == kCommandConnect || command == kCommandRead;
      // Only Connect and Read have replies: Connect's is 5 bytes, Read's (i*7) % 201 spans 0 to
      // 200, e.g. i = 1 gives 7 and i = 29 gives 2; Write and Disconnect pass 0.
      const std::size_t length = !hasReply ? 0 : command == kCommandRead ? (i * 7) % 201 : 5;
      const ChaosChoice c = chaos.Choose(command, length);
      SCOPED_TRACE(CommandName(command) + " " + c.Describe() + " of " + std::to_string(length) +
                   ", seed " + std::to_string(seed));
      // A late reply must land after the program's own wait for that command has run out, by a
      // margin within the chaos bounds.
      const int wait = command == kCommandConnect ? kProgramConnectWaitMs : kProgramReadWaitMs;
      switch (c.kind) {
        case Misbehaviour::None:
          ADD_FAILURE() << "a command at 100% behaved";
          break;
        case Misbehaviour::LateReply:
          EXPECT_TRUE(hasReply);
          EXPECT_GE(c.delayMs, wait + kLateMarginMinMs);
          EXPECT_LE(c.delayMs, wait + kLateMarginMaxMs);
          break;
        case Misbehaviour::NoReply:
        case Misbehaviour::SlowPacing:
          EXPECT_TRUE(hasReply);
          break;
        case Misbehaviour::Bursts:
          EXPECT_TRUE(hasReply);
          EXPECT_GE(c.bursts, 2);
          // The gaps leave room in Read's wait for 200 bytes at 9600 bit/s (208 ms).
          EXPECT_LE((c.bursts - 1) * c.gapMs + 208, kProgramReadWaitMs - 300);
          break;
        // Short drops one byte, but an empty reply stays empty rather than wrapping round.
        case Misbehaviour::Short:
          EXPECT_EQ(c.length, length == 0 ? 0 : length - 1);
          break;
        case Misbehaviour::Long:
          EXPECT_EQ(c.length, length + 1);
          EXPECT_EQ(c.extra.size(), 1u);
          break;
        case Misbehaviour::Noise:
          EXPECT_GE(c.extra.size(), 1u);
          EXPECT_LE(c.extra.size(), 8u);
          break;
        // A hang-up with 2 or more bytes to send cuts the reply partway, after at least one byte
        // and before the last; shorter replies send nothing first.
        case Misbehaviour::HangUp:
          if (length >= 2) {
            EXPECT_GE(c.length, 1u);
            EXPECT_LT(c.length, length);
          } else {
            EXPECT_EQ(c.length, 0u);
          }
          break;
        // A partial write only comes on Write, and leaves the image short of the full
        // kMaxImageBytes.
        case Misbehaviour::PartialWrite:
          EXPECT_EQ(command, kCommandWrite);
          EXPECT_LT(c.length, kMaxImageBytes);
          break;
      }
    }
  }
}

TEST(ChaosChoices, NoCommandMisbehavesAtZeroPercent) {
  // At zero percent 400 draws must all be None, whatever the seed.
  Chaos chaos(7, 0);
  for (int i = 0; i < 400; ++i)
    EXPECT_EQ(chaos.Choose(kCommandRead, 200).kind, Misbehaviour::None);
}

// The image is 200 bytes and holds NUL, LF, CR, 0x80 and 0xFF, bytes a terminal's line processing
// or a text reader could change, so a transfer that is not byte-exact shows.
TEST(BuiltInImage, HoldsHundredStepsWithAwkwardBytes) {
  const auto image = BuiltInImage();
  ASSERT_EQ(image.size(), 200u);
  auto has = [&](std::uint8_t b) {
    return std::find(image.begin(), image.end(), b) != image.end();
  };
  for (std::uint8_t b : {0x00, 0x0A, 0x0D, 0x80, 0xFF})
    EXPECT_TRUE(has(b)) << int(b);
}

// Text from a log reaches a terminal shown, never obeyed; what is printable stays as it is.
TEST(TranscriptShown, EscapesControlCharactersAndBytesOutsideUtf8) {
  // Already-escaped text such as a literal backslash-x1B is left alone; a C1 control written in
  // UTF-8 is shown by its code point, so C2 9B becomes \x9B, and valid UTF-8 up to four bytes, a
  // no-break space included, passes unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"ttyUSB0 \\x1B", "ttyUSB0 \\x1B"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
      // C1 written in UTF-8, and the one-byte CSI of 8-bit terminals.
      {"\xC2\x9B"
       "1m \xC2\x85",
       "\\x9B1m \\x85"},
      {"\x9B"
       "1m",
       "\\x9B1m"},
      {"Z\xC3\xA4hler \xE2\x82\xAC \xF0\x9D\x84\x9E \xC2\xA0",
       "Z\xC3\xA4hler \xE2\x82\xAC \xF0\x9D\x84\x9E \xC2\xA0"},
      // Cut, over-long, a surrogate, past U+10FFFF.
      {"\xE2\x82", "\\xE2\\x82"},
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(Shown(text), shown);
  }
}

TEST(TranscriptFormat, WrittenLinesParseBackIntoEvents) {
  char* text = nullptr;
  size_t size = 0;
  // open_memstream writes into a buffer it grows itself; text and size hold the whole output only
  // after the stream is closed, and the buffer is then the caller's to free.
  std::FILE* out = open_memstream(&text, &size);
  const auto start = Clock::now();
  {
    // The Transcript lives in its own block so it is gone before the stream is closed.
    Transcript t(out, start);
    const std::uint8_t connect[] = {0xAA};
    const std::uint8_t version[] = {0x50, 0x00, 0xFF, 0x0A};
    t.Received(connect, start + std::chrono::milliseconds(1234));
    t.Sent(version, start + std::chrono::milliseconds(2745));
    t.Info("image stored\n7 bytes\x1B", start + std::chrono::milliseconds(3001));
  }
  std::fclose(out);
  const QByteArray written(text, static_cast<qsizetype>(size));
  std::free(text);

  // Each line is the time since start in ms right-aligned to 7 columns, the kind, then uppercase
  // hex bytes or the Info text with the newline flattened to a space and ESC escaped.
  EXPECT_EQ(written,
            "   1234 RX AA\n"
            "   2745 TX 50 00 FF 0A\n"
            "   3001 INFO image stored 7 bytes\\x1B\n");
  // Reading back turns hex into bytes again, but an Info text keeps its escapes as written.
  const auto events = testsupport::ParseSimTranscript(written);
  ASSERT_EQ(events.size(), 3);
  EXPECT_EQ(events[0].ms, 1234);
  EXPECT_EQ(events[0].kind, testsupport::SimEvent::Kind::Rx);
  EXPECT_EQ(events[0].bytes, QByteArray("\xAA"));
  EXPECT_EQ(events[1].kind, testsupport::SimEvent::Kind::Tx);
  EXPECT_EQ(events[1].bytes, QByteArray("P\x00\xFF\n", 4));
  EXPECT_EQ(events[2].kind, testsupport::SimEvent::Kind::Info);
  EXPECT_EQ(events[2].text, "image stored 7 bytes\\x1B");
}

}  // namespace
