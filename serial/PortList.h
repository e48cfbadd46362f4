#pragma once

#include <QString>
#include <QStringList>

namespace serial {

// The machine's serial ports, read anew on each call from the tty entries under sysRoot that
// are backed by a device. Entries of the serial8250 driver exist for every possible on-board
// UART, so these (bound to that driver, or below its platform device) are kept only when the
// entry's "type" attribute names a UART: a type of 0 (PORT_UNKNOWN), or a type that is missing
// or cannot be read, means there is none. Nothing under /dev is opened, since opening a port
// raises DTR and RTS, which resets many boards. Names are those under /dev ("ttyS0",
// "ttyUSB0"), sorted ascending ignoring case. A tree that cannot be read gives an empty list.
QStringList SystemSerialPorts(const QString& sysRoot = QStringLiteral("/sys/class/tty"));

}  // namespace serial
