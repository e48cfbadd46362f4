// The Linux side of a device's key: one node has many names (links, /dev/serial/by-id) and one
// device number.
#include <QDir>
#include <QFileInfo>

#include "cli/PortNames.h"
#include "fileio/FileIo.h"

namespace cli {

QString LocalDeviceKey(const QString& path) {
  if (const std::optional<quint64> number = fileio::CharacterDeviceNumber(path))
    return QStringLiteral("device %1").arg(*number);
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

}  // namespace cli
