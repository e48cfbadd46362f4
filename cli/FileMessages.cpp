#include "cli/FileMessages.h"

#include <sys/stat.h>

#include <QFile>
#include <cerrno>
#include <system_error>

namespace cli {

namespace {

QString ActionText(FileAction action) {
  switch (action) {
    case FileAction::Open:
      return QStringLiteral("open");
    case FileAction::Read:
      return QStringLiteral("read");
    case FileAction::Write:
      return QStringLiteral("write");
  }
  return QString();
}

// What a file is that is neither regular nor a folder; empty for those and for no file.
QString OtherKind(const QString& file) {
  struct stat info {};
  if (::stat(QFile::encodeName(file).constData(), &info) != 0)
    return QString();
  if (S_ISCHR(info.st_mode))
    return QStringLiteral("a character device");
  if (S_ISBLK(info.st_mode))
    return QStringLiteral("a block device");
  if (S_ISFIFO(info.st_mode))
    return QStringLiteral("a FIFO");
  if (S_ISSOCK(info.st_mode))
    return QStringLiteral("a socket");
  return QString();
}

}  // namespace

QString FileErrorText(const QString& file, FileAction action, int code) {
  const QString attempt =
      file + QStringLiteral(": cannot ") + ActionText(action) + QStringLiteral(": ");
  // The program files refuse anything but a regular file with EACCES, where the system itself
  // had nothing against it; a regular file refused with EACCES was refused by the system.
  if (code == EACCES) {
    const QString kind = OtherKind(file);
    if (!kind.isEmpty())
      return attempt + kind + QStringLiteral(", not a regular file");
  }
  QString text = attempt + QString::fromStdString(std::generic_category().message(code)) +
                 QStringLiteral(" (Error: %1)").arg(code);
  // What ENXIO means for a FIFO opened without waiting.
  if (code == ENXIO && action == FileAction::Open && OtherKind(file) == QLatin1String("a FIFO"))
    text += QStringLiteral("; no one reads this FIFO yet");
  return text;
}

QString FileErrorText(const program::EInOutError& error, FileAction action) {
  return FileErrorText(error.FileName(), action, error.SystemCode());
}

}  // namespace cli
