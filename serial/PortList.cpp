#include "serial/PortList.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "fileio/FileIo.h"

namespace serial {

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

// The port type the driver found, from the entry's "type" attribute; 0 (PORT_UNKNOWN) is a
// phantom. The attribute is a short decimal number; anything else counts as no UART.
bool HasUartType(const QString& entry) {
  fileio::Opened attribute = fileio::OpenRegular(entry + QStringLiteral("/type"));
  if (!attribute.file.IsOpen())
    return false;
  const fileio::ReadResult read = attribute.file.ReadAtMost(32);
  if (read.error != 0 || read.more)
    return false;
  bool isNumber = false;
  const int type = read.bytes.trimmed().toInt(&isNumber);
  return isNumber && type != 0;
}
}  // namespace

QStringList SystemSerialPorts(const QString& sysRoot) {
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
    if (IsLegacyUart(device) && !HasUartType(classDir.filePath(entry)))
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
