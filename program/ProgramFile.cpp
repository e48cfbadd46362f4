#include "program/ProgramFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

#include "program/ProgramImage.h"

namespace program {

QString InOutErrorText(int errorCode, const QString& fileName) {
  switch (errorCode) {
    case ENOENT:
      return QStringLiteral("Die angegebene Datei wurde nicht gefunden");
    // The name cannot lead to a file: a missing or non-folder step, an over-long or
    // malformed name, a symlink loop.
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return QStringLiteral("Ungültiger Dateiname - ") + fileName;
    case EMFILE:
    case ENFILE:
      return QStringLiteral("Zu viele geöffnete Dateien");
    // A folder opened as a file counts as refused access, as it does on Windows.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return QStringLiteral("Dateizugriff verweigert");
    default:
      return QStringLiteral("E/A-Fehler %1").arg(errorCode);
  }
}

EInOutError::EInOutError(int errorCode, const QString& fileName)
    : std::runtime_error(InOutErrorText(errorCode, fileName).toStdString()),
      errorCode_(errorCode) {}

namespace {

// Linux says ENOENT both for a missing file and for a missing folder on the way to it; the
// user should hear "invalid name" for the latter, so a missing parent folder becomes ENOTDIR.
[[noreturn]] void ThrowFileError(int errorCode, const QString& fileName) {
  if (errorCode == ENOENT && !QFileInfo(QFileInfo(fileName).absolutePath()).isDir()) {
    errorCode = ENOTDIR;
  }
  throw EInOutError(errorCode, fileName);
}

void CheckNameLength(const QString& fileName) {
  if (fileName.size() > kMaxFileNameLength) {
    throw EInOutError(ENAMETOOLONG, fileName);
  }
}

}  // namespace

void SaveProgramFile(const QString& fileName, const QString& data) {
  CheckNameLength(fileName);
  QByteArray bytes(data.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < data.size(); ++i) {
    bytes[i] = static_cast<char>(data[i].unicode() & 0xFF);
  }

  const QByteArray path = QFile::encodeName(fileName);
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    ThrowFileError(errno, fileName);
  }
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int writeError = errno;
      ::close(fd);
      ThrowFileError(writeError, fileName);
    }
    written += n;
  }
  // Delayed write errors (full disk, network file systems) only show up here.
  if (::close(fd) != 0) {
    ThrowFileError(errno, fileName);
  }
}

LoadedProgram LoadProgramFile(const QString& fileName) {
  CheckNameLength(fileName);
  const QByteArray path = QFile::encodeName(fileName);
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ThrowFileError(errno, fileName);
  }

  // One byte past the largest image is enough to refuse a file; a long file or an endless
  // device is not read further.
  constexpr qsizetype kLimit = kMaxImageBytes + 1;
  char buffer[kLimit];
  qsizetype total = 0;
  while (total < kLimit) {
    const ssize_t n = ::read(fd, buffer + total, kLimit - total);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int readError = errno;
      ::close(fd);
      ThrowFileError(readError, fileName);
    }
    total += n;
  }

  LoadedProgram loaded;
  loaded.data = QString::fromLatin1(buffer, total);
  loaded.length = total;
  // A regular file's size counts the bytes left unread. Taking the larger value keeps a file
  // that grew meanwhile, or a /proc file reporting size 0, from looking shorter than its data.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    loaded.length = std::max<qint64>(info.st_size, total);
  }
  if (::close(fd) != 0) {
    ThrowFileError(errno, fileName);
  }
  return loaded;
}

}  // namespace program
