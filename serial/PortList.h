#pragma once

#include <QString>
#include <QStringList>

namespace serial {

// The machine's serial ports (serial::SystemPortNames, read anew on each call, without opening
// any), sorted ascending ignoring case. root: where the system lists its ports, a fake tree in
// tests; empty: the machine's own.
QStringList SystemSerialPorts(const QString& root = QString());

}  // namespace serial
