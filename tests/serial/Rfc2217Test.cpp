// Telnet with the COM-port option as the network transport speaks it: escaping, taking the
// server's stream apart in pieces of any size, answering its negotiation, and the requests a
// line setting becomes.
#include <gtest/gtest.h>

#include <QStringList>

#include "serial/Rfc2217.h"

namespace {

namespace rfc = serial::rfc2217;
using serial::LineSettings;
using serial::TDataBits;
using serial::TDTRFlowControl;
using serial::TFlowControl;
using serial::TParityBits;
using serial::TRTSFlowControl;
using serial::TStopBits;

// Each int is cast to char, so values such as 0xFF land as that single byte; this lets protocol
// bytes and letters sit in one list.
QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray bytes;
  for (const int v : values)
    bytes.append(static_cast<char>(v));
  return bytes;
}

TEST(Rfc2217Escaping, DoublesEach0xFFOfDataAndOfACommandsValue) {
  const struct {
    QByteArray data;
    QByteArray escaped;
  } cases[] = {
      {{}, {}},
      {Bytes({0xFF}), Bytes({0xFF, 0xFF})},
      {Bytes({0x53, 0xFF, 0x00, 0xFF, 0xFF, 0x0D}),
       Bytes({0x53, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0D})},
      {QByteArray("PX1.0"), QByteArray("PX1.0")},
  };
  for (const auto& c : cases) {
    // The output starts with "x" so the check shows that AppendEscaped appends after what is there
    // and leaves it untouched.
    QByteArray out("x");
    rfc::AppendEscaped(c.data.constData(), c.data.size(), out);
    EXPECT_EQ(out, "x" + c.escaped) << c.data.toHex(' ').toStdString();
  }
  // The frame is IAC SB (0xFF 0xFA), option 44, command 1, the value with each 0xFF doubled, then
  // IAC SE (0xFF 0xF0); so 00 FF 00 FF becomes 00 FF FF 00 FF FF, and the last three 0xFF bytes
  // are one doubled value byte plus the IAC of the end.
  EXPECT_EQ(rfc::ComPortCommand(rfc::Command::SetBaudRate, Bytes({0x00, 0xFF, 0x00, 0xFF})),
            Bytes({0xFF, 0xFA, 44, 1, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xF0}));
}

// What a decoder made of a stream.
struct Decoded {
  // Only plain data lands here; commands, negotiations and subnegotiations are kept out of it.
  QByteArray data;
  // One text per callback in the order fired, so two decodes can be compared as plain lists.
  QStringList events;
};

// A single decoder is fed the pieces in order, so any state it keeps between Feed calls is what a
// cut stream tests.
Decoded Decode(const QList<QByteArray>& pieces) {
  Decoded decoded;
  rfc::Decoder decoder;
  // The callbacks capture decoded by reference; they are used only while decoder lives inside this
  // function.
  decoder.OnNegotiation = [&](unsigned char verb, unsigned char option) {
    decoded.events << QStringLiteral("neg %1 %2").arg(verb).arg(option);
  };
  decoder.OnComPort = [&](unsigned char command, const QByteArray& value) {
    decoded.events << QStringLiteral("com %1 %2").arg(command).arg(value.toHex(' '));
  };
  for (const QByteArray& piece : pieces)
    decoder.Feed(piece.constData(), piece.size(), decoded.data);
  return decoded;
}

// Traced: WILL 3 and DO 44 give two neg events, 0xFF 0xFF gives one data 0xFF, the NOP and option
// 24's subnegotiation give nothing, and option 44's answer gives command 101 with 00 FF FF 00
// unescaped to 00 ff 00.
TEST(Rfc2217Decoder, TakesTheServersStreamApartWhereverItIsCut) {
  // As ser2net sends it: its offers, data with a doubled 0xFF, a NOP, another option's
  // subnegotiation, and the speed's answer with a doubled 0xFF in its value.
  const QByteArray stream =
      Bytes({0xFF, 0xFB, 3,    0xFF, 0xFD, 44, 'P', 0xFF, 0xFF, 'X',  0xFF, 0xF1, 0xFF, 0xFA, 24,
             1,    0xFF, 0xF0, 0xFF, 0xFA, 44, 101, 0,    0xFF, 0xFF, 0,    0xFF, 0xF0, '!'});
  const Decoded whole = Decode({stream});
  EXPECT_EQ(whole.data, Bytes({'P', 0xFF, 'X', '!'}));
  EXPECT_EQ(whole.events, (QStringList{"neg 251 3", "neg 253 44", "com 101 00 ff 00"}));
  // Every cut from 1 to size-1 is tried, including between an IAC and its verb and inside a
  // doubled 0xFF.
  for (qsizetype cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Decoded split = Decode({stream.left(cut), stream.mid(cut)});
    EXPECT_EQ(split.data, whole.data);
    EXPECT_EQ(split.events, whole.events);
  }
  // One byte per Feed, the hardest cutting; only the data is compared here.
  QList<QByteArray> singles;
  for (const char byte : stream)
    singles << QByteArray(1, byte);
  EXPECT_EQ(Decode(singles).data, whole.data);
}

