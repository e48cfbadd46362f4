// The Linux side of the folder watch: one inotify descriptor for all folders, read when the
// event loop sees it readable.
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "cli/FolderWatch.h"

namespace cli {

namespace {

// Entries coming and going, a node's rights set by udev after it was made, and a watched
// folder itself removed or moved away.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

QString NoFolderWatchReason() {
  return QString();
}

struct FolderWatch::Native {
  int fd = -1;
  QSocketNotifier* notifier = nullptr;
};

FolderWatch::FolderWatch(QObject* parent) : QObject(parent), native_(std::make_unique<Native>()) {
  native_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (native_->fd < 0)
    throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
  native_->notifier = new QSocketNotifier(native_->fd, QSocketNotifier::Read, this);
  connect(native_->notifier, &QSocketNotifier::activated, this, [this] {
    const int fd = native_->fd;
    alignas(inotify_event) char buffer[8192];
    bool overflow = false;
    for (;;) {
      const ssize_t length = ::read(fd, buffer, sizeof buffer);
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
        } else if (event.mask & IN_IGNORED) {
          emit ended(event.wd);
        } else if (event.mask & IN_MOVE_SELF) {
          // The watch would follow the folder to its new place; it is dropped (IN_IGNORED
          // follows).
          ::inotify_rm_watch(fd, event.wd);
        } else if (!name.isEmpty()) {
          if (event.mask & (IN_DELETE | IN_MOVED_FROM))
            emit gone(event.wd, name);
          else
            emit appeared(event.wd, name);
        }
      }
    }
    if (overflow)
      emit overflowed();
  });
}

FolderWatch::~FolderWatch() {
  // The notifier goes before the descriptor it watches.
  delete native_->notifier;
  ::close(native_->fd);
}

int FolderWatch::Add(const QString& folder) {
  return ::inotify_add_watch(native_->fd, QFile::encodeName(folder).constData(), kWatchMask);
}

}  // namespace cli
