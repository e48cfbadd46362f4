#include "fileio/FileIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <functional>

namespace fileio {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

Fd::~Fd() {
  Close();
}

int Fd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int Fd::Close() {
  if (fd_ < 0)
    return 0;
  // Not retried on EINTR: Linux has released the descriptor either way.
  const int result = ::close(Release());
  return result == 0 ? 0 : errno;
}

namespace {

Opened OpenNative(const QByteArray& native, int flags, mode_t mode) {
  Opened opened;
  int fd;
  do {
    fd = ::open(native.constData(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    opened.error = errno;
  else
    opened.fd = Fd(fd);
  return opened;
}

}  // namespace

Opened Open(const QString& path, int flags, mode_t mode) {
  return OpenNative(QFile::encodeName(path), flags, mode);
}

namespace {

int NotRegularError(mode_t mode) {
  return S_ISDIR(mode) ? EISDIR : EACCES;
}

// A hidden name in the folder that no other file is likely to have; short, so that the
// longest name a target may have still leaves room for it.
QByteArray TempName(const QByteArray& folder) {
  return folder + "/.pexilo-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) +
         ".tmp";
}

}  // namespace

Opened OpenRegular(const QString& path, int flags, mode_t mode) {
  const QByteArray native = QFile::encodeName(path);
  Opened opened;
  struct stat info {};
  if (::stat(native.constData(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      opened.error = NotRegularError(info.st_mode);
      return opened;
    }
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    opened.error = errno;
    return opened;
  }

  opened = OpenNative(native, flags | O_NONBLOCK, mode);
  if (!opened.fd.IsOpen())
    return opened;
  // The name may have been given to something else between the two looks.
  int error = 0;
  if (::fstat(opened.fd.Get(), &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode))
    error = NotRegularError(info.st_mode);
  if (error != 0) {
    opened.fd.Close();
    opened.error = error;
    return opened;
  }
  opened.size = info.st_size;
  return opened;
}

ReadResult ReadAtMost(int fd, qsizetype limit, int stopFd) {
  ReadResult result;
  char chunk[65536];
  for (;;) {
    if (stopFd >= 0) {
      pollfd watched[] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        result.error = errno;
        return result;
      }
      if ((watched[1].revents & POLLIN) != 0) {
        result.stopped = true;
        return result;
      }
    }
    // Once the limit is reached, one more byte tells whether the file went on.
    const qsizetype left = limit - result.bytes.size();
    const size_t want = left > 0 ? static_cast<size_t>(std::min<qsizetype>(left, sizeof chunk)) : 1;
    const ssize_t got = ::read(fd, chunk, want);
    if (got < 0) {
      if (errno == EINTR || (errno == EAGAIN && stopFd >= 0))
        continue;
      result.error = errno;
      return result;
    }
    if (got == 0)
      return result;
    if (left <= 0) {
      result.more = true;
      return result;
    }
    result.bytes.append(chunk, static_cast<qsizetype>(got));
  }
}

int WriteAll(int fd, QByteArrayView bytes) {
  const char* data = bytes.data();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t done = ::write(fd, data, static_cast<size_t>(left));
    if (done < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    data += done;
    left -= done;
  }
  return 0;
}

namespace {

// The new content's file, beside the target so that the rename stays within one file system.
// Preferably unnamed (O_TMPFILE): a process killed while writing then leaves nothing behind;
// it gets its name only once it is complete. File systems without unnamed files get a
// hidden name at once.
struct TempFile {
  Fd fd;
  QByteArray name;  // empty while the file is unnamed
  int error = 0;
};

// Calls make with fresh temporary names in the folder until it does not fail with EEXIST
// (make's errno, or 0); the name taken goes to name. 0 or the errno.
int WithFreshName(const QByteArray& folder, QByteArray& name,
                  const std::function<int(const QByteArray&)>& make) {
  for (int attempt = 0;; ++attempt) {
    const QByteArray candidate = TempName(folder);
    const int error = make(candidate);
    if (error == 0)
      name = candidate;
    if (error != EEXIST || attempt >= 100)
      return error;
  }
}

TempFile CreateTemp(const QByteArray& folder) {
  TempFile temp;
  Opened unnamed = OpenNative(folder, O_TMPFILE | O_WRONLY, 0666);
  if (unnamed.fd.IsOpen() ||
      (unnamed.error != EOPNOTSUPP && unnamed.error != EISDIR && unnamed.error != EINVAL)) {
    temp.fd = std::move(unnamed.fd);
    temp.error = unnamed.error;
    return temp;
  }
  temp.error = WithFreshName(folder, temp.name, [&temp](const QByteArray& name) {
    Opened named = OpenNative(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    temp.fd = std::move(named.fd);
    return named.error;
  });
  return temp;
}

// Gives a complete unnamed file its temporary name.
int NameTemp(TempFile& temp, const QByteArray& folder) {
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(temp.fd.Get());
  return WithFreshName(folder, temp.name, [&self](const QByteArray& name) {
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
  });
}

}  // namespace

// Written by hand rather than with QSaveFile: QSaveFile reports failures only as Qt's own error
// kinds, while callers show the system's text for the errno.
int ReplaceFile(const QString& path, QByteArrayView content) {
  // A symbolic link stays in place: its target is what gets replaced. Only a regular file is
  // replaced; a device node or a FIFO would otherwise become a regular file.
  const QFileInfo info(path);
  QString target = info.canonicalFilePath();
  if (target.isEmpty()) {
    if (info.isSymLink())
      return ENOENT;
    target = info.absoluteFilePath();
  }
  const QByteArray nativeTarget = QFile::encodeName(target);
  const QByteArray nativeFolder = QFile::encodeName(QFileInfo(target).absolutePath());

  // The new file keeps the old one's permissions; a first one gets those the umask allows.
  // A file its owner made read-only stays as it is, as it would if it were written in place.
  struct stat old {};
  bool hadOld = false;
  if (::stat(nativeTarget.constData(), &old) == 0) {
    if (!S_ISREG(old.st_mode))
      return NotRegularError(old.st_mode);
    if (::faccessat(AT_FDCWD, nativeTarget.constData(), W_OK, AT_EACCESS) != 0)
      return errno;
    hadOld = true;
  } else if (errno != ENOENT) {
    return errno;
  }

  TempFile temp = CreateTemp(nativeFolder);
  if (!temp.fd.IsOpen())
    return temp.error;

  int error = 0;
  if (hadOld && ::fchmod(temp.fd.Get(), old.st_mode & 07777) != 0)
    error = errno;
  if (error == 0)
    error = WriteAll(temp.fd.Get(), content);
  if (error == 0 && ::fsync(temp.fd.Get()) != 0)
    error = errno;
  if (error == 0 && temp.name.isEmpty())
    error = NameTemp(temp, nativeFolder);
  const int closeError = temp.fd.Close();
  if (error == 0)
    error = closeError;
  if (error == 0 && ::rename(temp.name.constData(), nativeTarget.constData()) != 0)
    error = errno;
  if (error != 0) {
    if (!temp.name.isEmpty())
      ::unlink(temp.name.constData());
    return error;
  }

  // Makes the rename itself durable; the file is complete either way.
  Opened folder = OpenNative(nativeFolder, O_RDONLY | O_DIRECTORY, 0);
  if (folder.fd.IsOpen())
    ::fsync(folder.fd.Get());
  return 0;
}

}  // namespace fileio
