// The Windows units of the serial port: the driver's settings built from the line's, the
// system's error texts, the port list from the registry, and TComPort over real COM ports:
// PEXILO_TEST_ECHO_PORT (the other end sends back every byte) and PEXILO_TEST_HANGUP_PORT (the
// other end hangs up after the first byte); and a network port through Winsock to a server the
// test holds. Under Wine these are pseudo-terminals, and where
// Wine's ports differ from Windows' the test says so where it meets the difference.
// Winsock 2 comes before every other Windows header.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/ComPort.h"
#include "serial/CommState_win.h"
#include "serial/PortList.h"
#include "serial/SystemErrors.h"
#include "serial/SystemPorts.h"

namespace {

using serial::EComPort;
using serial::ErrorKind;
using serial::LineSettings;
using serial::TBaudRate;
using serial::TComPort;
using serial::TDataBits;
using serial::TDTRFlowControl;
using serial::TFlowControl;
using serial::TParityBits;
using serial::TRTSFlowControl;
using serial::TStopBits;

// Wine's ntdll exports wine_get_version and Windows' ntdll does not, so finding that export is how
// every test below picks which port behaviour to expect.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Runs the event loop until a condition holds, sleeping between events. The port's event
// handlers call Wake, and the condition is looked at then; a guard ends the wait.
class Events {
 public:
  // Whether done() held within timeoutMs.
  bool RunUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    // When the condition already holds, no loop is started at all, so bytes that came in before
    // the call don't cost the whole timeout.
    if (done())
      return true;
    QEventLoop loop;
    // The guard ends the loop after timeoutMs even if done never comes to hold; the result is then
    // whatever done() says at the end.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The lambda holds loop and done by reference, so it may only run while this call is on the
    // stack; each Wake checks the condition and quits the loop once it holds.
    wake_ = [&] {
      if (done())
        loop.quit();
    };
    guard.start(timeoutMs);
    // Blocks here while Qt delivers the port's events; their handlers call Wake, which is the only
    // way the loop ends early.
    loop.exec();
    // Cleared before the references it holds go out of scope; a Wake after this, from a late
    // event, then does nothing.
    wake_ = nullptr;
    // Asked again rather than trusted from how the loop ended, so a condition that came to hold
    // just as the guard fired still counts.
    return done();
  }
  // Handlers call this whether or not a wait is running; outside RunUntil it does nothing.
  void Wake() {
    if (wake_)
      wake_();
  }

 private:
  std::function<void()> wake_;
};

