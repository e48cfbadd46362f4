#include "cli/PortInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include "fileio/FileIo.h"
#include "serial/PortList.h"

namespace cli {

namespace {

// A sysfs attribute as text; empty when it is missing or unreadable. The USB strings are short;
// the limit only guards against a wrong file.
QString Attribute(const QString& folder, const QString& name) {
  fileio::Opened opened = fileio::OpenRegular(folder + QLatin1Char('/') + name);
  if (!opened.file.IsOpen())
    return QString();
  const fileio::ReadResult read = opened.file.ReadAtMost(4096);
  if (read.error != 0)
    return QString();
  return QString::fromUtf8(read.bytes).trimmed();
}

// The path with every link resolved; for a path that does not exist, its folder resolved and
// its name kept, so that a link to a missing node still compares equal to it.
QString Resolved(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  if (!canonical.isEmpty())
    return canonical;
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                          : folder + QLatin1Char('/') + info.fileName();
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

// by-id links by the node they resolve to.
QMultiHash<QString, QString> ByIdLinks(const QString& devRoot) {
  QMultiHash<QString, QString> links;
  const QDir byId(devRoot + QStringLiteral("/serial/by-id"));
  const QStringList entries =
      byId.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& entry : entries) {
    const QString link = byId.filePath(entry);
    const QString target = QFileInfo(link).symLinkTarget();
    if (!target.isEmpty())
      links.insert(Resolved(target), link);
  }
  return links;
}

}  // namespace

QList<PortDescription> DescribePorts(const QString& sysRoot, const QString& devRoot) {
  const QMultiHash<QString, QString> byId = ByIdLinks(devRoot);
  QList<PortDescription> ports;
  for (const QString& name : serial::SystemSerialPorts(sysRoot)) {
    PortDescription port;
    port.name = name;
    port.path = devRoot + QLatin1Char('/') + name;

    // sysfs writes '/' of names in subfolders of /dev as '!'.
    const QString entry = sysRoot + QLatin1Char('/') + QString(name).replace('/', '!');
    const QString device = entry + QStringLiteral("/device");
    const QString driver = QFileInfo(device + QStringLiteral("/driver")).symLinkTarget();
    if (!driver.isEmpty())
      port.driver = QFileInfo(driver).fileName();

    const QString usb = UsbDeviceFolder(device);
    if (!usb.isEmpty()) {
      port.usbId = Attribute(usb, QStringLiteral("idVendor")) + QLatin1Char(':') +
                   Attribute(usb, QStringLiteral("idProduct"));
      port.manufacturer = Attribute(usb, QStringLiteral("manufacturer"));
      port.product = Attribute(usb, QStringLiteral("product"));
      port.serialNumber = Attribute(usb, QStringLiteral("serial"));
    }

    QStringList links = byId.values(Resolved(port.path));
    links.sort();
    port.byIdNames = links;
    port.accessible = fileio::MayReadAndWrite(port.path);
    ports.append(port);
  }
  return ports;
}

}  // namespace cli
