#include "serial/PortList.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "fileio/FileIo.h"

namespace serial {

bool HasUartBehind(const QString& devicePath) {
  const fileio::Opened device = fileio::Open(devicePath, O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (!device.fd.IsOpen())
    return false;
  serial_struct info{};
  return ::ioctl(device.fd.Get(), TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
}

namespace {
// Bound to the serial8250 driver, or (newer kernels, where a generic port device sits in
// between) placed under the serial8250 platform device.
bool IsLegacyUart(const QString& device) {
  const QString driver = QFileInfo(device + QStringLiteral("/driver")).symLinkTarget();
  if (QFileInfo(driver).fileName() == QLatin1String("serial8250"))
    return true;
  const QStringList parts = QFileInfo(device).canonicalFilePath().split(QLatin1Char('/'));
  return parts.contains(QLatin1String("serial8250"));
}
}  // namespace

QStringList SystemSerialPorts(const QString& sysRoot, const QString& devRoot,
                              const SerialPortProbe& probe) {
  const QDir classDir(sysRoot);
  // Real entries are links into the device tree, so links are followed.
  const QStringList entries =
      classDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::NoSort);

  QStringList ports;
  for (const QString& entry : entries) {
    const QString device = classDir.filePath(entry) + QStringLiteral("/device");
    if (!QFileInfo::exists(device))
      continue;
    // sysfs writes '/' of names in subfolders of /dev as '!'.
    QString name = entry;
    name.replace(QLatin1Char('!'), QLatin1Char('/'));
    if (IsLegacyUart(device) && !(probe && probe(QDir(devRoot).filePath(name))))
      continue;
    ports.append(name);
  }

  std::sort(ports.begin(), ports.end(), [](const QString& a, const QString& b) {
    const int order = a.compare(b, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a < b;
  });
  return ports;
}

}  // namespace serial
