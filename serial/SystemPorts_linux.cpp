// The Linux side of the port list: the tty entries of sysfs (/sys/class/tty), their devices,
// drivers and USB attributes. Nothing under /dev is opened.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "fileio/FileIo.h"
#include "serial/PortName.h"
#include "serial/SystemPorts.h"

namespace serial {

namespace {

QString ClassFolder(const QString& root) {
  return root.isEmpty() ? QStringLiteral("/sys/class/tty") : root;
}

// A sysfs attribute, at most limit bytes of it. Only a regular file is read: a FIFO would
// block.
fileio::ReadResult Attribute(const QString& folder, const QString& name, qsizetype limit) {
  fileio::Opened opened = fileio::OpenRegular(folder + QLatin1Char('/') + name);
  if (!opened.file.IsOpen()) {
    fileio::ReadResult failed;
    failed.error = opened.error;
    return failed;
  }
  return opened.file.ReadAtMost(limit);
}

// A USB attribute as text; empty when it is missing or unreadable. The USB strings are short;
// the limit only guards against a wrong file.
QString UsbAttribute(const QString& folder, const QString& name) {
  const fileio::ReadResult read = Attribute(folder, name, 4096);
  if (read.error != 0)
    return QString();
  return QString::fromUtf8(read.bytes).trimmed();
}

// Bound to the serial8250 driver, or (newer kernels, where a generic port device sits in
// between) placed under the serial8250 platform device.
bool IsLegacyUart(const QString& device) {
  const QString driver = QFileInfo(device + QStringLiteral("/driver")).symLinkTarget();
  if (QFileInfo(driver).fileName() == QLatin1String("serial8250"))
    return true;
  const QStringList parts = QFileInfo(device).canonicalFilePath().split(QLatin1Char('/'));
  return parts.contains(QLatin1String("serial8250"));
}

// The port type the driver found, from the entry's "type" attribute; 0 (PORT_UNKNOWN) is a
// phantom. The attribute is a short decimal number; anything else counts as no UART.
bool HasUartType(const QString& entry) {
  const fileio::ReadResult read = Attribute(entry, QStringLiteral("type"), 32);
  if (read.error != 0 || read.more)
    return false;
  bool isNumber = false;
  const int type = read.bytes.trimmed().toInt(&isNumber);
  return isNumber && type != 0;
}

// The USB device a tty belongs to is the first folder above its device that carries the USB
// ids; the interface folders in between do not.
QString UsbDeviceFolder(const QString& device) {
  QString folder = QFileInfo(device).canonicalFilePath();
  while (!folder.isEmpty() && folder != QLatin1String("/")) {
    if (QFileInfo::exists(folder + QStringLiteral("/idVendor")) &&
        QFileInfo::exists(folder + QStringLiteral("/idProduct")))
      return folder;
    folder = QFileInfo(folder).path();
  }
  return QString();
}

}  // namespace

// Only entries backed by a device count. Entries of the serial8250 driver exist for every
// possible on-board UART, so these (bound to that driver, or below its platform device) are
// kept only when the entry's "type" attribute names a UART: a type of 0 (PORT_UNKNOWN), or a
// type that is missing or cannot be read, means there is none.
QStringList SystemPortNames(const QString& root) {
  const QDir classDir(ClassFolder(root));
  // Real entries are links into the device tree, so links are followed.
  const QStringList entries =
      classDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);

  QStringList ports;
  for (const QString& entry : entries) {
    const QString device = classDir.filePath(entry) + QStringLiteral("/device");
    if (!QFileInfo::exists(device))
      continue;
    // sysfs writes '/' of names in subfolders of /dev as '!'.
    QString name = entry;
    name.replace(QLatin1Char('!'), QLatin1Char('/'));
    if (IsLegacyUart(device) && !HasUartType(classDir.filePath(entry)))
      continue;
    ports.append(name);
  }
  return ports;
}

PortHardware SystemPortHardware(const QString& root, const QString& name) {
  PortHardware hardware;
  const QString entry = ClassFolder(root) + QLatin1Char('/') + QString(name).replace('/', '!');
  const QString device = entry + QStringLiteral("/device");
  const QString driver = QFileInfo(device + QStringLiteral("/driver")).symLinkTarget();
  if (!driver.isEmpty())
    hardware.driver = QFileInfo(driver).fileName();

  const QString usb = UsbDeviceFolder(device);
  if (!usb.isEmpty()) {
    hardware.usbId = UsbAttribute(usb, QStringLiteral("idVendor")) + QLatin1Char(':') +
                     UsbAttribute(usb, QStringLiteral("idProduct"));
    hardware.manufacturer = UsbAttribute(usb, QStringLiteral("manufacturer"));
    hardware.product = UsbAttribute(usb, QStringLiteral("product"));
    hardware.serialNumber = UsbAttribute(usb, QStringLiteral("serial"));
  }
  return hardware;
}

QString SystemPortAt(const QString& root, const QString& path) {
  struct stat node {};
  if (::stat(QFile::encodeName(path).constData(), &node) != 0 || !S_ISCHR(node.st_mode))
    return QString();
  const QByteArray number =
      QByteArray::number(major(node.st_rdev)) + ':' + QByteArray::number(minor(node.st_rdev));
  for (const QString& name : SystemPortNames(root)) {
    const QString entry = ClassFolder(root) + QLatin1Char('/') + QString(name).replace('/', '!');
    const fileio::ReadResult read = Attribute(entry, QStringLiteral("dev"), 32);
    if (read.error == 0 && read.bytes.trimmed() == number)
      return name;
  }
  return QString();
}

QStringList StablePortNames(const QString& folder, const QStringList& ports) {
  const QDir links(folder.isEmpty() ? QString::fromLatin1(kByIdFolder) : folder);
  QStringList devices;
  for (const QString& port : ports)
    devices << QFileInfo(PortPath(port)).canonicalFilePath();
  QStringList names;
  for (const QString& entry : links.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    const QString link = links.filePath(entry);
    const QString device = QFileInfo(link).canonicalFilePath();
    if (!device.isEmpty() && devices.contains(device))
      names << link;
  }
  return names;
}

}  // namespace serial
