// The Windows side of the device's users. A COM port has no owner or group that would explain a
// refusal, and who holds it open is known only to the kernel's handle table, which no documented
// call lists: nothing is found, and the hints say what the system allows (Hints_win.cpp).
#include "cli/DeviceUsers.h"

namespace cli {

std::optional<NodeOwner> OwnerOf(const QString&) {
  return std::nullopt;
}

QList<DeviceHolder> HoldersOf(const QString&, const QString&) {
  return {};
}

}  // namespace cli
