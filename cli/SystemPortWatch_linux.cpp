// The Linux side of the system's port watch: udev makes a node in /dev for every adapter plugged
// in, and a link to it in /dev/serial/by-id for the USB ones.
#include "cli/PortWatch.h"
#include "cli/PortWatcher.h"

namespace cli {

std::unique_ptr<PortWatch> MakeSystemPortWatch() {
  return std::make_unique<PortWatcher>(PortWatcher::DefaultFolders());
}

QString SystemPortWatchPlace() {
  return PortWatcher::DefaultFolders().join(QStringLiteral(" and "));
}

}  // namespace cli