// Lets whatever is due be delivered for ms milliseconds.
void RunEventsFor(int ms) {
  // A loop of its own that only a single-shot timer ends, used after a wait to let any late or
  // repeated event arrive before the test counts them.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The name of a COM port the test runner provides, or nothing.
std::optional<QString> TestPort(const char* variable) {
  // An unset variable and an empty one both read as empty here, and both make the calling test
  // skip.
  const QString name = qEnvironmentVariable(variable);
  if (name.isEmpty())
    return std::nullopt;
  return name;
}

// The exception f raises, if it raises EComPort.
std::optional<EComPort> Raised(const std::function<void()>& f) {
  // Only EComPort is caught; any other exception leaves this function and fails the test as usual,
  // and a call that returns normally gives nothing.
  try {
    f();
  } catch (const EComPort& error) {
    return error;
  }
  return std::nullopt;
}

// ---- The driver's settings -------------------------------------------------------------

// The fields of a device control block that the line decides, as a row of the table.
struct CommFields {
  // The defaults are what CommStateFor must give for an untouched LineSettings: 9600 baud, 8 data
  // bits, no parity, one stop bit, DTR on, RTS off, and XON and XOFF characters 17 and 19.
  DWORD baudRate = 9600;
  BYTE byteSize = 8;
  BYTE parity = NOPARITY;
  BYTE stopBits = ONESTOPBIT;
  // DWORD, like the DCB's bit fields, so EXPECT_EQ compares them without a sign or width mismatch.
  DWORD fParity = 0, fErrorChar = 0;
  DWORD fOutxCtsFlow = 0, fOutxDsrFlow = 0, fDsrSensitivity = 0, fTXContinueOnXoff = 0;
  DWORD fDtrControl = DTR_CONTROL_ENABLE, fRtsControl = RTS_CONTROL_DISABLE;
  DWORD fOutX = 0, fInX = 0;
  char xonChar = 17, xoffChar = 19;
};

// A row of the table: what names it in gtest's output, set changes a default line, and expect
// makes the matching changes to the default CommFields.
struct CommStateCase {
  const char* what;
  std::function<void(LineSettings&)> set;
  std::function<void(CommFields&)> expect;  // the changes from the fields of the defaults
};

// Lets gtest print a failing row by its name instead of the bytes of the struct.
void PrintTo(const CommStateCase& c, std::ostream* os) {
  *os << c.what;
}

// Every field of state: those of the line as the row expects them, the rest always the same.
void ExpectCommState(const DCB& state, const CommFields& want) {
  // The length field must equal sizeof(DCB) for SetCommState to take the block, so CommStateFor
  // has to fill it in itself.
  EXPECT_EQ(state.DCBlength, sizeof(DCB));
  EXPECT_EQ(state.BaudRate, want.baudRate);
  // Binary mode is on whatever the line says; no row of the table changes it.
  EXPECT_EQ(state.fBinary, 1u);
  EXPECT_EQ(state.fParity, want.fParity);
  EXPECT_EQ(state.fOutxCtsFlow, want.fOutxCtsFlow);
  EXPECT_EQ(state.fOutxDsrFlow, want.fOutxDsrFlow);
  EXPECT_EQ(state.fDtrControl, want.fDtrControl);
  EXPECT_EQ(state.fDsrSensitivity, want.fDsrSensitivity);
  EXPECT_EQ(state.fTXContinueOnXoff, want.fTXContinueOnXoff);
  EXPECT_EQ(state.fOutX, want.fOutX);
  EXPECT_EQ(state.fInX, want.fInX);
  EXPECT_EQ(state.fErrorChar, want.fErrorChar);
  EXPECT_EQ(state.fNull, 0u) << "TComPort drops zero bytes itself";
  EXPECT_EQ(state.fRtsControl, want.fRtsControl);
  EXPECT_EQ(state.fAbortOnError, 0u);
  EXPECT_EQ(state.XonLim, 256);  // a quarter of the 1024-byte receive queue
  EXPECT_EQ(state.XoffLim, 256);
  EXPECT_EQ(state.ByteSize, want.byteSize);
  EXPECT_EQ(state.Parity, want.parity);
  EXPECT_EQ(state.StopBits, want.stopBits);
  EXPECT_EQ(state.XonChar, want.xonChar);
  EXPECT_EQ(state.XoffChar, want.xoffChar);
  // ErrorChar stays 0, so a row that sets fErrorChar replaces bytes with a parity error by a zero
  // byte.
  EXPECT_EQ(state.ErrorChar, 0);
  EXPECT_EQ(state.EofChar, 0);
  EXPECT_EQ(state.EvtChar, 0);
}

class CommStateTable : public ::testing::TestWithParam<CommStateCase> {};

// A row names only what differs from the defaults; every field it leaves alone must still hold its
// default, so a setting that leaks into a second field fails here.
TEST_P(CommStateTable, SetsEveryFieldOfTheDeviceControlBlock) {
  LineSettings line;
  GetParam().set(line);
  CommFields want;
  GetParam().expect(want);
  ExpectCommState(serial::com::CommStateFor(line), want);
}

// The name generator below uses what as the test's name, so each what must be unique and made only
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommStateTable,
    ::testing::Values(
        CommStateCase{"Defaults", [](LineSettings&) {}, [](CommFields&) {}},
        CommStateCase{"CustomSpeed", [](LineSettings& l) { l.speed = 31250; },
                      [](CommFields& f) { f.baudRate = 31250; }},
        CommStateCase{"FiveDataBits", [](LineSettings& l) { l.dataBits = TDataBits::dbFive; },
                      [](CommFields& f) { f.byteSize = 5; }},
        CommStateCase{"SixDataBits", [](LineSettings& l) { l.dataBits = TDataBits::dbSix; },
                      [](CommFields& f) { f.byteSize = 6; }},
        CommStateCase{"SevenDataBits", [](LineSettings& l) { l.dataBits = TDataBits::dbSeven; },
                      [](CommFields& f) { f.byteSize = 7; }},
        CommStateCase{"OddParity", [](LineSettings& l) { l.parity = TParityBits::prOdd; },
                      [](CommFields& f) { f.parity = ODDPARITY; }},
        CommStateCase{"EvenParity", [](LineSettings& l) { l.parity = TParityBits::prEven; },
                      [](CommFields& f) { f.parity = EVENPARITY; }},
        CommStateCase{"MarkParity", [](LineSettings& l) { l.parity = TParityBits::prMark; },
                      [](CommFields& f) { f.parity = MARKPARITY; }},
        CommStateCase{"SpaceParity", [](LineSettings& l) { l.parity = TParityBits::prSpace; },
                      [](CommFields& f) { f.parity = SPACEPARITY; }},
        CommStateCase{"OneAndAHalfStopBits",
                      [](LineSettings& l) {
                        // The row pairs 1.5 stop bits with 5 data bits; CommStateFor itself takes
                        // any pairing, as the frame loop in EverySpeedAndFrame shows.
                        l.dataBits = TDataBits::dbFive;
                        l.stopBits = TStopBits::sbOne5StopBits;
                      },
                      [](CommFields& f) {
                        f.byteSize = 5;
                        f.stopBits = ONE5STOPBITS;
                      }},
        CommStateCase{"TwoStopBits", [](LineSettings& l) { l.stopBits = TStopBits::sbTwoStopBits; },
                      [](CommFields& f) { f.stopBits = TWOSTOPBITS; }},
        CommStateCase{"ParityChecked",
                      [](LineSettings& l) {
                        // Checking parity only sets fParity; which parity the line uses comes from
                        // the separate parity choice.
                        l.parity = TParityBits::prEven;
                        l.parityCheck = true;
                      },
                      [](CommFields& f) {
                        f.parity = EVENPARITY;
                        f.fParity = 1;
                      }},
        CommStateCase{"ParityCheckedAndReplaced",
                      [](LineSettings& l) {
                        l.parity = TParityBits::prOdd;
                        // Replacing adds fErrorChar on top of the check, with ErrorChar held at 0
                        // by ExpectCommState.
                        l.parityCheck = l.parityReplace = true;
                      },
                      [](CommFields& f) {
                        f.parity = ODDPARITY;
                        f.fParity = f.fErrorChar = 1;
                      }},
        CommStateCase{"HardwareFlow",
                      [](LineSettings& l) { l.flow.SetChoice(TFlowControl::fcHardware); },
                      [](CommFields& f) {
                        // Hardware flow is RTS handshaking on receive and watching CTS on send;
                        // DTR stays enabled and the DSR fields stay off.
                        f.fRtsControl = RTS_CONTROL_HANDSHAKE;
                        f.fOutxCtsFlow = 1;
                      }},
        CommStateCase{"SoftwareFlow",
                      [](LineSettings& l) { l.flow.SetChoice(TFlowControl::fcSoftware); },
                      [](CommFields& f) { f.fOutX = f.fInX = 1; }},
        CommStateCase{"NoFlow", [](LineSettings& l) { l.flow.SetChoice(TFlowControl::fcNone); },
                      [](CommFields&) {}},
        CommStateCase{"XonXoffOutOnlyWithOwnCharacters",
                      [](LineSettings& l) {
                        // Setting XonXoffOut directly, without SetChoice, gives flow control on
                        // sending only, and the line's own characters replace 17 and 19.
                        l.flow.XonXoffOut = true;
                        l.flow.XonChar = 'Q';
                        l.flow.XoffChar = 'S';
                      },
                      [](CommFields& f) {
                        f.fOutX = 1;
                        f.xonChar = 'Q';
                        f.xoffChar = 'S';
                      }},
        CommStateCase{"DtrOff",
                      [](LineSettings& l) { l.flow.ControlDTR = TDTRFlowControl::dtrDisable; },
                      [](CommFields& f) { f.fDtrControl = DTR_CONTROL_DISABLE; }},
        CommStateCase{"DtrDsrHandshake",
                      [](LineSettings& l) {
                        // All three DTR and DSR settings are made together; each lands in its own
                        // field of the block.
                        l.flow.ControlDTR = TDTRFlowControl::dtrHandshake;
                        l.flow.OutDSRFlow = true;
                        l.flow.DSRSensitivity = true;
                      },
                      [](CommFields& f) {
                        f.fDtrControl = DTR_CONTROL_HANDSHAKE;
                        f.fOutxDsrFlow = f.fDsrSensitivity = 1;
                      }},
        CommStateCase{"RtsOn",
                      [](LineSettings& l) { l.flow.ControlRTS = TRTSFlowControl::rtsEnable; },
                      [](CommFields& f) { f.fRtsControl = RTS_CONTROL_ENABLE; }},
        CommStateCase{"RtsWhileSending",
                      [](LineSettings& l) { l.flow.ControlRTS = TRTSFlowControl::rtsToggle; },
                      [](CommFields& f) { f.fRtsControl = RTS_CONTROL_TOGGLE; }},
        CommStateCase{"SendingGoesOnAfterXoff",
                      [](LineSettings& l) {
                        // TxContinueOnXoff is paired here with XON/XOFF on receiving, the
                        // direction whose XOFF it lets sending go on after.
                        l.flow.XonXoffIn = true;
                        l.flow.TxContinueOnXoff = true;
                      },
                      [](CommFields& f) { f.fInX = f.fTXContinueOnXoff = 1; }}),
    [](const auto& info) { return std::string(info.param.what); });

