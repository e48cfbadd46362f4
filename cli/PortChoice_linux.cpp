// The Linux side of choosing ports: sysfs tells which adapter a node belongs to, and the
// kernel's list of terminal drivers which device numbers are terminals. No port is opened:
// opening one resets many boards.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "cli/PortMatch.h"

namespace cli {

namespace {

// The majors of the terminal drivers, /proc/tty/drivers' third column ("pty_slave /dev/pts 136
// 0-1048575 pty:slave").
QSet<unsigned> TerminalMajors() {
  QSet<unsigned> majors;
  QFile drivers(QStringLiteral("/proc/tty/drivers"));
  if (!drivers.open(QIODevice::ReadOnly))
    return majors;
  for (const QByteArray& line : drivers.readAll().split('\n')) {
    const QList<QByteArray> columns = line.simplified().split(' ');
    bool isNumber = false;
    const unsigned major = columns.size() > 2 ? columns[2].toUInt(&isNumber) : 0;
    if (isNumber)
      majors.insert(major);
  }
  return majors;
}

// A character device of a terminal driver: a serial adapter, or a pseudo-terminal such as the
// simulator's.
bool IsTerminal(const QString& path) {
  struct stat node {};
  if (::stat(QFile::encodeName(path).constData(), &node) != 0 || !S_ISCHR(node.st_mode))
    return false;
  return TerminalMajors().contains(major(node.st_rdev));
}

}  // namespace

QString NoPortMatchReason() {
  return QString();
}

bool HasUdev() {
  return true;
}

WatchChoice ChooseWatched(const QString& path, const QList<PortMatch>& matches, bool inFolder) {
  const SystemRoots roots = TheSystemRoots();
  if (!matches.isEmpty()) {
    const std::optional<PortDescription> port = DescribePortAt(path, roots.sys, roots.dev);
    if (port && AnyMatches(matches, *port))
      return {true, QString()};
    // A glob looks at the links udev makes after the node: the node of a USB adapter waits for
    // them, and they decide as they appear.
    const bool linksToCome = port && !port->usbId.isEmpty() &&
                             QFileInfo(path).path() == DeviceFolder() &&
                             std::any_of(matches.begin(), matches.end(),
                                         [](const PortMatch& m) { return !m.IsUsbId(); });
    return {false, linksToCome ? QString() : QStringLiteral("does not match --match")};
  }
  // A folder of the user's holds what the user linked there, the simulator's ports too.
  if (inFolder)
    return IsTerminal(path) ? WatchChoice{true, QString()}
                            : WatchChoice{false, QStringLiteral("not a terminal")};
  // /dev holds the machine's own ports and modems as well; a board comes on a USB adapter.
  const std::optional<PortDescription> port = DescribePortAt(path, roots.sys, roots.dev);
  if (port && !port->usbId.isEmpty())
    return {true, QString()};
  return {false, QStringLiteral("not a USB serial adapter")};
}

}  // namespace cli
