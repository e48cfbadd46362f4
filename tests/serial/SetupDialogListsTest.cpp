// The setup dialog's lists, their preselection, and applying the choice to the port.
#include <termios.h>

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <optional>

#include "serial/ComPort.h"
#include "serial/SetupDialogLists.h"
#include "settings/PortSettingsFile.h"
#include "support/core/PtyPair.h"

using namespace serial;
using settings::ReadPortSettings;
using settings::SettingsFilePath;
using settings::TMemIniFile;

namespace {

TEST(SetupLists, InitialSettingsAfterReadingPreselectDefaults) {
  QTemporaryDir dir;
  TMemIniFile ini(SettingsFilePath(dir.path()));
  TComPort port;
  ReadPortSettings(ini, port);

  const SetupLists lists = BuildSetupLists(port, {"ttyS0", "ttyUSB0"});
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
  EXPECT_EQ(lists.portIndex, 0);
}

TEST(SetupLists, PortEntryAndInsertion) {
  struct Case {
    const char* name;
    QString current;
    QStringList system;
    QStringList listed;
    int index;
  };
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

TEST(SetupLists, FlowControlPreselectedAsFieldsRead) {
  TComPort port;
  port.SetFlowControlChoice(TFlowControl::fcHardware);
  EXPECT_EQ(BuildSetupLists(port, {}).flowIndex, 0);
  TComFlowControl odd;
  odd.ControlRTS = TRTSFlowControl::rtsEnable;
  port.SetFlowControl(odd);
  EXPECT_EQ(BuildSetupLists(port, {}).flowIndex, 3);
}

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
  SetupChoice custom = choice;
  custom.flowControl = TFlowControl::fcCustom;
  ApplySetupChoice(port, custom);
  EXPECT_EQ(port.FlowControl(), odd);
}

speed_t SlaveSpeed(const testsupport::PtyPair& pty) {
  const termios settings = pty.SlaveSettings();
  return cfgetospeed(&settings);
}

// With the port open, a new name reopens the port before the other settings are set, and the
// line is configured once at the end.
TEST(ApplySetupChoice, OpenPortReopensFirstAndConfiguresAtTheEnd) {
  testsupport::PtyPair first;
  testsupport::PtyPair second;
  TComPort port;
  port.SetPort(first.SlavePath());
  port.SetBaudRate(TBaudRate::br9600);
  port.Open();
  ASSERT_TRUE(port.Connected());

  std::optional<TBaudRate> baudAtReopen;
  port.OnAfterOpen = [&] { baudAtReopen = port.BaudRate(); };
  ApplySetupChoice(port, {second.SlavePath(), TBaudRate::br57600, TDataBits::dbEight,
                          TStopBits::sbOneStopBit, TParityBits::prNone, TFlowControl::fcNone});
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(port.Port(), second.SlavePath());
  EXPECT_EQ(baudAtReopen, TBaudRate::br9600);
  EXPECT_EQ(SlaveSpeed(second), B57600);
  port.Close();
}

TEST(ApplySetupChoice, RefusedLineEndsTheUpdateAndRaises) {
  testsupport::PtyPair pty;
  TComPort port;
  port.SetPort(pty.SlavePath());
  port.SetBaudRate(TBaudRate::br9600);
  port.Open();
  ASSERT_EQ(SlaveSpeed(pty), B9600);

  // 1.5 stop bits go with 5 data bits only.
  const SetupChoice refused{pty.SlavePath(),           TBaudRate::br19200,  TDataBits::dbEight,
                            TStopBits::sbOne5StopBits, TParityBits::prNone, TFlowControl::fcNone};
  try {
    ApplySetupChoice(port, refused);
    FAIL() << "no error raised";
  } catch (const EComPort& e) {
    EXPECT_STREQ(e.what(), "SetCommState function failed (Error: 22)");
  }
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(port.BaudRate(), TBaudRate::br19200);
  EXPECT_EQ(SlaveSpeed(pty), B9600);

  // No update is left pending: a setter reaches the line at once.
  port.SetStopBits(TStopBits::sbOneStopBit);
  EXPECT_EQ(SlaveSpeed(pty), B19200);
  port.Close();
}

TEST(ApplySetupChoice, FailedReopenEndsTheUpdateAndKeepsTheOtherSettings) {
  testsupport::PtyPair pty;
  TComPort port;
  port.SetPort(pty.SlavePath());
  port.SetBaudRate(TBaudRate::br9600);
  port.Open();

  const SetupChoice choice{"/nonexistent/ttyX",     TBaudRate::br19200, TDataBits::dbSeven,
                           TStopBits::sbOneStopBit, TParityBits::prOdd, TFlowControl::fcHardware};
  EXPECT_THROW(ApplySetupChoice(port, choice), EComPort);
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(port.Port(), "/nonexistent/ttyX");
  EXPECT_EQ(port.BaudRate(), TBaudRate::br9600);
  EXPECT_EQ(port.DataBits(), TDataBits::dbEight);

  // No update is left pending: opening configures the line.
  port.SetBaudRate(TBaudRate::br4800);
  port.SetPort(pty.SlavePath());
  port.Open();
  EXPECT_EQ(SlaveSpeed(pty), B4800);
  port.Close();
}

}  // namespace