// Every speed of the table and every frame: the speed as it is, data bits, parity and stop
// bits each in their own field.
TEST(CommState, EverySpeedAndFrame) {
  // Indices start at 1 and stop before the count of BaudRateTexts; each is cast to TBaudRate,
  // turned into its number by BaudRateNumber, and must reach the block unchanged.
  for (int rate = 1; rate < serial::BaudRateTexts().size(); ++rate) {
    LineSettings line;
    line.speed = static_cast<unsigned>(serial::BaudRateNumber(static_cast<TBaudRate>(rate)));
    SCOPED_TRACE(line.speed);
    CommFields want;
    want.baudRate = line.speed;
    ExpectCommState(serial::com::CommStateFor(line), want);
  }
  const BYTE parities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
  const BYTE stops[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
  // The casts take the enums' order as five to eight data bits, none, odd, even, mark, space
  // parity, and one, one and a half, two stop bits: 4 × 5 × 3 = 60 frames, each checked with every
  // other field at its default.
  for (int bits = 0; bits < 4; ++bits)
    for (int parity = 0; parity < 5; ++parity)
      for (int stop = 0; stop < 3; ++stop) {
        LineSettings line;
        line.dataBits = static_cast<TDataBits>(bits);
        line.parity = static_cast<TParityBits>(parity);
        line.stopBits = static_cast<TStopBits>(stop);
        SCOPED_TRACE(testing::Message()
                     << bits + 5 << " bits, parity " << parity << ", stop " << stop);
        CommFields want;
        want.byteSize = static_cast<BYTE>(bits + 5);
        want.parity = parities[parity];
        want.stopBits = stops[stop];
        ExpectCommState(serial::com::CommStateFor(line), want);
      }
}

TEST(CommState, TimeOutsWaitForTheFirstByteAndWriteAsTheComponentSays) {
  // An interval above 0 and below MAXDWORD with both read totals at 0 makes a read wait for its
  // first byte and then return once a gap between bytes passes kReadGapMs.
  const COMMTIMEOUTS timeouts = serial::com::CommTimeouts();
  EXPECT_EQ(timeouts.ReadIntervalTimeout, serial::com::kReadGapMs);
  EXPECT_GT(timeouts.ReadIntervalTimeout, 0u);
  EXPECT_LT(timeouts.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
  // A write may take 100 ms a byte plus 1000 ms: 10 bytes get 100 × 10 + 1000 = 2000 ms.
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 100u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 1000u);
}

// ---- Error codes -------------------------------------------------------------------------

struct ErrorCase {
  int code;
  ErrorKind kind;
};

TEST(SystemErrors, EachCodeHasItsKindAndTheSystemsTextWithoutTheEnd) {
  // System and Winsock codes share one table because PortErrorOf takes both; ERROR_INVALID_HANDLE
  // stands for a code outside every group, which must come out as Other.
  const ErrorCase cases[] = {
      {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},
      {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
      {ERROR_ACCESS_DENIED, ErrorKind::Busy},
      {ERROR_SHARING_VIOLATION, ErrorKind::Busy},
      {ERROR_INVALID_PARAMETER, ErrorKind::UnsupportedSetting},
      {ERROR_GEN_FAILURE, ErrorKind::LineLost},
      {ERROR_NOT_READY, ErrorKind::LineLost},
      {ERROR_DEVICE_REMOVED, ErrorKind::LineLost},
      {ERROR_OPERATION_ABORTED, ErrorKind::LineLost},
      {ERROR_BROKEN_PIPE, ErrorKind::LineLost},
      {WSAECONNRESET, ErrorKind::LineLost},
      {WSAECONNREFUSED, ErrorKind::NotFound},
      {ERROR_TIMEOUT, ErrorKind::TimedOut},
      {WSAETIMEDOUT, ErrorKind::TimedOut},
      {ERROR_INVALID_HANDLE, ErrorKind::Other},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.code);
    const serial::PortError error = serial::PortErrorOf(c.code);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_FALSE(error.text.isEmpty());
    // System message texts commonly end with a period and a line end; none of those characters,
    // nor a trailing space, may be left on the text.
    EXPECT_FALSE(error.text.endsWith('.') || error.text.endsWith('\n') ||
                 error.text.endsWith('\r') || error.text.endsWith(' '))
        << error.text.toStdString();
  }
}

TEST(SystemErrors, TheTextsOfAMissingAndAHeldPortAreTheSystems) {
  // The English system's texts; another language's system has its own.
  if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_ENGLISH)
    GTEST_SKIP() << "the system's texts are not English";
  // Wine words its messages its own way.
  const bool wine = UnderWine();
  // The texts are compared whole, so any change in how PortErrorOf trims them shows here.
  EXPECT_EQ(serial::PortErrorOf(ERROR_FILE_NOT_FOUND).text,
            wine ? "File not found" : "The system cannot find the file specified");
  EXPECT_EQ(serial::PortErrorOf(ERROR_ACCESS_DENIED).text,
            wine ? "Access denied" : "Access is denied");
}

