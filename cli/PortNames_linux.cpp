// The Linux side of port names: a relative path is the current folder's, as a shell's would be;
// and of a device's key: one node has many names (links, /dev/serial/by-id) and one device
// number.
#include <QDir>
#include <QFileInfo>

#include "cli/PortNames.h"
#include "fileio/FileIo.h"
#include "serial/NetworkName.h"

namespace cli {

QString PortFromName(const QString& name) {
  if (serial::IsNetworkName(name) || name.startsWith(QLatin1Char('/')) ||
      !name.contains(QLatin1Char('/')))
    return name;
  return QDir::cleanPath(QDir::current().absoluteFilePath(name));
}

QString LocalDeviceKey(const QString& path) {
  if (const std::optional<quint64> number = fileio::CharacterDeviceNumber(path))
    return QStringLiteral("device %1").arg(*number);
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

}  // namespace cli
