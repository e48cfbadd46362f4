// The Linux side of a local port's hint: a node's rights and holders can be read, and the
// ports that exist are listed from sysfs.
#include <QDir>
#include <QFileInfo>

#include "cli/Hints.h"
#include "serial/PortList.h"

namespace cli {

namespace {

// A bare name is looked for under /dev; one that lies in the current folder instead was most
// likely meant as a path there, as the simulator's --link makes them.
QString NameInFolderHint(const QString& devicePath, const QString& name) {
  if (name.isEmpty() || name.contains(QLatin1Char('/')) ||
      devicePath != QStringLiteral("/dev/") + name ||
      !QFileInfo::exists(QDir::current().filePath(name)))
    return QString();
  return QStringLiteral("There is no %1, but %2 is in the current folder: did you mean ./%2?")
      .arg(devicePath, name);
}

}  // namespace

QString LocalPortHint(const serial::EComPort& error, const QString& devicePath,
                      const QString& name) {
  switch (error.Kind()) {
    case serial::ErrorKind::NoAccess:
      return PermissionHint(devicePath);
    case serial::ErrorKind::Busy:
      return BusyHint(devicePath);
    case serial::ErrorKind::NotFound:
      if (const QString hint = NameInFolderHint(devicePath, name); !hint.isEmpty())
        return hint;
      return MissingPortHint(serial::SystemSerialPorts());
    default:
      return QString();
  }
}

}  // namespace cli