// ---- The port list -----------------------------------------------------------------------

// A key of the test's own under HKEY_CURRENT_USER, made with values and removed again.
class RegistryPortList : public ::testing::Test {
 protected:
  // Deleting the parent removes the test's key with it; root names the same key in the
  // hive-and-path form SystemSerialPorts takes.
  static constexpr const wchar_t* kParent = L"Software\\PexiloTest";
  static constexpr const wchar_t* kKey = L"Software\\PexiloTest\\SERIALCOMM";
  const QString root = "HKEY_CURRENT_USER\\Software\\PexiloTest\\SERIALCOMM";

  void SetUp() override {
    // Cleared before creating, so values left by an earlier run that stopped midway can't join the
    // list.
    RegDeleteTreeW(HKEY_CURRENT_USER, kParent);
    // The test's handle only sets values; the code under test opens the key again by its path.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_)
      RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, kParent);
  }
  void AddText(const wchar_t* name, const wchar_t* data) {
    // The size counts the terminating null: "COM2" is 5 wide characters, 10 bytes.
    const DWORD size = static_cast<DWORD>((wcslen(data) + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }

  // Stays null when SetUp's creation fails, which is why TearDown checks it before closing.
  HKEY key_ = nullptr;
};

TEST_F(RegistryPortList, TheDataOfEveryValueSortedIgnoringCase) {
  // Value names are device paths and the data is the port name, as the system's own key holds
  // them.
  AddText(L"\\Device\\Serial1", L"COM2");
  AddText(L"\\Device\\VCP0", L"COM10");
  AddText(L"\\Device\\USBSER000", L"com3");
  AddText(L"\\Device\\Serial0", L"COM1");
  // A value whose type is not text is passed over by the list.
  const DWORD number = 7;  // not text: names no port
  ASSERT_EQ(RegSetValueExW(key_, L"Other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof number),
            ERROR_SUCCESS);

  // Sorted by character and not by number, so COM10 comes before COM2; com3 keeps the case it was
  // written in.
  const QStringList expected = {"COM1", "COM10", "COM2", "com3"};
  EXPECT_EQ(serial::SystemSerialPorts(root), expected);
  // The short hive name HKCU reaches the same key as the full one.
  EXPECT_EQ(serial::SystemSerialPorts("HKCU\\Software\\PexiloTest\\SERIALCOMM"), expected);
  // SystemPortNames promises no order, so the test sorts it the same way before comparing.
  QStringList unsorted = serial::SystemPortNames(root);
  unsorted.sort(Qt::CaseInsensitive);
  EXPECT_EQ(unsorted, expected);

  // What the registry tells of the hardware: the driver's device without its number.
  EXPECT_EQ(serial::SystemPortHardware(root, "COM10").driver, "VCP");
  EXPECT_EQ(serial::SystemPortHardware(root, "COM3").driver, "USBSER");
  EXPECT_EQ(serial::SystemPortHardware(root, "COM1").driver, "Serial");
  // A port the key doesn't list, and USB details the key doesn't hold, both come back empty.
  EXPECT_TRUE(serial::SystemPortHardware(root, "COM9").driver.isEmpty());
  EXPECT_TRUE(serial::SystemPortHardware(root, "COM10").usbId.isEmpty());
  EXPECT_TRUE(serial::StablePortNames(QString(), expected).isEmpty());
}

TEST_F(RegistryPortList, AKeyThatCannotBeOpenedListsNoPort) {
  EXPECT_TRUE(serial::SystemSerialPorts(root).isEmpty());  // there, without values
  // A missing key and an unknown hive name both give an empty list rather than an exception.
  EXPECT_TRUE(serial::SystemSerialPorts("HKCU\\Software\\PexiloTest\\Missing").isEmpty());
  EXPECT_TRUE(
      serial::SystemSerialPorts("HKEY_NOWHERE\\Software\\PexiloTest\\SERIALCOMM").isEmpty());
}

TEST(MachinePortList, NamesTheTestPorts) {
  const std::optional<QString> echo = TestPort("PEXILO_TEST_ECHO_PORT");
  if (!echo)
    GTEST_SKIP() << "PEXILO_TEST_ECHO_PORT is not set";
  // Called with no root, SystemSerialPorts reads the machine's own list, which must name the port
  // the runner gave.
  EXPECT_TRUE(serial::SystemSerialPorts().contains(*echo))
      << serial::SystemSerialPorts().join(' ').toStdString();
}

// ---- TComPort over a COM port ------------------------------------------------------------

class EchoPort : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<QString> name = TestPort("PEXILO_TEST_ECHO_PORT");
    // A skip in SetUp skips the test body, but TearDown still runs and calls Close on a port that
    // was never opened.
    if (!name)
      GTEST_SKIP() << "PEXILO_TEST_ECHO_PORT is not set";
    port.SetPort(*name);
    port.SetBaudRate(TBaudRate::br9600);
    // The handler reads exactly the count the event offers, appends it, counts the event and wakes
    // any waiting RunUntil.
    port.OnRxChar = [this](int count) {
      QString text;
      port.ReadStr(text, count);
      received += text;
      ++rxEvents;
      events.Wake();
    };
  }
  void TearDown() override { port.Close(); }

  TComPort port;
  Events events;
  QString received;
  int rxEvents = 0;
};

