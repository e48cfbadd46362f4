/*
 * Returns the system's port names sorted ignoring case, with names that differ only in case
 * ordered case-sensitively so the order is fixed.
 */
#include "serial/PortList.h"

#include <algorithm>

#include "serial/SystemPorts.h"

namespace serial {

QStringList SystemSerialPorts(const QString& root) {
  QStringList ports = SystemPortNames(root);
  std::sort(ports.begin(), ports.end(), [](const QString& a, const QString& b) {
    const int order = a.compare(b, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a < b;
  });
  return ports;
}

}  // namespace serial
