// The system's serial ports, read from a fake sysfs tree.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "serial/PortList.h"
#include "serial/SystemPorts.h"
#include "support/core/FileBytes.h"

using serial::SystemSerialPorts;
using testsupport::WriteBytes;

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
  // An entry backed by a device, optionally bound to a driver, with its "type" attribute
  // holding type (none when null).
  void AddDeviceEntry(const QString& name, const QString& driver = QString(),
                      const QString& deviceDir = QString(), const QByteArray& type = {}) {
    const QString device = root_.filePath(deviceDir.isEmpty() ? "devices/" + name : deviceDir);
    ASSERT_TRUE(QDir().mkpath(device));
    if (!driver.isEmpty()) {
      ASSERT_TRUE(QFile::link(root_.filePath("drivers/" + driver), device + "/driver"));
    }
    // The class entry is a link into the device tree, as sysfs has it.
    const QString entry = root_.filePath("devices/" + name + "-class");
    ASSERT_TRUE(QDir().mkpath(entry));
    ASSERT_TRUE(QFile::link(device, entry + "/device"));
    if (!type.isNull()) {
      WriteBytes(entry + "/type", type);
    }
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
  // The type attribute matters for the legacy UARTs only.
  AddDeviceEntry("ttyAMA0", "uart-pl011", {}, "0\n");
  AddDeviceEntry("ttyS0", "serial8250", {}, "0\n");
  AddDeviceEntry("ttyS1", "serial8250", {}, "4\n");
  // Newer kernels put a generic port device below the platform device.
  AddDeviceEntry("ttyS2", "port", "devices/platform/serial8250/serial8250:0/serial8250:0.2", "0\n");
  AddDeviceEntry("ttyS3", "port", "devices/platform/serial8250/serial8250:0/serial8250:0.3", "4\n");
  AddVirtualEntry("tty0");
  AddVirtualEntry("console");
  AddVirtualEntry("ttyS9");

  EXPECT_EQ(SystemSerialPorts(Sys()), (QStringList{"ttyACM0", "ttyacm1", "ttyAMA0", "ttyS1",
                                                   "ttyS3", "ttyUSB10", "ttyUSB2"}));
}

// Only a readable type other than 0 (PORT_UNKNOWN) makes a legacy UART real.
TEST_F(PortListTest, LegacyUartsWithoutAReadableTypeAreLeftOut) {
  struct Case {
    const char* name;
    QByteArray type;  // null: no attribute
    bool listed;
  };
  const Case cases[] = {
      {"ttyS0", "0\n", false},       {"ttyS1", "4\n", true},  {"ttyS2", {}, false},
      {"ttyS3", "", false},          {"ttyS4", "x\n", false}, {"ttyS5", "16\n", true},
      {"ttyS6", "4 spare\n", false},
  };
  for (const Case& c : cases) {
    AddDeviceEntry(c.name, "serial8250", {}, c.type);
  }
  // An attribute that is no regular file is not read: a FIFO would block.
  AddDeviceEntry("ttyS7", "serial8250");
  ASSERT_EQ(
      ::mkfifo(QFile::encodeName(root_.filePath("devices/ttyS7-class/type")).constData(), 0600), 0);
  AddDeviceEntry("ttyS8", "serial8250");
  ASSERT_TRUE(QDir().mkpath(root_.filePath("devices/ttyS8-class/type")));

  const QStringList ports = SystemSerialPorts(Sys());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ports.contains(c.name), c.listed);
  }
  EXPECT_FALSE(ports.contains("ttyS7"));
  EXPECT_FALSE(ports.contains("ttyS8"));
}

TEST_F(PortListTest, ReadAnewOnEachCall) {
  EXPECT_EQ(SystemSerialPorts(Sys()), QStringList());
  AddDeviceEntry("ttyUSB0");
  EXPECT_EQ(SystemSerialPorts(Sys()), QStringList{"ttyUSB0"});
}

TEST_F(PortListTest, UnreadableTreeGivesEmptyList) {
  EXPECT_EQ(SystemSerialPorts(root_.filePath("missing")), QStringList());
}

// The by-id folder's links that lead to a listed port, as full paths; links to other devices,
// dangling links and plain files are left out.
TEST(StablePortNames, AreTheLinksToTheListedPorts) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("dev");
  QDir(dir.path()).mkpath("by-id");
  for (const char* device : {"dev/ttyUSB0", "dev/ttyUSB1", "dev/ttyACM0"})
    WriteBytes(dir.filePath(device), "");
  const QString byId = dir.filePath("by-id");
  ASSERT_TRUE(QFile::link(dir.filePath("dev/ttyUSB0"), byId + "/usb-FTDI_A1-if00-port0"));
  ASSERT_TRUE(QFile::link("../dev/ttyUSB1", byId + "/usb-Prolific_B2-if00-port0"));
  ASSERT_TRUE(QFile::link(dir.filePath("dev/ttyACM0"), byId + "/usb-Other-if00"));
  ASSERT_TRUE(QFile::link(dir.filePath("dev/gone"), byId + "/usb-Gone-if00"));
  WriteBytes(byId + "/README", "");

  const QStringList ports = {dir.filePath("dev/ttyUSB1"), dir.filePath("dev/ttyUSB0")};
  EXPECT_EQ(serial::StablePortNames(byId, ports),
            (QStringList{byId + "/usb-FTDI_A1-if00-port0", byId + "/usb-Prolific_B2-if00-port0"}));
  EXPECT_EQ(serial::StablePortNames(dir.filePath("missing"), ports), QStringList());
}

}  // namespace