QString AllByteValues() {
  QString text;
  // QChar values 0 to 255 stand for one byte each on the line, zero included, which the port must
  // not drop.
  for (int value = 0; value < 256; ++value)
    text += QChar(value);
  return text;
}

TEST_F(EchoPort, EveryByteValueComesBackThroughTheReceiveEvents) {
  ASSERT_NO_THROW(port.Open());
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(port.InputCount(), 0);
  const QString all = AllByteValues();
  // WriteStr reports the bytes written: 256, one for each character.
  EXPECT_EQ(port.WriteStr(all), 256);
  ASSERT_TRUE(events.RunUntil([&] { return received.size() >= all.size(); }))
      << received.size() << " bytes came back";
  EXPECT_EQ(received, all);
  // The 256 bytes may come back in one event or in several; the test only needs one.
  EXPECT_GE(rxEvents, 1);
}

TEST_F(EchoPort, CloseDropsWhatWasReceivedAndNotRead) {
  // This handler reads nothing, so the echoed bytes stay queued and InputCount shows them.
  port.OnRxChar = [this](int) { events.Wake(); };  // takes nothing
  ASSERT_NO_THROW(port.Open());
  port.WriteStr("stale");
  // Waits until all five bytes of "stale" are queued before closing.
  ASSERT_TRUE(events.RunUntil([&] { return port.InputCount() == 5; }));
  port.Close();
  EXPECT_EQ(port.InputCount(), 0);

  port.OnRxChar = [this](int count) {
    QString text;
    port.ReadStr(text, count);
    received += text;
    events.Wake();
  };
  ASSERT_NO_THROW(port.Open());
  // 300 ms with the port open and no writes: any byte of "stale" still in the driver would arrive
  // in this time.
  RunEventsFor(300);
  EXPECT_EQ(received, "") << "nothing of the last opening arrives";
  port.WriteStr("new");
  ASSERT_TRUE(events.RunUntil([&] { return received.size() >= 3; }));
  EXPECT_EQ(received, "new");
}

