#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "cli/PortInfo.h"

// --match: which boards a watch runs and a udev rule names. A port matches when any of the
// values given matches it.
namespace cli {

struct PortMatch {
  QString text;  // as given
  // VID:PID[:SERIAL]: the USB ids in lower case, as sysfs and udev write them; the serial
  // number as the adapter tells it, empty for any.
  QString vendor, product, serialNumber;
  // Otherwise a glob on a name in /dev/serial/by-id or /dev/serial/by-path, without folder.
  QString glob;

  bool IsUsbId() const { return glob.isEmpty(); }
};

// Parses a --match value. Throws UsageError naming the problem.
PortMatch ParsePortMatch(const QString& text);

// Whether any of matches matches the port: its USB ids (and serial number), or one of its
// by-id or by-path names.
bool AnyMatches(const QList<PortMatch>& matches, const PortDescription& port);

// The --match value of just this USB adapter: VID:PID:SERIAL, or VID:PID when it tells no serial
// number that --match can hold. Empty for a port that is not USB.
QString MatchValueOf(const PortDescription& port);

// Where the system's ports are looked up: sysfs's tty class folder and /dev; empty for the
// machine's own. PEXILO_SYSTEM_ROOT, a folder holding sys/class/tty and dev, stands for the
// machine in tests.
struct SystemRoots {
  QString sys;
  QString dev;
};
SystemRoots TheSystemRoots();

// The folder of device nodes, "/dev" or the stand-in's.
QString DeviceFolder();

// Why this system cannot match ports, as a sentence; empty where it can. The watching commands
// refuse --match with it. Each platform supplies this and what follows in a unit of its own
// (PortChoice_linux.cpp, PortChoice_win.cpp).
QString NoPortMatchReason();

// Whether this system names its devices with udev, for which pexilo udev-rule writes rules.
bool HasUdev();

// What a watch does with a port that appeared under path. Opens no port.
struct WatchChoice {
  bool run = false;
  // Why it is left alone, as its status line says it ("not a USB serial adapter"); empty while
  // names still to come may change that: udev makes the by-id and by-path links after the node.
  QString why;
};
// matches: the --match values; inFolder: the port was found in a --watch-dir folder.
WatchChoice ChooseWatched(const QString& path, const QList<PortMatch>& matches, bool inFolder);

}  // namespace cli
