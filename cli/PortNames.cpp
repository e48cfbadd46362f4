#include "cli/PortNames.h"

#include <QDir>
#include <QFileInfo>

#include "cli/PortJob.h"
#include "fileio/FileIo.h"
#include "serial/ComPort.h"
#include "serial/NetworkName.h"

namespace cli {

namespace {

QStringList PathParts(const QString& port) {
  // A network port's name is no path: whole, it tells the port from the others.
  if (serial::IsNetworkName(port))
    return {port};
  return QDir::cleanPath(QFileInfo(serial::TComPort::DevicePath(port)).absoluteFilePath())
      .split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The path's last count parts, joined.
QString End(const QStringList& parts, qsizetype count) {
  return parts.mid(std::max<qsizetype>(0, parts.size() - count)).join(QLatin1Char('/'));
}

}  // namespace

QString DeviceKey(const QString& port) {
  // Scheme and host names are the same in any case.
  if (const std::optional<serial::NetworkName> network = serial::ParseNetworkName(port))
    return QStringLiteral("%1://%2").arg(
        network->scheme == serial::NetworkName::Scheme::Rfc2217 ? "rfc2217" : "socket",
        serial::HostAndPort(*network).toLower());
  return LocalDeviceKey(serial::TComPort::DevicePath(port));
}

DistinctPorts DropRepeatedPorts(const QStringList& ports) {
  DistinctPorts distinct;
  QStringList keys;
  for (const QString& port : ports) {
    const QString key = DeviceKey(port);
    if (const qsizetype earlier = keys.indexOf(key); earlier >= 0) {
      distinct.repeated.append({port, distinct.ports[earlier]});
      continue;
    }
    keys << key;
    distinct.ports << port;
  }
  return distinct;
}

QStringList DistinctLabels(const QStringList& ports) {
  QStringList labels;
  QList<QStringList> paths;
  for (const QString& port : ports) {
    labels << PortLabel(port);
    paths << PathParts(port);
  }
  QStringList distinct = labels;
  for (qsizetype i = 0; i < ports.size(); ++i) {
    if (labels.count(labels[i]) == 1)
      continue;
    // The shortest end of the path that no other port's path ends in, never shorter than
    // the usual label.
    const qsizetype shortest = labels[i].count(QLatin1Char('/')) + 1;
    for (qsizetype count = shortest; count <= paths[i].size(); ++count) {
      const QString end = End(paths[i], count);
      bool shared = false;
      for (qsizetype j = 0; j < ports.size() && !shared; ++j)
        shared = j != i && End(paths[j], count) == end;
      distinct[i] = end;
      if (!shared)
        break;
    }
  }
  return distinct;
}

QString PortFileName(const QString& port) {
  QString name;
  if (const std::optional<serial::NetworkName> network = serial::ParseNetworkName(port))
    name = network->host + QLatin1Char('_') + QString::number(network->port);
  else if (serial::IsNetworkName(port))
    name = port.mid(port.indexOf(QLatin1String("://")) + 3);
  else
    // The file name alone: a label such as "serial/by-id/usb-..." would name folders.
    name = QFileInfo(port).fileName();
  // NTFS takes a colon for a stream's name, and Windows drops a trailing dot or space.
  for (QChar& c : name)
    if (c.category() == QChar::Other_Control || QStringLiteral("<>:\"/\\|?*").contains(c))
      c = QLatin1Char('_');
  for (qsizetype i = name.size() - 1;
       i >= 0 && (name[i] == QLatin1Char('.') || name[i] == QLatin1Char(' ')); --i)
    name[i] = QLatin1Char('_');
  return name;
}

QString OutputFileFor(const QString& output, const QString& port) {
  QString file = output;
  return file.replace(QLatin1String("{port}"), PortFileName(port));
}

bool SameFile(const QString& first, const QString& second) {
  if (QDir::cleanPath(QFileInfo(first).absoluteFilePath()) ==
      QDir::cleanPath(QFileInfo(second).absoluteFilePath()))
    return true;
  return fileio::IsSameFile(first, second);
}

}  // namespace cli
