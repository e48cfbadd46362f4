// The system's serial ports, read from a fake sysfs tree.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "serial/PortList.h"
#include "support/core/PtyPair.h"

using serial::HasUartBehind;
using serial::SystemSerialPorts;

namespace {

class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    QDir(root_.path()).mkpath("class/tty");
    QDir(root_.path()).mkpath("devices");
    QDir(root_.path()).mkpath("drivers/serial8250");
    QDir(root_.path()).mkpath("drivers/uart-pl011");
    QDir(root_.path()).mkpath("drivers/port");
  }

  QString Sys() const { return root_.filePath("class/tty"); }
  QString Dev() const { return root_.filePath("dev"); }

  // An entry backed by a device, optionally bound to a driver.
  void AddDeviceEntry(const QString& name, const QString& driver = QString(),
                      const QString& deviceDir = QString()) {
    const QString device = root_.filePath(deviceDir.isEmpty() ? "devices/" + name : deviceDir);
    ASSERT_TRUE(QDir().mkpath(device));
    if (!driver.isEmpty()) {
      ASSERT_TRUE(QFile::link(root_.filePath("drivers/" + driver), device + "/driver"));
    }
    // The class entry is a link into the device tree, as sysfs has it.
    const QString entry = root_.filePath("devices/" + name + "-class");
    ASSERT_TRUE(QDir().mkpath(entry));
    ASSERT_TRUE(QFile::link(device, entry + "/device"));
    ASSERT_TRUE(QFile::link(entry, Sys() + "/" + name));
  }
  void AddVirtualEntry(const QString& name) { ASSERT_TRUE(QDir(Sys()).mkdir(name)); }

  QTemporaryDir root_;
};

TEST_F(PortListTest, ListsBackedPortsSortedIgnoringCase) {
  AddDeviceEntry("ttyUSB2");
  AddDeviceEntry("ttyUSB10");
  AddDeviceEntry("ttyacm1");
  AddDeviceEntry("ttyACM0");
  AddDeviceEntry("ttyAMA0", "uart-pl011");
  AddDeviceEntry("ttyS0", "serial8250");
  AddDeviceEntry("ttyS1", "serial8250");
  // Newer kernels put a generic port device below the platform device.
  AddDeviceEntry("ttyS2", "port", "devices/platform/serial8250/serial8250:0/serial8250:0.2");
  AddDeviceEntry("ttyS3", "port", "devices/platform/serial8250/serial8250:0/serial8250:0.3");
  AddVirtualEntry("tty0");
  AddVirtualEntry("console");
  AddVirtualEntry("ttyS9");

  QStringList asked;
  const auto probe = [&asked](const QString& devicePath) {
    asked.append(devicePath);
    return devicePath.endsWith("/ttyS1") || devicePath.endsWith("/ttyS3");
  };
  EXPECT_EQ(
      SystemSerialPorts(Sys(), Dev(), probe),
      (QStringList{"ttyACM0", "ttyacm1", "ttyAMA0", "ttyS1", "ttyS3", "ttyUSB10", "ttyUSB2"}));
  // Only the legacy UARTs are asked, under the device folder.
  asked.sort();
  EXPECT_EQ(asked,
            (QStringList{Dev() + "/ttyS0", Dev() + "/ttyS1", Dev() + "/ttyS2", Dev() + "/ttyS3"}));
}

TEST_F(PortListTest, ReadAnewOnEachCall) {
  const auto none = [](const QString&) { return false; };
  EXPECT_EQ(SystemSerialPorts(Sys(), Dev(), none), QStringList());
  AddDeviceEntry("ttyUSB0");
  EXPECT_EQ(SystemSerialPorts(Sys(), Dev(), none), QStringList{"ttyUSB0"});
}

TEST_F(PortListTest, UnreadableTreeGivesEmptyList) {
  EXPECT_EQ(SystemSerialPorts(root_.filePath("missing"), Dev()), QStringList());
}

TEST(PortProbe, NoUartBehindMissingDeviceOrPseudoTerminal) {
  EXPECT_FALSE(HasUartBehind("/nonexistent/ttyS0"));
  testsupport::PtyPair pty;
  EXPECT_FALSE(HasUartBehind(pty.SlavePath()));
}

}  // namespace