// More than the transport's receive buffer holds, in parts: the bytes come back whole and in
// order however the buffer wraps.
TEST_F(EchoPort, ManyBytesComeBackInOrder) {
  // A write takes its time on the line: 240,000 bytes at 921,600 bit/s are 2.6 s.
  port.SetBaudRate(TBaudRate::br921600);
  ASSERT_NO_THROW(port.Open());
  QString sent;
  // Each part is 20,000 bytes of (i × 7 + part) % 256, so part 1 starts 1, 8, 15; a part lost,
  // repeated or out of place breaks the match.
  for (int part = 0; part < 12; ++part) {
    QString text;
    for (int i = 0; i < 20000; ++i)
      text += QChar((i * 7 + part) % 256);
    sent += text;
    ASSERT_EQ(port.WriteStr(text), text.size());
    // Each part must come back whole before the next is written, within the default 10 s.
    ASSERT_TRUE(events.RunUntil([&] { return received.size() >= sent.size(); }))
        << "part " << part << ": " << received.size() << " of " << sent.size();
  }
  // Compared inside EXPECT_TRUE, so a mismatch prints no dump of the two 240,000-character
  // strings.
  EXPECT_TRUE(received == sent);
}

// The handler may close the port, or destroy it, while the transport is raising the event.
TEST_F(EchoPort, TheReceiveEventMayCloseOrDestroyThePort) {
  // Closes the port from inside its own receive event; the wait ends on Connected going false.
  port.OnRxChar = [this](int) {
    port.Close();
    events.Wake();
  };
  ASSERT_NO_THROW(port.Open());
  port.WriteStr("x");
  ASSERT_TRUE(events.RunUntil([&] { return !port.Connected(); }));

  // Held by a unique_ptr so the handler can destroy the whole TComPort, handler included, while
  // its event is being raised.
  auto owned = std::make_unique<TComPort>();
  owned->SetPort(port.Port());
  owned->OnRxChar = [&](int) {
    owned.reset();
    events.Wake();
  };
  ASSERT_NO_THROW(owned->Open());
  owned->WriteStr("y");
  // The wait ends when the pointer is null, which only the handler's reset makes it.
  EXPECT_TRUE(events.RunUntil([&] { return owned == nullptr; }));
  RunEventsFor(100);  // nothing of the destroyed port's transport is left to run

  port.OnRxChar = [this](int count) {
    QString text;
    port.ReadStr(text, count);
    received += text;
    events.Wake();
  };
  // The same device opens again on the fixture's port, so both earlier openings let go of it.
  ASSERT_NO_THROW(port.Open());
  port.WriteStr("again");
  ASSERT_TRUE(events.RunUntil([&] { return received.size() >= 5; }));
  EXPECT_EQ(received, "again");
}

TEST_F(EchoPort, EverySpeedOfTheTableCarriesBytes) {
  ASSERT_NO_THROW(port.Open());
  // The speed is changed while the port is open; received is cleared each round so "ok" must come
  // back at every speed.
  for (int rate = 1; rate < serial::BaudRateTexts().size(); ++rate) {
    const auto value = static_cast<TBaudRate>(rate);
    SCOPED_TRACE(serial::BaudRateToStr(value).toStdString());
    ASSERT_NO_THROW(port.SetBaudRate(value));
    received.clear();
    port.WriteStr("ok");
    ASSERT_TRUE(events.RunUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received, "ok");
  }
}

// Speeds with a constant of their own on Linux: the only ones Wine's ports carry.
bool LinuxHasSpeed(DWORD speed) {
  const DWORD speeds[] = {110,    300,     600,     1200,    2400,   4800,   9600,
                          19200,  38400,   57600,   115200,  230400, 460800, 500000,
                          921600, 1000000, 1500000, 2000000, 3000000};
  // A linear search of 19 values, enough for one call per speed of the table.
  return std::find(std::begin(speeds), std::end(speeds), speed) != std::end(speeds);
}

