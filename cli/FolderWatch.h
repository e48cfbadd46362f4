#pragma once

#include <QObject>
#include <QString>
#include <memory>

// Entries that come and go in folders, as the system reports them; PortWatcher decides what
// they mean. Each platform supplies this header in a unit of its own (FolderWatch_linux.cpp for
// Linux: inotify; FolderWatch_win.cpp: none, it says why), chosen by cli/CMakeLists.txt. Runs on
// the event loop of the thread it lives in; nothing polls.
namespace cli {

// Why this system has no folder to watch for ports, as a sentence; empty where it has. The
// command line refuses --watch-dir with it.
QString NoFolderWatchReason();

class FolderWatch : public QObject {
  Q_OBJECT

 public:
  // Throws std::runtime_error, saying why, when the system has no watch to give.
  explicit FolderWatch(QObject* parent = nullptr);
  ~FolderWatch() override;

  // Watches the folder itself (not a link to one): the entries that appear in it, the entries
  // that go, and its own end. Returns the watch's number, the same for a folder watched twice,
  // or -1 when it cannot be watched (missing, no folder, or not readable for this user).
  int Add(const QString& folder);

 signals:
  // An entry was made or moved in, or its rights changed (udev gives a node its group late).
  void appeared(int watch, const QString& name);
  // An entry was removed or moved away.
  void gone(int watch, const QString& name);
  // The folder was removed or moved away, and its watch has ended.
  void ended(int watch);
  // The system dropped changes: what the folders hold has to be looked at anew. Comes after
  // the changes that were reported with it.
  void overflowed();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace cli
