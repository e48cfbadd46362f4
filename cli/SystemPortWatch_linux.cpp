// The Linux side of the system's port watch: udev makes a node in /dev for every adapter plugged
// in, and links to it in /dev/serial/by-id and /dev/serial/by-path for the USB ones.
#include "cli/PortWatch.h"
#include "cli/PortWatcher.h"

namespace cli {

std::unique_ptr<PortWatch> MakeSystemPortWatch() {
  return std::make_unique<PortWatcher>(PortWatcher::DefaultFolders());
}

QString SystemPortWatchPlace() {
  QStringList folders = PortWatcher::DefaultFolders();
  const QString last = folders.takeLast();
  return folders.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

}  // namespace cli
