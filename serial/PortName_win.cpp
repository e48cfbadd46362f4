#include "serial/PortName.h"

namespace serial {

// The device namespace reaches every port, COM10 and above included, which the bare name does
// not.
QString PortPath(const QString& name) {
  const QString prefix = QStringLiteral("\\\\.\\");
  if (name.startsWith(prefix))
    return name;
  return prefix + name;
}

}  // namespace serial
