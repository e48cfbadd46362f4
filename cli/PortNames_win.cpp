// The Windows side of port names: a name is the system's own ("COM3", "\\.\COM10") and stays
// as given; and of a device's key: a port has its one name in the device namespace (\\.\COM3),
// written in any case. Nothing is opened to compare, since a COM port opens for one program
// alone and opening it resets many boards.
#include "cli/PortNames.h"

namespace cli {

QString PortFromName(const QString& name) {
  return name;
}

QString LocalDeviceKey(const QString& path) {
  return path.toUpper();
}

}  // namespace cli
