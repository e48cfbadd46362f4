// The Linux side of a local port's hint: a node's rights and holders can be read, and the
// ports that exist are listed from sysfs.
#include "cli/Hints.h"
#include "serial/PortList.h"

namespace cli {

QString LocalPortHint(const serial::EComPort& error, const QString& devicePath) {
  switch (error.Kind()) {
    case serial::ErrorKind::NoAccess:
      return PermissionHint(devicePath);
    case serial::ErrorKind::Busy:
      return BusyHint(devicePath);
    case serial::ErrorKind::NotFound:
      return MissingPortHint(serial::SystemSerialPorts());
    default:
      return QString();
  }
}

}  // namespace cli