TEST(Rfc2217Decoder, AnUnfinishedSubnegotiationEndsAtTheNextCommand) {
  // The subnegotiation IAC SB 44 101 1 never gets its IAC SE; the IAC WILL 0 ends it without a com
  // event and is itself reported, and 'a' is data again.
  const Decoded decoded = Decode({Bytes({0xFF, 0xFA, 44, 101, 1, 0xFF, 0xFB, 0, 'a'})});
  EXPECT_EQ(decoded.data, "a");
  EXPECT_EQ(decoded.events, QStringList{"neg 251 0"});
}

TEST(Rfc2217Decoder, AnEndlessSubnegotiationDoesNotGrow) {
  QByteArray flood = Bytes({0xFF, 0xFA, 44, 105});
  // One MiB of value bytes inside a single subnegotiation of command 105.
  flood += QByteArray(1 << 20, 'z');
  flood += Bytes({0xFF, 0xF0, 'k'});
  const Decoded decoded = Decode({flood});
  EXPECT_EQ(decoded.data, "k");
  ASSERT_EQ(decoded.events.size(), 1);
  // The event text is "com 105 " plus three characters per value byte, so under 300 characters
  // shows that the kept value was capped rather than grown to the MiB.
  EXPECT_LT(decoded.events[0].size(), 300);
}

TEST(Rfc2217Options, AgreeWithTheServerWithoutAnsweringTwice) {
  rfc::Options options;
  // The offer is WILL for options 0, 3 and 44 and DO for 0 and 3.
  EXPECT_EQ(options.Offer(),
            Bytes({0xFF, 0xFB, 0, 0xFF, 0xFB, 3, 0xFF, 0xFB, 44, 0xFF, 0xFD, 0, 0xFF, 0xFD, 3}));
  const struct {
    int verb, option;
    QByteArray answer;
  } steps[] = {
      // ser2net's greeting: its own offers cross ours.
      {rfc::kWill, 3, {}},
      {rfc::kDo, 3, {}},
      {rfc::kWill, 1, Bytes({0xFF, 0xFE, 1})},  // echo: not wanted
      {rfc::kDont, 1, {}},
      {rfc::kDo, 0, {}},
      {rfc::kWill, 0, {}},
      {rfc::kDo, 44, {}},
      {rfc::kDo, 3, {}},  // again: already on
      {rfc::kDo, 24, Bytes({0xFF, 0xFC, 24})},
      {rfc::kWill, 44, Bytes({0xFF, 0xFE, 44})},  // the server's side of it means nothing here
      {rfc::kWont, 0, Bytes({0xFF, 0xFE, 0})},    // binary turned off after it was on
      {rfc::kWont, 0, {}},
  };
  // A request that matches an offer or a state already agreed gets an empty answer; anything
  // unwanted gets DONT (0xFE) to a WILL and WONT (0xFC) to a DO; the second WONT 0 gets nothing
  // because binary is already off.
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << step.verb << " " << step.option);
    EXPECT_EQ(options.Answer(step.verb, step.option), step.answer);
  }
  // It is the DO 44 step that accepts the COM-port option.
  EXPECT_TRUE(options.ComPortAccepted());
  EXPECT_FALSE(options.ComPortRefused());
}

TEST(Rfc2217Options, ASeverThatRefusesTheComPortOptionIsTold) {
  rfc::Options options;
  options.Offer();
  // A DONT is not answered; it only marks the option refused.
  EXPECT_EQ(options.Answer(rfc::kDont, 44), QByteArray());
  EXPECT_TRUE(options.ComPortRefused());
  EXPECT_FALSE(options.ComPortAccepted());
}

