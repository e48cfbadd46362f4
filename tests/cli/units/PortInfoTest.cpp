// Port descriptions read from a fake sysfs tree and a fake /dev, linked as the kernel and udev
// link them.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "cli/PortInfo.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"

using cli::DescribePorts;
using cli::PortDescription;
using testsupport::WriteBytes;

namespace {

class PortInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    for (const char* folder :
         {"sys/class/tty", "sys/bus/usb/drivers/cdc_acm", "sys/bus/usb-serial/drivers/ftdi_sio",
          "sys/bus/platform/drivers/serial8250", "dev/serial/by-id", "dev/serial/by-path"})
      ASSERT_TRUE(QDir(root_.path()).mkpath(folder));
  }

  QString Path(const QString& relative) const { return root_.filePath(relative); }
  QString Sys() const { return Path("sys/class/tty"); }
  QString Dev() const { return Path("dev"); }

  // A link with exactly this target text, relative ones included, as sysfs and udev make them.
  static void Link(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0)
        << link.toStdString();
  }
  // Attribute files in a folder under sys/devices.
  void Attributes(const QString& folder, const QList<std::pair<const char*, QByteArray>>& values) {
    const QString device = Path("sys/devices/" + folder);
    ASSERT_TRUE(QDir().mkpath(device));
    for (const auto& [name, value] : values)
      WriteBytes(device + "/" + name, value);
  }
  // The class entry sysRoot/<name> -> ../../devices/.../tty/<name>, whose device link points to
  // deviceFolder (relative to sys/devices) and which is bound to driver (a folder under sys/bus).
  void AddTty(const QString& name, const QString& deviceFolder, const QString& driver) {
    const QString device = Path("sys/devices/" + deviceFolder);
    const QString entry = device + "/tty/" + name;
    ASSERT_TRUE(QDir().mkpath(entry));
    Link("../../" + QString("../").repeated(deviceFolder.count(QLatin1Char('/'))) + "bus/" + driver,
         device + "/driver");
    Link("../../../" + QFileInfo(deviceFolder).fileName(), entry + "/device");
    Link("../../devices/" + deviceFolder + "/tty/" + name, Sys() + "/" + name);
  }
  void AddNode(const QString& name) { WriteBytes(Path("dev/" + name), ""); }

  QTemporaryDir root_;
};

