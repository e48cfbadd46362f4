#include "cli/PortWatcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace cli {

namespace {

// Entries coming and going, a node's rights set by udev after it was made, and a watched
// folder itself removed or moved away.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

QString Join(const QString& folder, const QString& name) {
  return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

bool IsCharDevice(const QString& path) {
  struct stat node {};
  return ::stat(Native(path).constData(), &node) == 0 && S_ISCHR(node.st_mode);
}

}  // namespace

bool IsWatchedName(const QString& folder, const QString& name) {
  // udev makes a link under a hidden temporary name and renames it into place.
  if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
    return false;
  if (QDir::cleanPath(folder) != QLatin1String("/dev"))
    return true;
  return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

QStringList PortWatcher::DefaultFolders() {
  return {QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id")};
}

PortWatcher::PortWatcher(const QStringList& folders, QObject* parent) : QObject(parent) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0)
    throw std::runtime_error(std::string("cannot watch for new ports: inotify: ") +
                             std::strerror(errno));
  for (const QString& given : folders) {
    const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    const bool known = std::any_of(folders_.begin(), folders_.end(),
                                   [&](const Folder& folder) { return folder.path == path; });
    if (!known)
      folders_.push_back(Folder{path, -1, QString(), {}});
  }
  for (Folder& folder : folders_)
    Arm(folder, true);
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadEvents(); });
}

PortWatcher::~PortWatcher() {
  // The notifier goes before the descriptor it watches.
  delete notifier_;
  ::close(fd_);
}

int PortWatcher::Watch(const QString& dir) {
  const int wd = ::inotify_add_watch(fd_, Native(dir).constData(), kWatchMask);
  if (wd >= 0)
    watched_.insert(wd, dir);
  return wd;
}

void PortWatcher::Arm(Folder& folder, bool atStart) {
  for (;;) {
    if (QFileInfo(folder.path).isDir()) {
      folder.waitingIn.clear();
      // A folder this user may not read is left unwatched; the others still work.
      folder.wd = Watch(folder.path);
      if (folder.wd < 0)
        return;
      // Watched first, listed second: an entry made in between is seen twice, never missed.
      const QStringList names =
          QDir(folder.path)
              .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
      for (const QString& name : names) {
        if (!IsWatchedName(folder.path, name))
          continue;
        if (!atStart)
          Check(folder, name, false);
        else if (IsCharDevice(Join(folder.path, name)))
          folder.ports.insert(name, false);
      }
      return;
    }
    QString parent = folder.path;
    do {
      parent = QFileInfo(parent).path();
    } while (!QFileInfo(parent).isDir() && parent != QLatin1String("/"));
    if (Watch(parent) < 0)
      return;
    // The next folder on the way may have been made before the watch took hold.
    const QString rest = folder.path.mid(parent.size() + (parent == QLatin1String("/") ? 0 : 1));
    if (QFileInfo(Join(parent, rest.section(QLatin1Char('/'), 0, 0))).isDir())
      continue;
    folder.waitingIn = parent;
    return;
  }
}

void PortWatcher::ReadEvents() {
  alignas(inotify_event) char buffer[8192];
  bool overflow = false;
  for (;;) {
    const ssize_t length = ::read(fd_, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR)
      continue;
    if (length <= 0)
      break;
    for (ssize_t at = 0; at < length;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const QString name = event.len > 0 ? QFile::decodeName(buffer + at + sizeof event) : "";
      at += sizeof event + event.len;

      if (event.mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      const QString dir = watched_.value(event.wd);
      if (event.mask & IN_IGNORED) {
        // The folder went away or was moved: what it held is gone, and it is waited for anew.
        watched_.remove(event.wd);
        for (Folder& folder : folders_) {
          if (folder.wd == event.wd) {
            Lost(folder);
            Arm(folder, false);
          } else if (folder.wd < 0 && folder.waitingIn == dir) {
            Arm(folder, false);
          }
        }
        continue;
      }
      if (event.mask & IN_MOVE_SELF) {
        // The watch would follow the folder to its new place; drop it (IN_IGNORED follows).
        ::inotify_rm_watch(fd_, event.wd);
        continue;
      }
      if (name.isEmpty() || dir.isEmpty())
        continue;
      const QString path = Join(dir, name);
      for (Folder& folder : folders_) {
        if (folder.wd == event.wd) {
          OnEntry(folder, name, event.mask & (IN_DELETE | IN_MOVED_FROM));
        } else if (folder.wd < 0 && folder.waitingIn == dir &&
                   (folder.path == path || folder.path.startsWith(path + QLatin1Char('/')))) {
          Arm(folder, false);
        }
      }
    }
  }
  if (overflow)
    Rescan();
}

void PortWatcher::OnEntry(Folder& folder, const QString& name, bool gone) {
  if (!IsWatchedName(folder.path, name))
    return;
  if (!gone) {
    Check(folder, name, false);
    return;
  }
  const QString path = Join(folder.path, name);
  settling_.remove(path);
  const auto found = folder.ports.constFind(name);
  if (found == folder.ports.constEnd())
    return;
  const bool reported = found.value();
  folder.ports.erase(found);
  if (reported)
    emit portGone(path);
}

void PortWatcher::Check(Folder& folder, const QString& name, bool last) {
  if (folder.ports.contains(name))
    return;
  const QString path = Join(folder.path, name);
  if (IsCharDevice(path)) {
    // A node udev has not given its rights yet would fail to open: it gets a moment, but
    // is reported in the end either way, so that the failure is seen.
    if (last || ::access(Native(path).constData(), R_OK | W_OK) == 0) {
      settling_.remove(path);
      folder.ports.insert(name, true);
      emit portAppeared(path);
      return;
    }
  } else {
    // Only a link may still become a device (its target not made yet); a file never does.
    struct stat entry {};
    if (last || ::lstat(Native(path).constData(), &entry) != 0 || !S_ISLNK(entry.st_mode))
      return;
  }
  if (last || settling_.contains(path))
    return;
  settling_.insert(path);
  QTimer::singleShot(kSettleMs, this,
                     [this, folderPath = folder.path, name] { Settle(folderPath, name); });
}

void PortWatcher::Settle(const QString& folderPath, const QString& name) {
  if (!settling_.remove(Join(folderPath, name)))
    return;
  for (Folder& folder : folders_) {
    if (folder.path == folderPath && folder.wd >= 0)
      Check(folder, name, true);
  }
}

void PortWatcher::Lost(Folder& folder) {
  const QString prefix = folder.path + QLatin1Char('/');
  settling_.removeIf([&](const QString& path) { return path.startsWith(prefix); });
  const QHash<QString, bool> ports = std::exchange(folder.ports, {});
  folder.wd = -1;
  for (auto it = ports.constBegin(); it != ports.constEnd(); ++it) {
    if (it.value())
      emit portGone(Join(folder.path, it.key()));
  }
}

void PortWatcher::Rescan() {
  // Events were dropped: compare each folder with what it holds now.
  for (Folder& folder : folders_) {
    if (folder.wd < 0) {
      Arm(folder, false);
      continue;
    }
    const QStringList known = folder.ports.keys();
    for (const QString& name : known) {
      if (!IsCharDevice(Join(folder.path, name)))
        OnEntry(folder, name, true);
    }
    const QStringList names =
        QDir(folder.path)
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
      if (IsWatchedName(folder.path, name))
        Check(folder, name, false);
    }
  }
}

}  // namespace cli
