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

// The links of a folder of stable names by the node they resolve to.
QMultiHash<QString, QString> LinksIn(const QString& folder) {
  QMultiHash<QString, QString> links;
  const QDir byId(folder);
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

// The stable names of the port name in folder (its path under /dev, or in devRoot), sorted.
QStringList LinksTo(const QString& name, const QString& devRoot, const char* folder) {
  const QString systemFolder = QString::fromLatin1(folder);
  QStringList links;
  if (devRoot.isEmpty())
    links = serial::StablePortNames(systemFolder, {name});
  else
    links =
        LinksIn(devRoot + systemFolder.mid(4)).values(Resolved(devRoot + QLatin1Char('/') + name));
  links.sort();
  return links;
}

PortDescription Describe(const QString& name, const QString& sysRoot, const QString& devRoot) {
  PortDescription port;
  port.name = name;
  port.path = devRoot.isEmpty() ? serial::PortPath(name) : devRoot + QLatin1Char('/') + name;

  const serial::PortHardware hardware = serial::SystemPortHardware(sysRoot, name);
  port.driver = hardware.driver;
  port.usbId = hardware.usbId;
  port.manufacturer = hardware.manufacturer;
  port.product = hardware.product;
  port.serialNumber = hardware.serialNumber;

  port.byIdNames = LinksTo(name, devRoot, serial::kByIdFolder);
  port.byPathNames = LinksTo(name, devRoot, serial::kByPathFolder);
  port.accessible = fileio::MayReadAndWrite(port.path);
  return port;
}

}  // namespace

QList<PortDescription> DescribePorts(const QString& sysRoot, const QString& devRoot) {
  QList<PortDescription> ports;
  for (const QString& name : serial::SystemSerialPorts(sysRoot))
    ports.append(Describe(name, sysRoot, devRoot));
  return ports;
}

std::optional<PortDescription> DescribePortAt(const QString& path, const QString& sysRoot,
                                              const QString& devRoot) {
  const QString name = serial::SystemPortAt(sysRoot, path);
  if (name.isEmpty())
    return std::nullopt;
  return Describe(name, sysRoot, devRoot);
}

}  // namespace cli