// Requests written short: B speed, D data size, P parity, S stop size, C control; lower case
// when the answer is not checked.
QString Shown(const std::optional<std::vector<rfc::Request>>& requests) {
  // An empty optional is what LineRequests gives for a line it cannot express.
  if (!requests)
    return QStringLiteral("refused");
  QStringList parts;
  for (const rfc::Request& r : *requests) {
    // The command number indexes the letters, 1 being B up to 5 being C; 0 and anything above 5
    // show as '?'.
    const char* letters = "?BDPSC";
    const auto command = static_cast<int>(r.command);
    QChar letter = QLatin1Char(command <= 5 ? letters[command] : '?');
    if (!r.checked)
      letter = letter.toLower();
    // The value bytes are folded most significant first, so the speed 0xFF00FF reads back as
    // 16711935.
    unsigned value = 0;
    for (const char byte : r.value)
      value = value * 256 + static_cast<unsigned char>(byte);
    parts << QStringLiteral("%1%2").arg(letter).arg(value);
  }
  return parts.join(QLatin1Char(' '));
}

// Each case starts from a default LineSettings, which gives speed 9600, 8 data bits, no parity, 1
// stop bit and no flow control, checked, then two unchecked control requests.
TEST(Rfc2217Requests, ALineBecomesTheServersSettingsOrIsRefused) {
  const struct {
    const char* what;
    std::function<void(LineSettings&)> change;
    const char* requests;
  } cases[] = {
      {"the program's line", [](LineSettings&) {}, "B9600 D8 P1 S1 C1 c8 c12"},
      {"hardware flow control: both ways in one, RTS the server's",
       [](LineSettings& l) { l.flow.SetChoice(TFlowControl::fcHardware); }, "B9600 D8 P1 S1 C3 c8"},
      {"software flow control", [](LineSettings& l) { l.flow.SetChoice(TFlowControl::fcSoftware); },
       "B9600 D8 P1 S1 C2 c8 c12"},
      {"CTS alone: inbound on its own",
       [](LineSettings& l) {
         l.flow.OutCTSFlow = true;
         l.flow.ControlRTS = TRTSFlowControl::rtsEnable;
         l.flow.ControlDTR = TDTRFlowControl::dtrDisable;
       },
       "B9600 D8 P1 S1 C3 C14 c9 c11"},
      {"5 data bits, odd, 1.5 stop bits, a speed with 0xFF in it",
       [](LineSettings& l) {
         // The speed holds 0xFF bytes, so its request needs escaping once framed.
         l.speed = 0xFF00FF;
         l.dataBits = TDataBits::dbFive;
         l.parity = TParityBits::prOdd;
         l.stopBits = TStopBits::sbOne5StopBits;
       },
       "B16711935 D5 P2 S3 C1 c8 c12"},
      {"7E2",
       [](LineSettings& l) {
         l.dataBits = TDataBits::dbSeven;
         l.parity = TParityBits::prEven;
         l.stopBits = TStopBits::sbTwoStopBits;
       },
       "B9600 D7 P3 S2 C1 c8 c12"},
      {"mark", [](LineSettings& l) { l.parity = TParityBits::prMark; }, "B9600 D8 P4 S1 C1 c8 c12"},
      {"space", [](LineSettings& l) { l.parity = TParityBits::prSpace; },
       "B9600 D8 P5 S1 C1 c8 c12"},
      // What the option has no word for.
      {"speed 0 (a question)", [](LineSettings& l) { l.speed = 0; }, "refused"},
      {"DTR handshake", [](LineSettings& l) { l.flow.ControlDTR = TDTRFlowControl::dtrHandshake; },
       "refused"},
      {"RTS toggle", [](LineSettings& l) { l.flow.ControlRTS = TRTSFlowControl::rtsToggle; },
       "refused"},
      {"DSR flow", [](LineSettings& l) { l.flow.OutDSRFlow = true; }, "refused"},
      {"DSR sensitivity", [](LineSettings& l) { l.flow.DSRSensitivity = true; }, "refused"},
      {"parity check", [](LineSettings& l) { l.parityCheck = true; }, "refused"},
      {"CTS and XON/XOFF outbound",
       [](LineSettings& l) {
         l.flow.OutCTSFlow = true;
         l.flow.XonXoffOut = true;
       },
       "refused"},
      {"other XON character",
       [](LineSettings& l) {
         l.flow.SetChoice(TFlowControl::fcSoftware);
         // 0x12 is not the usual XON 0x11; the option cannot set the character, so the line is
         // refused.
         l.flow.XonChar = 0x11 + 1;
       },
       "refused"},
  };
  // A fresh line per case keeps one case's change out of the next.
  for (const auto& c : cases) {
    LineSettings line;
    c.change(line);
    EXPECT_EQ(Shown(rfc::LineRequests(line)), c.requests) << c.what;
  }
}

}  // namespace
