// The Windows side of a local port's hint. Windows opens a COM port for one program at a time
// and refuses the next with ERROR_ACCESS_DENIED, whatever the user's rights: a refusal means
// another program has the port open, and which one Windows does not tell (DeviceUsers_win.cpp).
// A name it does not know (ERROR_FILE_NOT_FOUND) gets the ports its registry lists.
#include "cli/Hints.h"
#include "serial/PortList.h"

namespace cli {

QString LocalPortHint(const serial::EComPort& error, const QString&, const QString&) {
  switch (error.Kind()) {
    case serial::ErrorKind::NoAccess:
    case serial::ErrorKind::Busy:
      return QStringLiteral(
          "Another program has the port open, such as a terminal program or the Pexilo "
          "Commander window; close it first.");
    case serial::ErrorKind::NotFound:
      return MissingPortHint(serial::SystemSerialPorts());
    default:
      return QString();
  }
}

}  // namespace cli
