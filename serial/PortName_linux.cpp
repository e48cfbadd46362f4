/*
 * Turns a port name into a device path; absolute paths pass unchanged.
 */
#include "serial/PortName.h"

namespace serial {

QString PortPath(const QString& name) {
  if (name.startsWith(QLatin1Char('/')))
    return name;
  return QStringLiteral("/dev/") + name;
}

}  // namespace serial
