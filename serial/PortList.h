#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace serial {

// Asked of a legacy on-board UART: is there a real port behind the device path?
using SerialPortProbe = std::function<bool(const QString& devicePath)>;

// Opens the device without waiting and asks the driver for the port's type; an unknown type,
// or a device that cannot be opened or asked, means no port.
bool HasUartBehind(const QString& devicePath);

// The machine's serial ports, read anew on each call: the tty entries under sysRoot that are
// backed by a device. Entries of the serial8250 driver exist for every possible on-board UART,
// so these (bound to that driver, or below its platform device) are kept only when the probe
// finds a port behind devRoot/<name>. Names are those
// under devRoot ("ttyS0", "ttyUSB0"), sorted ascending ignoring case. A tree that cannot be
// read gives an empty list.
QStringList SystemSerialPorts(const QString& sysRoot = QStringLiteral("/sys/class/tty"),
                              const QString& devRoot = QStringLiteral("/dev"),
                              const SerialPortProbe& probe = HasUartBehind);

}  // namespace serial
