#include "cli/PortWatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "cli/FolderWatch.h"
#include "cli/PortMatch.h"
#include "fileio/FileIo.h"

namespace cli {

namespace {

QString Join(const QString& folder, const QString& name) {
  return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

bool IsCharDevice(const QString& path) {
  return fileio::TypeOf(path) == fileio::FileType::CharacterDevice;
}

}  // namespace

bool IsWatchedName(const QString& folder, const QString& name) {
  // udev makes a link under a hidden temporary name and renames it into place.
  if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
    return false;
  if (QDir::cleanPath(folder) != DeviceFolder())
    return true;
  return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

QStringList PortWatcher::DefaultFolders() {
  return {DeviceFolder(), DeviceFolder() + QStringLiteral("/serial/by-id"),
          DeviceFolder() + QStringLiteral("/serial/by-path")};
}

PortWatcher::PortWatcher(const QStringList& folders, QObject* parent) : PortWatch(parent) {
  try {
    watch_ = std::make_unique<FolderWatch>();
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("cannot watch for new ports: ") + error.what());
  }
  for (const QString& given : folders) {
    const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    const bool known = std::any_of(folders_.begin(), folders_.end(),
                                   [&](const Folder& folder) { return folder.path == path; });
    if (!known)
      folders_.push_back(Folder{path, -1, QString(), {}});
  }
  for (Folder& folder : folders_)
    Arm(folder, true);
  connect(watch_.get(), &FolderWatch::appeared, this,
          [this](int watch, const QString& name) { OnChange(watch, name, false); });
  connect(watch_.get(), &FolderWatch::gone, this,
          [this](int watch, const QString& name) { OnChange(watch, name, true); });
  connect(watch_.get(), &FolderWatch::ended, this, &PortWatcher::OnEnded);
  connect(watch_.get(), &FolderWatch::overflowed, this, &PortWatcher::Rescan);
}

PortWatcher::~PortWatcher() = default;

int PortWatcher::Watch(const QString& dir) {
  const int watch = watch_->Add(dir);
  if (watch >= 0)
    watched_.insert(watch, dir);
  return watch;
}

void PortWatcher::Arm(Folder& folder, bool atStart) {
  for (;;) {
    if (QFileInfo(folder.path).isDir()) {
      folder.waitingIn.clear();
      // A folder this user may not read is left unwatched; the others still work.
      folder.watch = Watch(folder.path);
      if (folder.watch < 0)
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

void PortWatcher::OnEnded(int watch) {
  // The folder went away or was moved: what it held is gone, and it is waited for anew.
  const QString dir = watched_.take(watch);
  for (Folder& folder : folders_) {
    if (folder.watch == watch) {
      Lost(folder);
      Arm(folder, false);
    } else if (folder.watch < 0 && folder.waitingIn == dir) {
      Arm(folder, false);
    }
  }
}

void PortWatcher::OnChange(int watch, const QString& name, bool gone) {
  const QString dir = watched_.value(watch);
  if (dir.isEmpty())
    return;
  const QString path = Join(dir, name);
  for (Folder& folder : folders_) {
    if (folder.watch == watch) {
      OnEntry(folder, name, gone);
    } else if (folder.watch < 0 && folder.waitingIn == dir &&
               (folder.path == path || folder.path.startsWith(path + QLatin1Char('/')))) {
      Arm(folder, false);
    }
  }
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
    if (last || fileio::MayReadAndWrite(path)) {
      settling_.remove(path);
      folder.ports.insert(name, true);
      emit portAppeared(path);
      return;
    }
  } else {
    // Only a link may still become a device (its target not made yet); a file never does.
    if (last || !QFileInfo(path).isSymbolicLink())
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
    if (folder.path == folderPath && folder.watch >= 0)
      Check(folder, name, true);
  }
}

void PortWatcher::Lost(Folder& folder) {
  const QString prefix = folder.path + QLatin1Char('/');
  settling_.removeIf([&](const QString& path) { return path.startsWith(prefix); });
  const QHash<QString, bool> ports = std::exchange(folder.ports, {});
  folder.watch = -1;
  for (auto it = ports.constBegin(); it != ports.constEnd(); ++it) {
    if (it.value())
      emit portGone(Join(folder.path, it.key()));
  }
}

void PortWatcher::Rescan() {
  // Events were dropped: compare each folder with what it holds now.
  for (Folder& folder : folders_) {
    if (folder.watch < 0) {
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
