// The settings step and the close step: terminal.ini in, the port's settings, the file out.
#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <optional>
#include <ostream>

#include "serial/ComPort.h"
#include "settings/PortSettingsFile.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"

using namespace serial;
using namespace settings;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

// The bytes the write-back gives for a port left at its defaults. The section heading comes first,
// then the keys ComPort, BaudRate and FlowControl in that order. Every line ends in CRLF, and a
// blank line closes the section.
constexpr const char* kDefaultFile =
    "[ComPort]\r\nComPort=COM1\r\nBaudRate=9600\r\nFlowControl=None\r\n\r\n";

// One case: the file's bytes before the read, the port, baud rate and flow-control choice the read
// must yield, and the exact bytes the write-back must produce.
struct RoundTrip {
  const char* name;
  std::optional<QByteArray> in;  // none: no file
  QString port;
  TBaudRate baudRate;
  TFlowControl flowControl;
  QByteArray out;
};

// The case's name instead of a dump of its bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << c.name;
}

// The file of the case (none when it has no file), read into a port of the window's design.
class PortSettingsFileTest : public ::testing::TestWithParam<RoundTrip> {
 protected:
  // Each case gets a fresh temporary folder, so no file from one case leaks into the next; the
  // file is written only when the case has one.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = SettingsFilePath(dir_.path());
    if (GetParam().in)
      WriteBytes(path_, *GetParam().in);
    // The ini is built only here, after the file exists, so it loads those bytes; building it at
    // fixture construction would read no file.
    ini_.emplace(path_);
    ReadPortSettings(*ini_, port_);
  }

  QTemporaryDir dir_;
  QString path_;
  std::optional<TMemIniFile> ini_;
  // A default port: keys the file lacks keep its values, which the cases show as COM1, 9600 and no
  // flow control.
  TComPort port_;
};

TEST_P(PortSettingsFileTest, ReadsTheSettings) {
  const RoundTrip& c = GetParam();
  EXPECT_EQ(port_.Port(), c.port);
  EXPECT_EQ(port_.BaudRate(), c.baudRate);
  EXPECT_EQ(port_.FlowControlChoice(), c.flowControl);
}

// Writes into the same in-memory ini that was read, so other sections and the input's key order
// are kept; UpdateFile then puts it on disk.
TEST_P(PortSettingsFileTest, WritesThemBack) {
  WritePortSettings(*ini_, port_);
  ini_->UpdateFile();
  EXPECT_EQ(ReadBytes(path_), GetParam().out);
}

