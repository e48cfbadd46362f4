#include "cli/FileMessages.h"

#include "fileio/FileIo.h"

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
  switch (fileio::TypeOf(file)) {
    case fileio::FileType::CharacterDevice:
      return QStringLiteral("a character device");
    case fileio::FileType::BlockDevice:
      return QStringLiteral("a block device");
    case fileio::FileType::Fifo:
      return QStringLiteral("a FIFO");
    case fileio::FileType::Socket:
      return QStringLiteral("a socket");
    default:
      return QString();
  }
}

}  // namespace

QString FileErrorText(const QString& file, FileAction action, int code) {
  const QString attempt =
      file + QStringLiteral(": cannot ") + ActionText(action) + QStringLiteral(": ");
  // The program files refuse anything but a regular file as AccessDenied, where the system
  // itself had nothing against it; a regular file refused so was refused by the system.
  const fileio::ErrorKind kind = fileio::KindOf(code);
  if (kind == fileio::ErrorKind::AccessDenied) {
    const QString other = OtherKind(file);
    if (!other.isEmpty())
      return attempt + other + QStringLiteral(", not a regular file");
  }
  QString text = attempt + fileio::ErrorText(code) + QStringLiteral(" (Error: %1)").arg(code);
  // What NoReader means for a FIFO opened without waiting.
  if (kind == fileio::ErrorKind::NoReader && action == FileAction::Open &&
      OtherKind(file) == QLatin1String("a FIFO"))
    text += QStringLiteral("; no one reads this FIFO yet");
  return text;
}

QString FileErrorText(const program::EInOutError& error, FileAction action) {
  return FileErrorText(error.FileName(), action, error.SystemCode());
}

}  // namespace cli
