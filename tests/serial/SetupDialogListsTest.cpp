// The setup dialog's lists, their preselection, and applying the choice to the port.
#include <termios.h>

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <cerrno>
#include <optional>
#include <string>

#include "serial/ComPort.h"
#include "serial/SetupDialogLists.h"
#include "settings/PortSettingsFile.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"

using namespace serial;
using settings::ReadPortSettings;
using settings::SettingsFilePath;
using settings::TMemIniFile;

namespace {

// A settings file in an empty folder does not exist, so reading leaves the port at its defaults.
TEST(SetupLists, InitialSettingsAfterReadingPreselectDefaults) {
  QTemporaryDir dir;
  TMemIniFile ini(SettingsFilePath(dir.path()));
  TComPort port;
  ReadPortSettings(ini, port);

  // The system lists no COM1, the default port name.
  const SetupLists lists = BuildSetupLists(port, {"ttyS0", "ttyUSB0"});
  // The option lists are exactly the shared text lists, so the dialog shows what the Texts
  // functions give.
  EXPECT_EQ(lists.baudRates, BaudRateTexts());
  EXPECT_EQ(lists.dataBits, DataBitsTexts());
  EXPECT_EQ(lists.stopBits, StopBitsTexts());
  EXPECT_EQ(lists.parities, ParityTexts());
  EXPECT_EQ(lists.flowControls, FlowControlTexts());
  EXPECT_EQ(lists.baudRates.value(lists.baudIndex), "9600");
  EXPECT_EQ(lists.dataBits.value(lists.dataIndex), "8");
  EXPECT_EQ(lists.stopBits.value(lists.stopIndex), "1");
  EXPECT_EQ(lists.parities.value(lists.parityIndex), "None");
  EXPECT_EQ(lists.flowControls.value(lists.flowIndex), "None");
  // COM1 is not on this machine: kept so that OK without a pick keeps it.
  EXPECT_EQ(lists.ports, (QStringList{"COM1", "ttyS0", "ttyUSB0"}));
  // COM1 sorts before "ttyS0" ignoring case ('C' before 't'), so it is first.
  EXPECT_EQ(lists.portIndex, 0);
}

// A current name that is not listed is inserted in sorted place, so that it can be preselected.
TEST(SetupLists, PreselectsTheCurrentPort) {
  struct Case {
    const char* name;
    QString current;
    QStringList system;
    QStringList listed;
    int index;
  };
  // Sorting compares text, not numbers: ttyUSB1 goes after ttyS0 and before ttyUSB10, and ttyUSB10
  // before ttyUSB2; an empty name is not added and the index is -1, nothing selected.
  const Case cases[] = {
      {"listed ignoring case", "TTYUSB0", {"ttyS0", "ttyUSB0"}, {"ttyS0", "ttyUSB0"}, 1},
      {"unlisted sorted in place",
       "ttyUSB1",
       {"ttyS0", "ttyUSB10", "ttyUSB2"},
       {"ttyS0", "ttyUSB1", "ttyUSB10", "ttyUSB2"},
       1},
      {"unlisted last", "ttyUSB3", {"ttyS0", "ttyUSB2"}, {"ttyS0", "ttyUSB2", "ttyUSB3"}, 2},
      {"unlisted into empty list", "COM1", {}, {"COM1"}, 0},
      {"empty name not added", "", {"ttyS0"}, {"ttyS0"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TComPort port;
    port.SetPort(c.current);
    const SetupLists lists = BuildSetupLists(port, c.system);
    EXPECT_EQ(lists.ports, c.listed);
    EXPECT_EQ(lists.portIndex, c.index);
  }
}

// The stable by-id names follow the system's ports; a current port that is one of them is
// preselected there rather than added again.
TEST(SetupLists, StableNamesFollowTheSystemsPorts) {
  // A stable name as it appears under the by-id folder.
  const QString byId = "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0";
  struct Case {
    const char* name;
    QString current;
    QStringList listed;
    int index;
  };
  // The stable names stay after the system's ports although "/dev" would sort first, and the
  // rfc2217 name sorts among the system ports ('r' before 't'), so it is at index 0.
  const Case cases[] = {
      {"a system port", "ttyUSB0", {"ttyS0", "ttyUSB0", byId}, 1},
      {"the stable name", byId, {"ttyS0", "ttyUSB0", byId}, 2},
      {"an unlisted name sorts among the system's ports",
       "rfc2217://bench1:4001",
       {"rfc2217://bench1:4001", "ttyS0", "ttyUSB0", byId},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TComPort port;
    port.SetPort(c.current);
    // The third argument is the list of stable names.
    const SetupLists lists = BuildSetupLists(port, {"ttyS0", "ttyUSB0"}, {byId});
    EXPECT_EQ(lists.ports, c.listed);
    EXPECT_EQ(lists.portIndex, c.index);
  }
}

// The flow index is worked out from the port's flow-control fields.
TEST(SetupLists, FlowControlPreselectedAsFieldsRead) {
  TComPort port;
  port.SetFlowControlChoice(TFlowControl::fcHardware);
  // The hardware choice maps to index 0 of the flow list.
  EXPECT_EQ(BuildSetupLists(port, {}).flowIndex, 0);
  TComFlowControl odd;
  odd.ControlRTS = TRTSFlowControl::rtsEnable;
  port.SetFlowControl(odd);
  // Fields that fit no named choice (RTS on and nothing else) map to index 3.
  EXPECT_EQ(BuildSetupLists(port, {}).flowIndex, 3);
}

// On a closed port ApplySetupChoice only stores the values; nothing is opened.
TEST(ApplySetupChoice, ClosedPortStoresEverySetting) {
  TComPort port;
  const SetupChoice choice{"ttyUSB3",           TBaudRate::br57600,
                           TDataBits::dbSeven,  TStopBits::sbTwoStopBits,
                           TParityBits::prEven, TFlowControl::fcSoftware};
  ApplySetupChoice(port, choice);
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(port.Port(), "ttyUSB3");
  EXPECT_EQ(port.BaudRate(), TBaudRate::br57600);
  EXPECT_EQ(port.DataBits(), TDataBits::dbSeven);
  EXPECT_EQ(port.StopBits(), TStopBits::sbTwoStopBits);
  EXPECT_EQ(port.ParityBits(), TParityBits::prEven);
  EXPECT_EQ(port.FlowControlChoice(), TFlowControl::fcSoftware);

  // "Custom" leaves every flow-control field as it was.
  TComFlowControl odd;
  odd.ControlRTS = TRTSFlowControl::rtsToggle;
  odd.OutDSRFlow = true;
  port.SetFlowControl(odd);
  // fcCustom keeps the odd fields that no named choice could express.
  SetupChoice custom = choice;
  custom.flowControl = TFlowControl::fcCustom;
  ApplySetupChoice(port, custom);
  EXPECT_EQ(port.FlowControl(), odd);
}

// The output speed of the slave's termios is what actually reached the line, whatever the port
// object holds.
speed_t SlaveSpeed(const testsupport::PtyPair& pty) {
  const termios settings = pty.SlaveSettings();
  return cfgetospeed(&settings);
}

// The setup dialog's OK on a port that is open on a pseudo-terminal at 9600 bit/s.
class OpenPortApplyTest : public ::testing::Test {
 protected:
  // Each test starts from a port open on the slave at 9600, confirmed on the line itself, so a
  // changed speed proves a new configuration.
  void SetUp() override {
    port.SetPort(pty.SlavePath());
    port.SetBaudRate(TBaudRate::br9600);
    port.Open();
    ASSERT_TRUE(port.Connected());
    ASSERT_EQ(SlaveSpeed(pty), B9600);
  }
  // TearDown runs after a failed assert too, so the port is always closed.
  void TearDown() override { port.Close(); }

  testsupport::PtyPair pty;
  TComPort port;
};

// With the port open, a new name reopens the port before the other settings are set.
TEST_F(OpenPortApplyTest, NewNameReopensBeforeTheOtherSettings) {
  testsupport::PtyPair second;
  std::optional<TBaudRate> baudAtReopen;
  // OnAfterOpen fires inside the reopen; the baud rate read there shows which settings were in
  // place at that moment.
  port.OnAfterOpen = [&] { baudAtReopen = port.BaudRate(); };
  ApplySetupChoice(port, {second.SlavePath(), TBaudRate::br57600, TDataBits::dbEight,
                          TStopBits::sbOneStopBit, TParityBits::prNone, TFlowControl::fcNone});
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(port.Port(), second.SlavePath());
  // Still 9600 at the reopen, so 57600 was set only afterwards.
  EXPECT_EQ(baudAtReopen, TBaudRate::br9600);
}

// The line is configured at the end with every setting.
TEST_F(OpenPortApplyTest, NewNameGetsEverySettingAtTheEnd) {
  testsupport::PtyPair second;
  ApplySetupChoice(port, {second.SlavePath(), TBaudRate::br57600, TDataBits::dbEight,
                          TStopBits::sbOneStopBit, TParityBits::prNone, TFlowControl::fcNone});
  // The second terminal got the new speed from the configuration after the reopen.
  EXPECT_EQ(SlaveSpeed(second), B57600);
}

// 1.5 stop bits go with 5 data bits only.
const SetupChoice kRefusedLine{"",
                               TBaudRate::br19200,
                               TDataBits::dbEight,
                               TStopBits::sbOne5StopBits,
                               TParityBits::prNone,
                               TFlowControl::fcNone};

// 8 data bits with 1.5 stop bits are refused by the driver with EINVAL, and ApplySetupChoice
// raises that error.
TEST_F(OpenPortApplyTest, RefusedLineRaisesTheDriversError) {
  SetupChoice refused = kRefusedLine;
  refused.port = pty.SlavePath();
  const auto error = testsupport::Caught<EComPort>([&] { ApplySetupChoice(port, refused); });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()),
            "SetCommState function failed (Error: " + std::to_string(EINVAL) + ")");
  // The port stays open, and the stored baud rate is already 19200 while the line still runs at
  // 9600: the values are stored before the line is configured.
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(port.BaudRate(), TBaudRate::br19200);
  EXPECT_EQ(SlaveSpeed(pty), B9600);
}

// No update is left waiting after the failure; the next setter configures the line at once with
// all stored values.
TEST_F(OpenPortApplyTest, RefusedLineLeavesNoUpdatePending) {
  SetupChoice refused = kRefusedLine;
  refused.port = pty.SlavePath();
  EXPECT_THROW(ApplySetupChoice(port, refused), EComPort);
  // A setter reaches the line at once.
  port.SetStopBits(TStopBits::sbOneStopBit);
  // With 1 stop bit the line is accepted, and it now runs at the 19200 stored by the failed call.
  EXPECT_EQ(SlaveSpeed(pty), B19200);
}

const SetupChoice kUnopenable{"/nonexistent/ttyX", TBaudRate::br19200,
                              TDataBits::dbSeven,  TStopBits::sbOneStopBit,
                              TParityBits::prOdd,  TFlowControl::fcHardware};

// The reopen comes first and fails, so the rest of the choice is never applied.
TEST_F(OpenPortApplyTest, FailedReopenKeepsTheOtherSettings) {
  EXPECT_THROW(ApplySetupChoice(port, kUnopenable), EComPort);
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(port.Port(), "/nonexistent/ttyX");
  // Baud rate and data bits stay as they were before the call.
  EXPECT_EQ(port.BaudRate(), TBaudRate::br9600);
  EXPECT_EQ(port.DataBits(), TDataBits::dbEight);
}

// A failed reopen leaves no pending update either; Open alone must configure the line.
TEST_F(OpenPortApplyTest, FailedReopenLeavesNoUpdatePending) {
  EXPECT_THROW(ApplySetupChoice(port, kUnopenable), EComPort);
  // Opening configures the line.
  port.SetBaudRate(TBaudRate::br4800);
  port.SetPort(pty.SlavePath());
  port.Open();
  // Open applied the 4800 set while the port was closed.
  EXPECT_EQ(SlaveSpeed(pty), B4800);
}

}  // namespace
