// The Linux side of fileio: every file system call of the program outside the serial port is
// made here, and every errno value it meets is given its kind here.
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
#include <system_error>
#include <utility>

#include "fileio/FileIo.h"

namespace fileio {

ErrorKind KindOf(int code) {
  switch (code) {
    case 0:
      return ErrorKind::None;
    case ENOENT:
      return ErrorKind::NotFound;
    case ENOTDIR:
      return ErrorKind::NotAFolder;
    case ENAMETOOLONG:
      return ErrorKind::NameTooLong;
    case EINVAL:
    case ELOOP:
      return ErrorKind::InvalidName;
    case EMFILE:
    case ENFILE:
      return ErrorKind::TooManyOpen;
    case EACCES:
      return ErrorKind::AccessDenied;
    case EPERM:
    case EROFS:
      return ErrorKind::NotPermitted;
    case EISDIR:
      return ErrorKind::IsAFolder;
    case EFBIG:
      return ErrorKind::TooBig;
    case ENXIO:
      return ErrorKind::NoReader;
    case EPIPE:
      return ErrorKind::ReaderGone;
    default:
      return ErrorKind::Other;
  }
}

int CodeOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::None:
      return 0;
    case ErrorKind::NotFound:
      return ENOENT;
    case ErrorKind::NotAFolder:
      return ENOTDIR;
    case ErrorKind::NameTooLong:
      return ENAMETOOLONG;
    case ErrorKind::InvalidName:
      return EINVAL;
    case ErrorKind::TooManyOpen:
      return EMFILE;
    case ErrorKind::AccessDenied:
      return EACCES;
    case ErrorKind::NotPermitted:
      return EPERM;
    case ErrorKind::IsAFolder:
      return EISDIR;
    case ErrorKind::TooBig:
      return EFBIG;
    case ErrorKind::NoReader:
      return ENXIO;
    case ErrorKind::ReaderGone:
      return EPIPE;
    case ErrorKind::Other:
      break;
  }
  return EIO;
}

QString ErrorText(int code) {
  return QString::fromStdString(std::generic_category().message(code));
}

int ReportedCode(int code, const QString& path) {
  if (code == ENOENT && !QFileInfo(QFileInfo(path).absolutePath()).isDir())
    return ENOTDIR;
  return code;
}

// The descriptor inside a File.
struct NativeFile {
  static File Adopt(int fd) {
    File file;
    file.handle_ = fd;
    return file;
  }
  static int Descriptor(const File& file) { return static_cast<int>(file.handle_); }
  static int Release(File& file) {
    return static_cast<int>(std::exchange(file.handle_, File::kNoHandle));
  }
};

int File::Close() {
  if (!IsOpen())
    return 0;
  // Not retried on EINTR: Linux has released the descriptor either way.
  const int result = ::close(NativeFile::Release(*this));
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
    opened.file = NativeFile::Adopt(fd);
  return opened;
}

int NotRegularError(mode_t mode) {
  return S_ISDIR(mode) ? EISDIR : EACCES;
}

// A hidden name in the folder that no other file is likely to have; short, so that the
// longest name a target may have still leaves room for it.
QByteArray TempName(const QByteArray& folder) {
  return folder + "/.pexilo-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36) +
         ".tmp";
}

// Reads from fd until the end or until limit bytes, retrying on EINTR. With a stopFd, each
// read first waits in poll() for fd or stopFd, and ends (stopped) once stopFd is readable.
// EAGAIN (an input someone else made non-blocking) is waited out there too.
ReadResult ReadDescriptor(int fd, qsizetype limit, int stopFd) {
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

int WriteDescriptor(int fd, QByteArrayView bytes) {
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

}  // namespace

ReadResult File::ReadAtMost(qsizetype limit) {
  return ReadDescriptor(NativeFile::Descriptor(*this), limit, -1);
}

int File::WriteAll(QByteArrayView bytes) {
  return WriteDescriptor(NativeFile::Descriptor(*this), bytes);
}

Opened OpenRegular(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  Opened opened;
  struct stat info {};
  if (::stat(native.constData(), &info) != 0) {
    opened.error = errno;
    return opened;
  }
  if (!S_ISREG(info.st_mode)) {
    opened.error = NotRegularError(info.st_mode);
    return opened;
  }

  opened = OpenNative(native, O_RDONLY | O_NONBLOCK, 0);
  if (!opened.file.IsOpen())
    return opened;
  // The name may have been given to something else between the two looks.
  int error = 0;
  if (::fstat(NativeFile::Descriptor(opened.file), &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode))
    error = NotRegularError(info.st_mode);
  if (error != 0) {
    opened.file.Close();
    opened.error = error;
    return opened;
  }
  opened.size = info.st_size;
  return opened;
}

Opened OpenForWriting(const QString& path) {
  // O_NONBLOCK for the open alone: a FIFO without a reader gives ENXIO instead of a wait.
  Opened opened =
      OpenNative(QFile::encodeName(path), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666);
  if (!opened.file.IsOpen())
    return opened;
  const int fd = NativeFile::Descriptor(opened.file);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    opened.error = errno;
    opened.file.Close();
  }
  return opened;
}

