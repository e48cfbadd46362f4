// The line configuration as the driver shows it on the pseudo-terminal's slave.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <functional>

#include "ComPortTestSupport.h"
#include "serial/ComPort.h"
#include "serial/LineSettings.h"
#include "serial/TtyTransport_linux.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"

namespace {

using serial::EComPort;
using serial::TBaudRate;
using serial::TComFlowControl;
using serial::TComPort;
using serial::TDataBits;
using serial::TFlowControl;
using serial::TParityBits;
using serial::TStopBits;

// The c_cflag bits that make up a frame: character size, stop bits, parity on, odd parity and
// mark/space parity. Tests mask with it so that CREAD, CLOCAL, CRTSCTS and the speed bits never
// enter a frame comparison.
constexpr tcflag_t kFrameBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// The code of the EComPort that action raised, after checking its text against message and its
// kind: each refusal here is of a setting the line cannot have. -1 (and a failure) when it
// raised none.
int RaisedCode(const std::function<void()>& action, const char* message) {
  const auto error = testsupport::Caught<EComPort>(action);
  if (!error)
    return -1;
  // The expected text is built from the error's own code, so this check holds for any code; the
  // caller then compares the returned code with EINVAL or EOPNOTSUPP.
  EXPECT_EQ(QString::fromUtf8(error->what()),
            QStringLiteral("%1 (Error: %2)").arg(message).arg(error->Code()));
  // Every refusal checked through this helper must be of the UnsupportedSetting kind, whatever its
  // code.
  EXPECT_EQ(error->Kind(), serial::ErrorKind::UnsupportedSetting);
  return error->Code();
}

// The port is named after the slave but not opened here. Each test chooses settings before Open,
// or changes them on the open port, and then reads the slave back.
class ComPortLine : public ::testing::Test {
 protected:
  void SetUp() override { port.SetPort(pair.SlavePath()); }
  // The raw termios of the slave, for bits that the parsed LineSettings does not show, such as
  // PARODD on a pseudo-terminal.
  termios Slave() const { return pair.SlaveSettings(); }
  // The line as the public reading shows it.
  serial::LineSettings Line() const {
    // If the read fails, a failure is recorded and default settings are returned. The test then
    // goes on, with its later expectations failing, instead of aborting on an empty optional.
    const std::optional<serial::LineSettings> line = serial::ReadLineSettings(pair.SlaveFd());
    EXPECT_TRUE(line.has_value()) << "the slave's line cannot be read";
    return line.value_or(serial::LineSettings{});
  }

