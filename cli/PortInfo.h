#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

// What the machine tells about one serial port without opening it.
struct PortDescription {
  QString name;                                 // "ttyUSB0" as under /dev, "COM3"
  QString path;                                 // "/dev/ttyUSB0", "\\.\COM3"
  QStringList byIdNames;                        // full paths of /dev/serial/by-id links to it
  QStringList byPathNames;                      // full paths of /dev/serial/by-path links to it
  QString driver;                               // "ftdi_sio", "cdc_acm", "serial8250", ...
  QString usbId;                                // "0403:6001", empty when not USB
  QString manufacturer, product, serialNumber;  // USB strings, may be empty
  bool accessible = false;                      // this user may open it for reading and writing
};

// The ports of serial::SystemSerialPorts(sysRoot), in its order, described from what the system
// tells about them (serial::SystemPortHardware) and their stable names (serial::StablePortNames;
// with devRoot, a folder that stands for /dev in tests, the by-id and by-path links under it
// alone). Opens no port, since opening one resets many boards. A value that cannot be read
// stays empty.
QList<PortDescription> DescribePorts(const QString& sysRoot = QString(),
                                     const QString& devRoot = QString());

// The same for the port whose device the node at path is (serial::SystemPortAt), under any name
// or link; none when the system lists no such port.
std::optional<PortDescription> DescribePortAt(const QString& path,
                                              const QString& sysRoot = QString(),
                                              const QString& devRoot = QString());

}  // namespace cli
