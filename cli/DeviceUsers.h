#pragma once

#include <QList>
#include <QString>
#include <optional>

// Who owns a device and who holds it open, as the hints after a port error tell it. Each
// platform supplies this header in a unit of its own (DeviceUsers_linux.cpp for Linux), chosen
// by cli/CMakeLists.txt.
namespace cli {

struct NodeOwner {
  QString user;   // the owning user's name, or its number when it has none
  QString group;  // the owning group's name, or its number
  bool groupIsRoot = false;
  bool groupMayReadAndWrite = false;
};
// The owner of the device node at devicePath (a link followed); none when it cannot be found.
std::optional<NodeOwner> OwnerOf(const QString& devicePath);

struct DeviceHolder {
  qint64 pid = 0;
  QString name;  // the program's name; empty when it cannot be read
};
// The processes that hold the device open (this one included), among those this user may
// look at, in no particular order. processRoot: where the system lists its processes, a fake
// tree in tests; empty: the machine's own.
QList<DeviceHolder> HoldersOf(const QString& devicePath, const QString& processRoot);

}  // namespace cli
