#pragma once

#include <QString>
#include <QStringList>

// What the system tells about its serial ports without opening one: opening a port raises DTR
// and RTS, which resets many boards. Read anew on each call. Each platform supplies this header
// in a unit of its own (SystemPorts_linux.cpp for Linux, from sysfs; SystemPorts_win.cpp for
// Windows, from the registry), chosen by serial/CMakeLists.txt.
//
// root is where the system lists its ports, a fake tree or registry key in tests
// ("HKCU\Software\...": HKEY_CURRENT_USER or HKCU, HKEY_LOCAL_MACHINE or HKLM, then the key);
// empty: the machine's own.
namespace serial {

// The ports that exist, by the names programs open them under ("ttyS0", "ttyUSB0" under /dev;
// "COM3" on Windows), in no particular order: SystemSerialPorts (serial/PortList.h) sorts them.
// What the system lists without hardware behind it is left out. A list that cannot be read
// gives no ports.
QStringList SystemPortNames(const QString& root);

// What the hardware behind a port tells about itself; a value it does not tell stays empty.
struct PortHardware {
  QString driver;                               // "ftdi_sio", "cdc_acm", "serial8250", ...
  QString usbId;                                // "0403:6001", empty when not USB
  QString manufacturer, product, serialNumber;  // USB strings, may be empty
};
PortHardware SystemPortHardware(const QString& root, const QString& name);

// The port (a name as SystemPortNames gives it) whose device the node at path is, links
// followed: on Linux the one whose sysfs entry has the node's device number, so that any name
// of the node is found, however it is linked; on Windows the COM name of path itself. Opens
// nothing. Empty when the system lists no such port (a pseudo-terminal has no sysfs entry).
QString SystemPortAt(const QString& root, const QString& path);

// The names that stay the same when a port's adapter is plugged in again: the links in folder
// (empty: /dev/serial/by-id) that lead to one of ports (names as programs open them), as full
// paths. Empty where the system keeps no such names. Linux keeps two folders of them:
// kByIdFolder (the adapter's maker, product and serial number) and kByPathFolder (the socket it
// is plugged into: on a bench, the slot).
inline constexpr char kByIdFolder[] = "/dev/serial/by-id";
inline constexpr char kByPathFolder[] = "/dev/serial/by-path";
QStringList StablePortNames(const QString& folder, const QStringList& ports);

}  // namespace serial
