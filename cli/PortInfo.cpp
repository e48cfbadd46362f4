#include "cli/PortInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include "fileio/FileIo.h"
#include "serial/PortList.h"
#include "serial/PortName.h"
#include "serial/SystemPorts.h"

namespace cli {

namespace {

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
  const QMultiHash<QString, QString> byId =
      devRoot.isEmpty() ? QMultiHash<QString, QString>() : ByIdLinks(devRoot);
  QList<PortDescription> ports;
  for (const QString& name : serial::SystemSerialPorts(sysRoot)) {
    PortDescription port;
    port.name = name;
    port.path = devRoot.isEmpty() ? serial::PortPath(name) : devRoot + QLatin1Char('/') + name;

    const serial::PortHardware hardware = serial::SystemPortHardware(sysRoot, name);
    port.driver = hardware.driver;
    port.usbId = hardware.usbId;
    port.manufacturer = hardware.manufacturer;
    port.product = hardware.product;
    port.serialNumber = hardware.serialNumber;

    QStringList links = devRoot.isEmpty() ? serial::StablePortNames(QString(), {name})
                                          : byId.values(Resolved(port.path));
    links.sort();
    port.byIdNames = links;
    port.accessible = fileio::MayReadAndWrite(port.path);
    ports.append(port);
  }
  return ports;
}

}  // namespace cli