// The cases show how a read and a write behave. Key names match ignoring case and are written in
// their usual spelling, while the heading keeps its own case. Baud values that match no choice,
// parse badly or are empty (9601, 09600, nothing) leave 9600. Comments are dropped, and lines
// ending in CR, LF or CRLF are read but written as CRLF. Keys present keep their order and absent
// ones follow, so BaudRate115200 writes BaudRate, ComPort, FlowControl.
const RoundTrip kRoundTrips[] = {
    {"NoFile", std::nullopt, "COM1", TBaudRate::br9600, TFlowControl::fcNone, kDefaultFile},
    {"BaudRate115200", "[ComPort]\r\nBaudRate=115200\r\n", "COM1", TBaudRate::br115200,
     TFlowControl::fcNone,
     "[ComPort]\r\nBaudRate=115200\r\nComPort=COM1\r\nFlowControl=None\r\n\r\n"},
    {"NamesIgnoreCaseHeadingKept", "[comport]\r\nbaudrate = 115200\r\n", "COM1",
     TBaudRate::br115200, TFlowControl::fcNone,
     "[comport]\r\nBaudRate=115200\r\nComPort=COM1\r\nFlowControl=None\r\n\r\n"},
    {"BaudRateCustom", "[ComPort]\r\nBaudRate=custom\r\n", "COM1", TBaudRate::brCustom,
     TFlowControl::fcNone,
     "[ComPort]\r\nBaudRate=Custom\r\nComPort=COM1\r\nFlowControl=None\r\n\r\n"},
    {"BaudRateUnmatched", "[ComPort]\r\nBaudRate=9601\r\n", "COM1", TBaudRate::br9600,
     TFlowControl::fcNone,
     "[ComPort]\r\nBaudRate=9600\r\nComPort=COM1\r\nFlowControl=None\r\n\r\n"},
    {"BaudRateNotParsed", "[ComPort]\r\nBaudRate=09600\r\n", "COM1", TBaudRate::br9600,
     TFlowControl::fcNone,
     "[ComPort]\r\nBaudRate=9600\r\nComPort=COM1\r\nFlowControl=None\r\n\r\n"},
    {"BaudRateEmpty", "[ComPort]\r\nBaudRate=\r\n", "COM1", TBaudRate::br9600, TFlowControl::fcNone,
     "[ComPort]\r\nBaudRate=9600\r\nComPort=COM1\r\nFlowControl=None\r\n\r\n"},
    {"FlowControlHardware", "[ComPort]\r\nFlowControl=hardware\r\nComPort=COM2\r\n", "COM2",
     TBaudRate::br9600, TFlowControl::fcHardware,
     "[ComPort]\r\nFlowControl=Hardware\r\nComPort=COM2\r\nBaudRate=9600\r\n\r\n"},
    {"FlowControlUnmatched", "[ComPort]\r\nFlowControl=xyz\r\n", "COM1", TBaudRate::br9600,
     TFlowControl::fcNone,
     "[ComPort]\r\nFlowControl=None\r\nComPort=COM1\r\nBaudRate=9600\r\n\r\n"},
    {"FlowControlCustom", "[ComPort]\r\nFlowControl=Custom\r\n", "COM1", TBaudRate::br9600,
     TFlowControl::fcNone,
     "[ComPort]\r\nFlowControl=None\r\nComPort=COM1\r\nBaudRate=9600\r\n\r\n"},
    {"PortEmpty", "[ComPort]\r\nComPort=\r\n", "", TBaudRate::br9600, TFlowControl::fcNone,
     "[ComPort]\r\nComPort=\r\nBaudRate=9600\r\nFlowControl=None\r\n\r\n"},
    {"PortTrailingBlank", "[ComPort]\r\nComPort=COM7 \r\n", "COM7", TBaudRate::br9600,
     TFlowControl::fcNone,
     "[ComPort]\r\nComPort=COM7\r\nBaudRate=9600\r\nFlowControl=None\r\n\r\n"},
    {"OtherSectionsKeptCommentsGone",
     "; settings\r\n[General]\r\nA=1\r\n; note\r\n\r\n[Other]\r\n B = 2 \r\n", "COM1",
     TBaudRate::br9600, TFlowControl::fcNone,
     QByteArray("[General]\r\nA=1\r\n\r\n[Other]\r\nB=2\r\n\r\n") + kDefaultFile},
    {"CarriageReturnOnly", "[ComPort]\rComPort=COM3\rBaudRate=19200\rFlowControl=software\r",
     "COM3", TBaudRate::br19200, TFlowControl::fcSoftware,
     "[ComPort]\r\nComPort=COM3\r\nBaudRate=19200\r\nFlowControl=Software\r\n\r\n"},
    {"LineFeedOnly", "[Other]\nX=1\n[ComPort]\nComPort=ttyUSB0\nBaudRate=57600\n", "ttyUSB0",
     TBaudRate::br57600, TFlowControl::fcNone,
     "[Other]\r\nX=1\r\n\r\n[ComPort]\r\nComPort=ttyUSB0\r\nBaudRate=57600\r\nFlowControl="
     "None\r\n\r\n"},
};

// Each case's name becomes its test name, so names must be unique and fit for a test name.
INSTANTIATE_TEST_SUITE_P(Files, PortSettingsFileTest, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// A flow-control value naming no choice leaves the port's separate flow fields untouched. The mix
// set here (RTS toggle, DTR handshake, XON/XOFF in) matches no named choice, so it writes back as
// Custom.
TEST(PortSettingsFile, UnmatchedFlowControlChangesNoField) {
  QTemporaryDir dir;
  const QString path = SettingsFilePath(dir.path());
  WriteBytes(path, "[ComPort]\r\nFlowControl=xyz\r\n");
  TMemIniFile ini(path);
  TComPort port;
  TComFlowControl odd;
  odd.ControlRTS = TRTSFlowControl::rtsToggle;
  odd.ControlDTR = TDTRFlowControl::dtrHandshake;
  odd.XonXoffIn = true;
  port.SetFlowControl(odd);
  ReadPortSettings(ini, port);
  EXPECT_EQ(port.FlowControl(), odd);
  // The choice read from these fields is written as it reads.
  WritePortSettings(ini, port);
  EXPECT_EQ(ini.ReadString("ComPort", "FlowControl", ""), "Custom");
}

// A folder with or without a trailing slash gives the same path, with no doubled separator.
TEST(PortSettingsFile, PathIsBesideTheExecutable) {
  EXPECT_EQ(SettingsFilePath("/opt/pexilo/bin"), "/opt/pexilo/bin/terminal.ini");
  EXPECT_EQ(SettingsFilePath("/opt/pexilo/bin/"), "/opt/pexilo/bin/terminal.ini");
}

}  // namespace