namespace {

// The new content's file, beside the target so that the rename stays within one file system.
// Preferably unnamed (O_TMPFILE): a process killed while writing then leaves nothing behind;
// it gets its name only once it is complete. File systems without unnamed files get a
// hidden name at once.
struct TempFile {
  File file;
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
  if (unnamed.file.IsOpen() ||
      (unnamed.error != EOPNOTSUPP && unnamed.error != EISDIR && unnamed.error != EINVAL)) {
    temp.file = std::move(unnamed.file);
    temp.error = unnamed.error;
    return temp;
  }
  temp.error = WithFreshName(folder, temp.name, [&temp](const QByteArray& name) {
    Opened named = OpenNative(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    temp.file = std::move(named.file);
    return named.error;
  });
  return temp;
}

// Gives a complete unnamed file its temporary name.
int NameTemp(TempFile& temp, const QByteArray& folder) {
  const QByteArray self = "/proc/self/fd/" + QByteArray::number(NativeFile::Descriptor(temp.file));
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
  if (!temp.file.IsOpen())
    return temp.error;

  const int fd = NativeFile::Descriptor(temp.file);
  int error = 0;
  if (hadOld && ::fchmod(fd, old.st_mode & 07777) != 0)
    error = errno;
  if (error == 0)
    error = temp.file.WriteAll(content);
  if (error == 0 && ::fsync(fd) != 0)
    error = errno;
  if (error == 0 && temp.name.isEmpty())
    error = NameTemp(temp, nativeFolder);
  const int closeError = temp.file.Close();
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
  if (folder.file.IsOpen())
    ::fsync(NativeFile::Descriptor(folder.file));
  return 0;
}

namespace {

bool Stat(const QString& path, struct stat& info) {
  return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

FileType TypeOf(const QString& path) {
  struct stat info {};
  if (!Stat(path, info))
    return FileType::None;
  if (S_ISREG(info.st_mode))
    return FileType::Regular;
  if (S_ISDIR(info.st_mode))
    return FileType::Folder;
  if (S_ISCHR(info.st_mode))
    return FileType::CharacterDevice;
  if (S_ISBLK(info.st_mode))
    return FileType::BlockDevice;
  if (S_ISFIFO(info.st_mode))
    return FileType::Fifo;
  if (S_ISSOCK(info.st_mode))
    return FileType::Socket;
  return FileType::Other;
}

std::optional<quint64> CharacterDeviceNumber(const QString& path) {
  struct stat info {};
  if (!Stat(path, info) || !S_ISCHR(info.st_mode))
    return std::nullopt;
  return static_cast<quint64>(info.st_rdev);
}

bool IsSameFile(const QString& first, const QString& second) {
  struct stat a {};
  struct stat b {};
  return Stat(first, a) && Stat(second, b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool EntryExists(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool MayReadAndWrite(const QString& path) {
  return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

bool IsWritableFolder(const QString& folder) {
  return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

namespace {

// mkdir -p; 0700, as XDG asks of the folders it makes.
int MakeNativeFolders(const QByteArray& path) {
  struct stat st;
  if (::stat(path.constData(), &st) == 0)
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT)
    return errno;
  const qsizetype slash = path.lastIndexOf('/');
  if (slash > 0) {
    if (const int error = MakeNativeFolders(path.left(slash)))
      return error;
  }
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
    return errno;
  return 0;
}

int Descriptor(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return STDIN_FILENO;
    case StandardStream::Output:
      return STDOUT_FILENO;
    case StandardStream::Error:
      break;
  }
  return STDERR_FILENO;
}

}  // namespace

int MakeFolders(const QString& folder) {
  return MakeNativeFolders(QFile::encodeName(folder));
}

ReadResult ReadStandardInput(qsizetype limit, StopHandle stop) {
  return ReadDescriptor(STDIN_FILENO, limit, static_cast<int>(stop.Native()));
}

int WriteStandard(StandardStream stream, QByteArrayView bytes) {
  return WriteDescriptor(Descriptor(stream), bytes);
}

bool IsTerminal(StandardStream stream) {
  return ::isatty(Descriptor(stream)) == 1;
}

void HoldClosedStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lower numbers are open, so the lowest free one is fd itself.
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

}  // namespace fileio
