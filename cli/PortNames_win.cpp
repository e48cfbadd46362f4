// The Windows side of a device's key: a port has its one name in the device namespace (\\.\COM3),
// written in any case. Nothing is opened to compare, since a COM port opens for one program
// alone and opening it resets many boards.
#include "cli/PortNames.h"

namespace cli {

QString LocalDeviceKey(const QString& path) {
  return path.toUpper();
}

}  // namespace cli