// The driver keeps the line as set; read back with a handle of the test's own.
TEST_F(EchoPort, TheDriverKeepsTheLineAsSet) {
  const std::wstring path = (QStringLiteral("\\\\.\\") + port.Port()).toStdWString();
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  DCB got{};
  // Set once; GetCommState fills in the rest of got each time.
  got.DCBlength = sizeof got;
  for (int rate = 1; rate < serial::BaudRateTexts().size(); ++rate) {
    LineSettings line;
    line.speed = static_cast<unsigned>(serial::BaudRateNumber(static_cast<TBaudRate>(rate)));
    SCOPED_TRACE(line.speed);
    DCB set = serial::com::CommStateFor(line);
    // The block CommStateFor builds is handed straight to the driver, without TComPort in between.
    ASSERT_TRUE(SetCommState(handle, &set)) << GetLastError();
    ASSERT_TRUE(GetCommState(handle, &got));
    // Wine's ports take the other speeds (250000, 14400, ...) and run at 38400.
    if (UnderWine() && !LinuxHasSpeed(line.speed))
      EXPECT_EQ(got.BaudRate, 38400u);
    else
      EXPECT_EQ(got.BaudRate, line.speed);
  }

  // The speed loop leaves the line at 8 data bits, so this asks for 7 after 8.
  LineSettings seven;
  seven.dataBits = TDataBits::dbSeven;
  DCB set = serial::com::CommStateFor(seven);
  const bool taken = SetCommState(handle, &set);
  // Read right after the failed call, before GetCommState can change the thread's last error.
  const DWORD error = taken ? 0 : GetLastError();
  ASSERT_TRUE(GetCommState(handle, &got));
  if (UnderWine()) {
    // A pseudo-terminal under Wine has 8 data bits whatever it is asked: Wine refuses 7 after
    // a line of 8 (error 87) and shows 8 where it takes them.
    EXPECT_TRUE(taken || error == ERROR_INVALID_PARAMETER) << error;
    EXPECT_EQ(got.ByteSize, 8);
  } else {
    EXPECT_TRUE(taken) << error;
    EXPECT_EQ(got.ByteSize, 7);
  }
  CloseHandle(handle);
}

TEST_F(EchoPort, ASecondOpeningIsRefusedAsHeldByAnotherProgram) {
  ASSERT_NO_THROW(port.Open());
  // A second TComPort on the device the fixture already holds; Windows must refuse it with error
  // 5, which PortErrorOf files as Busy.
  TComPort second;
  second.SetPort(port.Port());
  const std::optional<EComPort> error = Raised([&] { second.Open(); });
  if (!error && UnderWine()) {
    // Wine gave the second opening the device, so it is closed before skipping.
    second.Close();
    GTEST_SKIP() << "Wine opens a COM port a second time; Windows refuses it (error 5)";
  }
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Unable to open com port (Error: 5)");
  EXPECT_EQ(error->Kind(), ErrorKind::Busy);
  EXPECT_FALSE(second.Connected());
}

TEST(ComPort, AMissingPortCannotBeOpened) {
  TComPort port;
  // COM250 is taken to be absent, which gives error 2, filed as NotFound.
  port.SetPort("COM250");
  QStringList events;
  port.OnAfterOpen = [&] { events << "AfterOpen"; };
  const std::optional<EComPort> error = Raised([&] { port.Open(); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Unable to open com port (Error: 2)");
  EXPECT_EQ(error->Code(), 2);
  EXPECT_EQ(error->Kind(), ErrorKind::NotFound);
  EXPECT_FALSE(port.Connected());
  // A failed opening raises no OnAfterOpen.
  EXPECT_TRUE(events.isEmpty());
}

TEST(ComPort, ALineThatHangsUpIsReportedOnce) {
  const std::optional<QString> name = TestPort("PEXILO_TEST_HANGUP_PORT");
  if (!name)
    GTEST_SKIP() << "PEXILO_TEST_HANGUP_PORT is not set";
  TComPort port;
  port.SetPort(*name);
  port.SetBaudRate(TBaudRate::br9600);
  std::vector<EComPort> lost;
  QStringList events;
  port.OnAfterClose = [&] { events << "AfterClose"; };
  Events loop;
  port.OnLineLost = [&](const EComPort& why) {
    events << "LineLost";
    lost.push_back(why);
    loop.Wake();
  };
  ASSERT_NO_THROW(port.Open());
  port.WriteStr("x");
  // The other end hangs up after the first byte, so writing one byte starts the hang-up.
  ASSERT_TRUE(loop.RunUntil([&] { return !lost.empty(); }));
  // Another 300 ms with the loop running, so a second report of the same hang-up would be counted.
  RunEventsFor(300);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].Kind(), ErrorKind::LineLost) << lost[0].what();
  EXPECT_TRUE(QString::fromUtf8(lost[0].what()).startsWith("Port closed: the line hung up"))
      << lost[0].what();
  // OnAfterClose comes before OnLineLost: by the time the loss is reported the port is already
  // closed.
  EXPECT_EQ(events, QStringList({"AfterClose", "LineLost"}));
  EXPECT_FALSE(port.Connected());
}

