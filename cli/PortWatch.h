#pragma once

#include <QObject>
#include <QString>
#include <memory>

// Ports that come and go, however they are found: folders of device nodes (PortWatcher) or the
// system's own list of ports. pexilo --watch runs a board on every port reported.
namespace cli {

// Runs on the event loop of the thread it lives in; nothing polls. A slot must not delete the
// watch directly (deleteLater does).
class PortWatch : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  // A port that was not there before, by the name it opens under. Ports present when the watch
  // began are not reported; one that goes and comes back is.
  void portAppeared(const QString& path);
  // A reported port has gone.
  void portGone(const QString& path);
};

// The system's watch for ports plugged in, as pexilo --watch follows them without --watch-dir.
// Each platform supplies it in a unit of its own (SystemPortWatch_linux.cpp: new nodes in /dev
// and links in /dev/serial/by-id and by-path; SystemPortWatch_win.cpp: the registry's list of
// serial ports), chosen by cli/CMakeLists.txt. Throws std::runtime_error, saying why, when the
// system cannot watch.
std::unique_ptr<PortWatch> MakeSystemPortWatch();

// What the system's watch follows, as a message tells the user ("/dev, /dev/serial/by-id and
// /dev/serial/by-path").
QString SystemPortWatchPlace();

}  // namespace cli