  testsupport::PtyPair pair;
  TComPort port;
};

// No setter is called, so this is the line that the defaults alone give: 1200 baud both ways, 8N1,
// no flow control, and every cooked input, output and local mode off.
TEST_F(ComPortLine, OpeningSetsARawLineFromTheInitialSettings) {
  port.Open();
  const termios line = Slave();
  EXPECT_EQ(cfgetospeed(&line), B1200);
  EXPECT_EQ(cfgetispeed(&line), B1200);
  EXPECT_EQ(line.c_cflag & kFrameBits, tcflag_t(CS8));
  EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
  EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  // VMIN 0 with VTIME 0 makes a read on the slave return at once with whatever is waiting, instead
  // of blocking for a byte.
  EXPECT_EQ(line.c_cc[VMIN], 0);
  EXPECT_EQ(line.c_cc[VTIME], 0);
  // 17 and 19 are the usual XON and XOFF characters. The data test sends the same two codes to
  // stop and restart the output.
  EXPECT_EQ(line.c_cc[VSTART], 17);
  EXPECT_EQ(line.c_cc[VSTOP], 19);
}

// A pipe end is no terminal, so reading its line settings gives an empty optional rather than
// defaults.
TEST(LineSettingsReading, ADescriptorThatIsNoTerminalHasNoLine) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_FALSE(serial::ReadLineSettings(pipeFds[0]).has_value());
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// The settings are written straight to the slave descriptor through SetLineSettings, without a
// TComPort, so the reading is tested against a known write.
TEST_F(ComPortLine, TheReadingShowsWhatWasSet) {
  serial::LineSettings set;
  set.speed = 31250;
  set.dataBits = TDataBits::dbFive;
  set.stopBits = TStopBits::sbOne5StopBits;
  set.parityCheck = true;
  set.flow.XonXoffIn = true;
  set.flow.XonChar = 0x05;
  // A result of 0 means the settings were applied.
  ASSERT_EQ(serial::SetLineSettings(pair.SlaveFd(), set), 0);
  const serial::LineSettings line = Line();
  EXPECT_EQ(line.speed, 31250u);
  // 31250 has no Bxxx constant, so it is reported as an arbitrary speed.
  EXPECT_TRUE(line.arbitrarySpeed);
  // A pseudo-terminal keeps 8 data bits, and so shows CSTOPB as 2 stop bits.
  EXPECT_EQ(line.stopBits, TStopBits::sbTwoStopBits);
  EXPECT_TRUE(line.parityCheck);
  // Only parity checking was asked for, so replacing bad-parity bytes stays off.
  EXPECT_FALSE(line.parityReplace);
  EXPECT_TRUE(line.flow.XonXoffIn);
  EXPECT_FALSE(line.flow.XonXoffOut);
  EXPECT_EQ(line.flow.XonChar, 0x05);
  // Nothing set RTS flow, so the reading shows RTS flow control disabled.
  EXPECT_EQ(line.flow.ControlRTS, serial::TRTSFlowControl::rtsDisable);
}

// The custom rate is 9600 in every case but the last. For example, Std110 passes 9600 and still
// expects 110, which shows that CustomBaudRate counts only with brCustom.
struct SpeedCase {
  const char* what;
  TBaudRate rate;
  int custom;  // CustomBaudRate, used with brCustom
  unsigned bitsPerSecond;
  bool arbitrary;  // no Bxxx constant: set through BOTHER
};

void PrintTo(const SpeedCase& c, std::ostream* os) {
  *os << c.what;
}

class ComPortSpeed : public ComPortLine, public ::testing::WithParamInterface<SpeedCase> {};

// The custom rate is set before the rate, and both before Open, so the line is configured once
// with both already in place.
TEST_P(ComPortSpeed, TheLineRunsAtTheChosenSpeed) {
  port.SetCustomBaudRate(GetParam().custom);
  port.SetBaudRate(GetParam().rate);
  port.Open();
  const serial::LineSettings line = Line();
  EXPECT_EQ(line.speed, GetParam().bitsPerSecond);
  // Input and output speed are expected to be equal; the component sets one speed for both
  // directions.
  EXPECT_EQ(line.inputSpeed, GetParam().bitsPerSecond);
  EXPECT_EQ(line.arbitrarySpeed, GetParam().arbitrary);
}

INSTANTIATE_TEST_SUITE_P(
    Line, ComPortSpeed,
    ::testing::Values(SpeedCase{"Std110", TBaudRate::br110, 9600, 110, false},
                      SpeedCase{"Std9600", TBaudRate::br9600, 9600, 9600, false},
                      SpeedCase{"Arbitrary14400", TBaudRate::br14400, 9600, 14400, true},
                      SpeedCase{"Std115200", TBaudRate::br115200, 9600, 115200, false},
                      SpeedCase{"Arbitrary250000", TBaudRate::br250000, 9600, 250000, true},
                      SpeedCase{"Arbitrary750000", TBaudRate::br750000, 9600, 750000, true},
                      SpeedCase{"Std3000000", TBaudRate::br3000000, 9600, 3000000, false},
                      SpeedCase{"CustomStd9600", TBaudRate::brCustom, 9600, 9600, false},
                      SpeedCase{"CustomArbitrary31250", TBaudRate::brCustom, 31250, 31250, true}),
    [](const auto& info) { return std::string(info.param.what); });

// 256000 is arbitrary. Setting 19200 on the open port must clear that mark and put back a real
// Bxxx constant: cfgetospeed returns B19200, not an arbitrary-speed code.
TEST_F(ComPortLine, AnArbitrarySpeedGivesWayToAStandardOneAgain) {
  port.SetBaudRate(TBaudRate::br256000);
  port.Open();
  EXPECT_TRUE(Line().arbitrarySpeed);
  port.SetBaudRate(TBaudRate::br19200);
  EXPECT_FALSE(Line().arbitrarySpeed);
  const termios line = Slave();
  EXPECT_EQ(cfgetospeed(&line), B19200);
}

// expected holds only the c_cflag bits inside kFrameBits that the settings should leave.
struct FrameCase {
  const char* what;
  TDataBits dataBits;
  TParityBits parity;
  TStopBits stopBits;
  tcflag_t expected;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.what;
}

// Built without a driver, so that every bit shows: a pseudo-terminal keeps its 8 data bits and
// no parity whatever it is asked for.
class LineFrame : public ::testing::TestWithParam<FrameCase> {};

// BuildLineFlags works on a LineFlags value and needs no descriptor. The starting line has every
// frame bit and CRTSCTS set, so each bit that must be clear proves the builder clears it. For 8N1,
// for example, CS7|PARENB|PARODD|CMSPAR|CSTOPB must end up as CS8 alone.
TEST_P(LineFrame, TheFrameFollowsTheSettings) {
  serial::LineSettings settings;
  settings.dataBits = GetParam().dataBits;
  settings.parity = GetParam().parity;
  settings.stopBits = GetParam().stopBits;
  serial::tty::LineFlags line;  // a cooked terminal's
  line.iflag = ICRNL | IXON | ISTRIP | INPCK;
  line.oflag = OPOST | ONLCR;
  line.cflag = CS7 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  line.lflag = ICANON | ECHO | ISIG | IEXTEN;
  line.cc[VMIN] = 1;
  line.cc[VTIME] = 5;
  // 0 means the frame was accepted and the flags were built.
  ASSERT_EQ(serial::tty::BuildLineFlags(settings, line), 0);
  EXPECT_EQ(line.cflag & kFrameBits, GetParam().expected);
  // The default settings have no CTS flow, so CRTSCTS from the cooked line must be gone, while
  // CREAD and CLOCAL are always added.
  EXPECT_EQ(line.cflag & (CREAD | CLOCAL | CRTSCTS), tcflag_t(CREAD | CLOCAL));
  EXPECT_EQ(line.iflag & (ICRNL | IXON | ISTRIP | INPCK), 0u);
  EXPECT_EQ(line.oflag & OPOST, 0u);
  EXPECT_EQ(line.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(line.cc[VMIN], 0);
  EXPECT_EQ(line.cc[VTIME], 0);
}

// Mark parity is PARENB|CMSPAR|PARODD and space parity is the same without PARODD. 1.5 stop bits
// are written as CSTOPB, which beside CS5 stands for 1.5.
INSTANTIATE_TEST_SUITE_P(
    Line, LineFrame,
    ::testing::Values(FrameCase{"8N1", TDataBits::dbEight, TParityBits::prNone,
                                TStopBits::sbOneStopBit, CS8},
                      FrameCase{"7E1", TDataBits::dbSeven, TParityBits::prEven,
                                TStopBits::sbOneStopBit, CS7 | PARENB},
                      FrameCase{"7O2", TDataBits::dbSeven, TParityBits::prOdd,
                                TStopBits::sbTwoStopBits, CS7 | PARENB | PARODD | CSTOPB},
                      FrameCase{"8M1", TDataBits::dbEight, TParityBits::prMark,
                                TStopBits::sbOneStopBit, CS8 | PARENB | CMSPAR | PARODD},
                      FrameCase{"8S1", TDataBits::dbEight, TParityBits::prSpace,
                                TStopBits::sbOneStopBit, CS8 | PARENB | CMSPAR},
                      FrameCase{"6N2", TDataBits::dbSix, TParityBits::prNone,
                                TStopBits::sbTwoStopBits, CS6 | CSTOPB},
                      // 1.5 stop bits exist only in 5-bit frames, where the driver's "2" means 1.5.
                      FrameCase{"5O1", TDataBits::dbFive, TParityBits::prOdd,
                                TStopBits::sbOneStopBit, CS5 | PARENB | PARODD},
                      FrameCase{"5N1_5", TDataBits::dbFive, TParityBits::prNone,
                                TStopBits::sbOne5StopBits, CS5 | CSTOPB}),
    [](const auto& info) { return std::string(info.param.what); });

// No parity field: these data and stop bit pairs are refused whatever the parity.
struct RefusedFrameCase {
  const char* what;
  TDataBits dataBits;
  TStopBits stopBits;
};

void PrintTo(const RefusedFrameCase& c, std::ostream* os) {
  *os << c.what;
}

// Frames a UART cannot send: 1.5 stop bits exist only beside 5 data bits, and 2 do not (there
// the driver's "2" means 1.5).
class ComPortRefusedFrame : public ComPortLine,
                            public ::testing::WithParamInterface<RefusedFrameCase> {};

// The refusal comes from Open itself with EINVAL, and the port does not stay connected.
TEST_P(ComPortRefusedFrame, FailsTheOpeningWithInvalidArgument) {
  port.SetDataBits(GetParam().dataBits);
  port.SetStopBits(GetParam().stopBits);
  EXPECT_EQ(RaisedCode([&] { port.Open(); }, "SetCommState function failed"), EINVAL);
  EXPECT_FALSE(port.Connected());
}

// Both setters run inside one update, so the combined frame is checked once by EndUpdate. The
// refusal then leaves the open port connected.
TEST_P(ComPortRefusedFrame, IsRefusedOnAnOpenPortWithThePortLeftOpen) {
  port.Open();
  port.BeginUpdate();
  port.SetDataBits(GetParam().dataBits);
  port.SetStopBits(GetParam().stopBits);
  EXPECT_EQ(RaisedCode([&] { port.EndUpdate(); }, "SetCommState function failed"), EINVAL);
  EXPECT_TRUE(port.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Line, ComPortRefusedFrame,
    ::testing::Values(
        RefusedFrameCase{"Five_Two", TDataBits::dbFive, TStopBits::sbTwoStopBits},
        RefusedFrameCase{"Six_OneAndHalf", TDataBits::dbSix, TStopBits::sbOne5StopBits},
        RefusedFrameCase{"Seven_OneAndHalf", TDataBits::dbSeven, TStopBits::sbOne5StopBits},
        RefusedFrameCase{"Eight_OneAndHalf", TDataBits::dbEight, TStopBits::sbOne5StopBits}),
    [](const auto& info) { return std::string(info.param.what); });

// A pseudo-terminal keeps only CSTOPB, PARODD and CMSPAR of the frame. Mark with two stop bits
// keeps all three, space drops PARODD, and even with one stop bit keeps none. Each step is a
// setter on the open port.
TEST_F(ComPortLine, TheFrameReachesTheDriverAsFarAsAPseudoTerminalKeepsIt) {
  constexpr tcflag_t kKept = CSTOPB | PARODD | CMSPAR;
  port.SetParityBits(TParityBits::prMark);
  port.SetStopBits(TStopBits::sbTwoStopBits);
  port.Open();
  EXPECT_EQ(Slave().c_cflag & kKept, kKept);
  port.SetParityBits(TParityBits::prSpace);
  EXPECT_EQ(Slave().c_cflag & kKept, CSTOPB | CMSPAR);
  port.SetParityBits(TParityBits::prEven);
  port.SetStopBits(TStopBits::sbOneStopBit);
  EXPECT_EQ(Slave().c_cflag & kKept, 0u);
}

// start and stop are the XON and XOFF characters expected on the line. They are 17 and 19 wherever
// apply does not choose its own.
struct FlowCase {
  const char* what;
  std::function<void(TComPort&)> apply;
  bool hardware;  // CTS handshake
  bool xonOut;    // XON/XOFF of sending
  bool xonIn;     // XON/XOFF of receiving
  unsigned char start;
  unsigned char stop;
};

void PrintTo(const FlowCase& c, std::ostream* os) {
  *os << c.what;
}

class ComPortFlow : public ComPortLine, public ::testing::WithParamInterface<FlowCase> {};

// apply runs after Open, so every flow setter has to reconfigure the live line.
TEST_P(ComPortFlow, FlowControlReachesTheLine) {
  port.Open();
  GetParam().apply(port);
  const TComFlowControl flow = Line().flow;
  EXPECT_EQ(flow.OutCTSFlow, GetParam().hardware);
  EXPECT_EQ(flow.XonXoffOut, GetParam().xonOut);
  EXPECT_EQ(flow.XonXoffIn, GetParam().xonIn);
  EXPECT_EQ(flow.XonChar, GetParam().start);
  EXPECT_EQ(flow.XoffChar, GetParam().stop);
}

INSTANTIATE_TEST_SUITE_P(
    Line, ComPortFlow,
    ::testing::Values(
        FlowCase{"Hardware", [](TComPort& p) { p.SetFlowControlChoice(TFlowControl::fcHardware); },
                 true, false, false, 17, 19},
        FlowCase{"Software", [](TComPort& p) { p.SetFlowControlChoice(TFlowControl::fcSoftware); },
                 false, true, true, 17, 19},
        FlowCase{"NoneAfterSoftware",
                 [](TComPort& p) {
                   // Software flow is chosen first, so the next choice has to switch both XON/XOFF
                   // directions off again, not just leave them alone.
                   p.SetFlowControlChoice(TFlowControl::fcSoftware);
                   p.SetFlowControlChoice(TFlowControl::fcNone);
                 },
                 false, false, false, 17, 19},
        FlowCase{"SendingOnlyWithOwnCharacters",
                 [](TComPort& p) {
                   // A default TComFlowControl with only sending flow and its characters changed.
                   // XonXoffIn stays false, so only the output obeys XON/XOFF.
                   TComFlowControl flow;
                   flow.XonXoffOut = true;
                   flow.XonChar = 0x05;
                   flow.XoffChar = 0x06;
                   p.SetFlowControl(flow);
                 },
                 false, true, false, 0x05, 0x06},
        FlowCase{"CtsOnly",
                 [](TComPort& p) {
                   // Only CTS output flow is set; the XON/XOFF characters keep their defaults of
                   // 17 and 19.
                   TComFlowControl flow;
                   flow.OutCTSFlow = true;
                   p.SetFlowControl(flow);
                 },
                 true, false, false, 17, 19}),
    [](const auto& info) { return std::string(info.param.what); });

// change edits a default TComFlowControl into one that the line cannot carry out.
struct UnsupportedFlowCase {
  const char* what;
  std::function<void(TComFlowControl&)> change;
};

void PrintTo(const UnsupportedFlowCase& c, std::ostream* os) {
  *os << c.what;
}

class ComPortUnsupportedFlow : public ComPortLine,
                               public ::testing::WithParamInterface<UnsupportedFlowCase> {};

// These refusals carry EOPNOTSUPP, unlike the EINVAL of impossible frames, and the open port stays
// connected.
TEST_P(ComPortUnsupportedFlow, IsRefusedWithThePortLeftOpen) {
  port.Open();
  TComFlowControl flow;
  GetParam().change(flow);
  EXPECT_EQ(RaisedCode([&] { port.SetFlowControl(flow); }, "SetCommState function failed"),
            EOPNOTSUPP);
  EXPECT_TRUE(port.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Line, ComPortUnsupportedFlow,
    ::testing::Values(UnsupportedFlowCase{"DtrHandshake",
                                          [](TComFlowControl& f) {
                                            f.ControlDTR = serial::TDTRFlowControl::dtrHandshake;
                                          }},
                      UnsupportedFlowCase{"RtsToggle",
                                          [](TComFlowControl& f) {
                                            f.ControlRTS = serial::TRTSFlowControl::rtsToggle;
                                          }},
                      UnsupportedFlowCase{"DsrFlow",
                                          [](TComFlowControl& f) { f.OutDSRFlow = true; }}),
    [](const auto& info) { return std::string(info.param.what); });

// With no update in progress, each setter on an open port rewrites the line before it returns, so
// a reading right after it shows the new value.
TEST_F(ComPortLine, SettersOfAnOpenPortReconfigureTheLineAtOnce) {
  port.Open();
  port.SetBaudRate(TBaudRate::br57600);
  EXPECT_EQ(Line().speed, 57600u);
  port.SetParityBits(TParityBits::prOdd);
  EXPECT_NE(Slave().c_cflag & PARODD, 0u);  // a pseudo-terminal keeps only this trace of it
  port.SetStopBits(TStopBits::sbTwoStopBits);
  EXPECT_EQ(Line().stopBits, TStopBits::sbTwoStopBits);
  port.SetFlowControlChoice(TFlowControl::fcHardware);
  EXPECT_TRUE(Line().flow.OutCTSFlow);
}

// The line changed behind the component's back shows whether a setter reconfigured it.
class ComPortChangedBehind : public ComPortLine {
 protected:
  // The port is opened at 9600, and then the slave is moved to 4800 behind its back. A setter that
  // reconfigures brings 9600 back, and one that does not leaves 4800.
  void SetUp() override {
    ComPortLine::SetUp();
    port.SetBaudRate(TBaudRate::br9600);
    port.Open();
    termios changed = Slave();
    cfsetospeed(&changed, B4800);
    cfsetispeed(&changed, B4800);
    ASSERT_EQ(tcsetattr(pair.SlaveFd(), TCSANOW, &changed), 0);
  }
};

// Every value here equals the current one, so no reconfiguration happens and the line stays at
// 4800.
TEST_F(ComPortChangedBehind, AnEqualValueChangesNothing) {
  port.SetBaudRate(TBaudRate::br9600);
  port.SetDataBits(TDataBits::dbEight);
  port.SetDiscardNull(false);
  EXPECT_EQ(Line().speed, 4800u);
}

TEST_F(ComPortChangedBehind, TheFlowChoiceAlwaysReconfigures) {
  port.SetFlowControlChoice(TFlowControl::fcCustom);  // writes no field, still reconfigures
  // 9600 is back, so the line was rewritten although no field changed.
  EXPECT_EQ(Line().speed, 9600u);
}

// Two BeginUpdate calls nest. The first EndUpdate brings the count to one and applies nothing, so
// the line still shows the 1200 baud default, one stop bit and no XON/XOFF.
TEST_F(ComPortLine, WithinAnUpdateTheLineIsConfiguredOnceAtItsEnd) {
  port.Open();
  port.BeginUpdate();
  port.BeginUpdate();
  port.SetBaudRate(TBaudRate::br38400);
  port.SetStopBits(TStopBits::sbTwoStopBits);
  port.SetFlowControlChoice(TFlowControl::fcSoftware);
  port.EndUpdate();  // one still pending
  serial::LineSettings line = Line();
  EXPECT_EQ(line.speed, 1200u);
  EXPECT_EQ(line.stopBits, TStopBits::sbOneStopBit);
  EXPECT_FALSE(line.flow.XonXoffOut);

  // The count reaches zero and all three pending changes reach the line together.
  port.EndUpdate();
  line = Line();
  EXPECT_EQ(line.speed, 38400u);
  EXPECT_EQ(line.stopBits, TStopBits::sbTwoStopBits);
  EXPECT_TRUE(line.flow.XonXoffOut);
}

// Inside the update the refused 1.5 stop bits are only recorded. The EINVAL comes from EndUpdate,
// and the port stays open.
TEST_F(ComPortLine, ARefusedSettingWithinAnUpdateIsRaisedOnlyByItsEnd) {
  port.Open();
  port.BeginUpdate();
  port.SetStopBits(TStopBits::sbOne5StopBits);  // with 8 data bits: refused, but not yet
  EXPECT_EQ(RaisedCode([&] { port.EndUpdate(); }, "SetCommState function failed"), EINVAL);
  EXPECT_TRUE(port.Connected());
  // The count is back at zero and stays there: a surplus end configures nothing.
  EXPECT_NO_THROW(port.EndUpdate());
  // Outside an update the same refusal comes from the setter itself.
  port.SetStopBits(TStopBits::sbOneStopBit);
  // The stop bits were first set back to one, so this setter meets a valid line and raises the
  // refusal itself.
  EXPECT_EQ(RaisedCode([&] { port.SetStopBits(TStopBits::sbOne5StopBits); },
                       "SetCommState function failed"),
            EINVAL);
  EXPECT_TRUE(port.Connected());
}

// The slave is made canonical with echo before opening. Because an update is pending, Open
// connects without configuring, so ICANON survives until EndUpdate makes the line raw.
TEST_F(ComPortLine, AnUpdatePendingAtOpeningHoldsTheConfigurationBack) {
  termios cooked = Slave();
  cooked.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(pair.SlaveFd(), TCSANOW, &cooked), 0);
  port.BeginUpdate();
  port.Open();
  EXPECT_TRUE(port.Connected());
  EXPECT_NE(Slave().c_lflag & ICANON, 0u);
  port.EndUpdate();
  EXPECT_EQ(Slave().c_lflag & ICANON, 0u);
}

// The event log shows only BeforeOpen: the refusal at line configuration ends the opening before
// AfterOpen.
TEST_F(ComPortLine, OneAndAHalfStopBitsWithEightDataBitsFailTheOpening) {
  testsupport::EventLog log(port);
  port.SetStopBits(TStopBits::sbOne5StopBits);
  EXPECT_EQ(RaisedCode([&] { port.Open(); }, "SetCommState function failed"), EINVAL);
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(log.events, QStringList({"BeforeOpen"}));
}

// After the refused Open, a second TComPort opens the same slave path, which shows the failed
// opening released the device.
TEST_F(ComPortLine, AnOpeningRefusedAtTheLineLetsTheDeviceGo) {
  port.SetStopBits(TStopBits::sbOne5StopBits);
  EXPECT_THROW(port.Open(), EComPort);
  // With a frame the line can have, another component gets the port.
  TComPort other;
  other.SetPort(pair.SlavePath());
  EXPECT_NO_THROW(other.Open());
}

}  // namespace