// ---- A network port ----------------------------------------------------------------------

// A TCP server on the loopback address that takes one connection, as the device's side.
class LoopbackServer {
 public:
  LoopbackServer() {
    WSADATA data;
    // Startup's success is kept so the destructor balances it with WSACleanup only when it
    // counted.
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed address leaves the port number 0, so bind takes any free port and getsockname
    // reads back which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // port_ stays 0 when any of the three steps fails; each test checks it before going on.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(listener_, 1) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~LoopbackServer() {
    // The peer is closed before the listener, then Winsock is released.
    Hangup();
    closesocket(listener_);
    if (started_)
      WSACleanup();
  }
  // Not copyable, since a copy would close the same sockets a second time.
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  // The connection made to the server; false when none came within 5 s.
  bool Accept() {
    // The listener polls readable once a connection is waiting, so accept then doesn't block.
    if (!WaitFor(listener_))
      return false;
    peer_ = accept(listener_, nullptr, nullptr);
    return peer_ != INVALID_SOCKET;
  }
  bool Send(const QByteArray& bytes) {
    // A send that writes fewer bytes than given counts as a failure.
    return send(peer_, bytes.constData(), static_cast<int>(bytes.size()), 0) == bytes.size();
  }
  // What arrives until count bytes have, at most 5 s.
  QByteArray Receive(qsizetype count) {
    QByteArray got;
    char chunk[4096];
    // Each wait lasts at most 5 s; the loop stops on a closed peer or an error, and may return
    // more than count when a chunk holds more.
    while (got.size() < count && WaitFor(peer_)) {
      const int n = recv(peer_, chunk, sizeof chunk, 0);
      if (n <= 0)
        break;
      got.append(chunk, n);
    }
    return got;
  }
  void Hangup() {
    // Closing an already closed peer is skipped, so the destructor can call this after a test did.
    if (peer_ != INVALID_SOCKET)
      closesocket(peer_);
    peer_ = INVALID_SOCKET;
  }

 private:
  static bool WaitFor(SOCKET socket) {
    // POLLRDNORM covers data, a waiting connection and a closed peer alike.
    WSAPOLLFD state{socket, POLLRDNORM, 0};
    return WSAPoll(&state, 1, 5000) > 0;
  }

  bool started_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST(NetworkPort, BytesGoBothWaysAndTheServersCloseIsTheLinesEnd) {
  LoopbackServer server;
  ASSERT_NE(server.Port(), 0) << WSAGetLastError();
  TComPort port;
  port.SetPort(QStringLiteral("socket://127.0.0.1:%1").arg(server.Port()));
  Events events;
  QString received;
  std::vector<EComPort> lost;
  port.OnRxChar = [&](int count) {
    QString text;
    port.ReadStr(text, count);
    received += text;
    events.Wake();
  };
  port.OnLineLost = [&](const EComPort& why) {
    lost.push_back(why);
    events.Wake();
  };
  // The listen backlog completes the connection before Accept runs, so Open can return first.
  ASSERT_NO_THROW(port.Open());
  ASSERT_TRUE(server.Accept());

  port.WriteStr("ping");
  EXPECT_EQ(server.Receive(4), "ping");
  const QString all = AllByteValues();
  // toLatin1 turns each character 0 to 255 into one byte.
  ASSERT_TRUE(server.Send(all.toLatin1()));
  ASSERT_TRUE(events.RunUntil([&] { return received.size() >= all.size(); }))
      << received.size() << " bytes came";
  EXPECT_EQ(received, all);

  // Closing the server's end must end the line once, with WSAECONNRESET as its code.
  server.Hangup();
  ASSERT_TRUE(events.RunUntil([&] { return !lost.empty(); }));
  // Another 200 ms, so a second report would be counted.
  RunEventsFor(200);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].Kind(), ErrorKind::LineLost) << lost[0].what();
  EXPECT_EQ(lost[0].Code(), WSAECONNRESET) << lost[0].what();
  EXPECT_FALSE(port.Connected());
}

TEST(NetworkPort, APortNothingServesIsNotFound) {
  int unserved = 0;
  {
    // The server binds a free port and releases it at the end of the block, so nothing listens
    // there when the port connects.
    LoopbackServer server;  // a port number that was free, and is again
    unserved = server.Port();
  }
  ASSERT_NE(unserved, 0);
  TComPort port;
  port.SetPort(QStringLiteral("socket://127.0.0.1:%1").arg(unserved));
  const std::optional<EComPort> error = Raised([&] { port.Open(); });
  ASSERT_TRUE(error);
  // 10061 is WSAECONNREFUSED, which the error table files as NotFound.
  EXPECT_STREQ(error->what(), "Unable to open com port (Error: 10061)");
  EXPECT_EQ(error->Kind(), ErrorKind::NotFound);
}

}  // namespace