TEST_F(PortInfoTest, DescribesUsbAndOnBoardPortsFromSysfs) {
  const QString hub = "pci0000:00/0000:00:14.0/usb1";
  // FTDI: the tty hangs off the usb-serial port below the interface below the USB device.
  Attributes(hub + "/1-2", {{"idVendor", "0403\n"},
                            {"idProduct", "6001\n"},
                            {"manufacturer", "FTDI\n"},
                            {"product", "FT232R USB UART\n"},
                            {"serial", "A12345\n"}});
  Attributes(hub + "/1-2/1-2:1.0", {{"bInterfaceNumber", "00\n"}});
  AddTty("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
  // CDC ACM: the tty hangs off the interface itself; this board gives no USB strings.
  Attributes(hub + "/1-3", {{"idVendor", "2341\n"}, {"idProduct", "0043\n"}});
  AddTty("ttyACM0", hub + "/1-3/1-3:1.0", "usb/drivers/cdc_acm");
  // An on-board UART: no USB device above it.
  Attributes("platform/serial8250", {});
  AddTty("ttyS0", "platform/serial8250", "platform/drivers/serial8250");
  WriteBytes(Path("sys/devices/platform/serial8250/tty/ttyS0/type"), "4\n");
  // The root hub above the adapters has ids too; the nearest USB device is the one.
  Attributes(hub, {{"idVendor", "1d6b\n"}, {"idProduct", "0002\n"}});
  // A USB adapter whose node udev has not made: listed, but not accessible.
  AddTty("ttyUSB1", hub + "/1-4/1-4:1.0/ttyUSB1", "usb-serial/drivers/ftdi_sio");
  Attributes(hub + "/1-4", {{"idVendor", "067b\n"}, {"idProduct", "2303\n"}});

  AddNode("ttyUSB0");
  AddNode("ttyACM0");
  AddNode("ttyS0");
  const QString byId = Path("dev/serial/by-id/");
  Link("../../ttyUSB0", byId + "usb-FTDI_FT232R_USB_UART_A12345-if00-port0");
  Link("../../ttyACM0", byId + "usb-Arduino_Uno-if00");
  // A second name for the same node, through a link in between.
  Link(Path("dev/ttyUSB0"), Path("dev/ftdi"));
  Link("../../ftdi", byId + "usb-FTDI_other-name");
  Link("../../ttyUSB7", byId + "usb-unplugged-if00-port0");
  const QString byPath = Path("dev/serial/by-path/");
  Link("../../ttyUSB0", byPath + "pci-0000:00:14.0-usb-0:2:1.0-port0");
  Link("../../ttyACM0", byPath + "pci-0000:00:14.0-usb-0:3:1.0");

  struct Expected {
    QString name, driver, usbId, manufacturer, product, serialNumber;
    QStringList byId, byPath;
    bool accessible;
  };
  const Expected expected[] = {
      {"ttyACM0",
       "cdc_acm",
       "2341:0043",
       "",
       "",
       "",
       {byId + "usb-Arduino_Uno-if00"},
       {byPath + "pci-0000:00:14.0-usb-0:3:1.0"},
       true},
      {"ttyS0", "serial8250", "", "", "", "", {}, {}, true},
      {"ttyUSB0",
       "ftdi_sio",
       "0403:6001",
       "FTDI",
       "FT232R USB UART",
       "A12345",
       {byId + "usb-FTDI_FT232R_USB_UART_A12345-if00-port0", byId + "usb-FTDI_other-name"},
       {byPath + "pci-0000:00:14.0-usb-0:2:1.0-port0"},
       true},
      {"ttyUSB1", "ftdi_sio", "067b:2303", "", "", "", {}, {}, false},
  };

  const QList<PortDescription> ports = DescribePorts(Sys(), Dev());
  ASSERT_EQ(ports.size(), std::size(expected));
  for (qsizetype i = 0; i < ports.size(); ++i) {
    const PortDescription& port = ports[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.name.toStdString());
    EXPECT_EQ(port.name, want.name);
    EXPECT_EQ(port.path, Dev() + "/" + want.name);
    EXPECT_EQ(port.driver, want.driver);
    EXPECT_EQ(port.usbId, want.usbId);
    EXPECT_EQ(port.manufacturer, want.manufacturer);
    EXPECT_EQ(port.product, want.product);
    EXPECT_EQ(port.serialNumber, want.serialNumber);
    EXPECT_EQ(port.byIdNames, want.byId);
    EXPECT_EQ(port.byPathNames, want.byPath);
    EXPECT_EQ(port.accessible, want.accessible);
  }
}

// A node is known by its device number, whatever its name or links: here a real
// pseudo-terminal that the fake sysfs describes as an FTDI adapter.
TEST_F(PortInfoTest, APortIsFoundByItsNodesDeviceNumber) {
  testsupport::PtyPair pty;
  struct stat node {};
  ASSERT_EQ(::stat(QFile::encodeName(pty.SlavePath()).constData(), &node), 0);
  const QByteArray number =
      QByteArray::number(major(node.st_rdev)) + ':' + QByteArray::number(minor(node.st_rdev));
  Attributes("usb1/1-2", {{"idVendor", "0403\n"}, {"idProduct", "6001\n"}, {"serial", "B7\n"}});
  AddTty("ttyUSB0", "usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
  WriteBytes(Sys() + "/ttyUSB0/dev", number + "\n");
  // Another port with another number.
  AddTty("ttyUSB1", "usb1/1-3/1-3:1.0/ttyUSB1", "usb-serial/drivers/ftdi_sio");
  WriteBytes(Sys() + "/ttyUSB1/dev", "188:1\n");
  Link(pty.SlavePath(), Path("dev/ttyUSB0"));
  Link("../../ttyUSB0", Path("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
  Link(pty.SlavePath(), Path("elsewhere"));

  for (const QString& path : {pty.SlavePath(), Path("dev/ttyUSB0"), Path("elsewhere")}) {
    SCOPED_TRACE(path.toStdString());
    const std::optional<PortDescription> port = cli::DescribePortAt(path, Sys(), Dev());
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(port->name, "ttyUSB0");
    EXPECT_EQ(port->usbId, "0403:6001");
    EXPECT_EQ(port->serialNumber, "B7");
    EXPECT_EQ(port->byPathNames,
              QStringList{Path("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0")});
  }
  // Not a device, and a device that sysfs does not list.
  EXPECT_FALSE(cli::DescribePortAt(Path("dev"), Sys(), Dev()).has_value());
  EXPECT_FALSE(cli::DescribePortAt("/dev/null", Sys(), Dev()).has_value());
}

TEST_F(PortInfoTest, OpensNoPort) {
  // A FIFO without a writer blocks whoever opens it for reading: describing it must not.
  AddTty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("dev/ttyUSB0")).constData(), 0666), 0);

  const QList<PortDescription> ports = DescribePorts(Sys(), Dev());

  ASSERT_EQ(ports.size(), 1);
  EXPECT_EQ(ports[0].name, "ttyUSB0");
}

TEST_F(PortInfoTest, TreesThatDoNotExistGiveNoPorts) {
  EXPECT_TRUE(DescribePorts(Path("nothing/class/tty"), Path("nothing/dev")).isEmpty());
}

}  // namespace
