#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace cli {

// The port a name given to pexilo stands for, from the platform's unit. Linux: a name with a
// "/" that does not begin with one is a path from the current folder ("ports/sim1", "./sim1",
// "../sim1"), made absolute; a bare name ("ttyUSB0") stays, for /dev; a path and a network name
// stay as they are. Windows: every name stays as it is ("COM3").
QString PortFromName(const QString& name);

// What names one device: a network port's scheme, host and port, else LocalDeviceKey of its
// path.
QString DeviceKey(const QString& port);

// What names the local device at the system's path for it, from the platform's unit. Linux:
// its device number for a device node (so that a link, a /dev/serial/by-id name and the node
// itself compare equal), else the canonical path, else the path as given. Windows: the path
// in capitals, as a port's name counts in any case and nothing links to a port.
QString LocalDeviceKey(const QString& path);

struct RepeatedPort {
  QString name;   // the name dropped
  QString first;  // the earlier name of the same device, which runs
};

struct DistinctPorts {
  QStringList ports;  // the first name of each device, in the order given
  QList<RepeatedPort> repeated;
};

// Keeps one name per device: a run given the same port twice runs it once.
DistinctPorts DropRepeatedPorts(const QStringList& ports);

// A label per port that tells it from the others: its PortLabel, lengthened by whole folders
// of its path where another port would have the same ("a/port", "b/port").
QStringList DistinctLabels(const QStringList& ports);

// What {port} becomes in a file name: the port's file name, or a network port's host and port
// joined by "_" (rfc2217://bench1:4001: bench1_4001), with each character that Linux or Windows
// treats specially in a file name as "_": < > : " / \ | ? *, control characters and a trailing
// dot or space. The same on every system, so that a bench names its files alike on both.
QString PortFileName(const QString& port);

// The file read -o writes for the port: {port} in output becomes PortFileName(port).
QString OutputFileFor(const QString& output, const QString& port);

// Whether the two names lead to one file: the same path, or one file through links.
bool SameFile(const QString& first, const QString& second);

}  // namespace cli
