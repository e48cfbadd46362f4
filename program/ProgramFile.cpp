#include "program/ProgramFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <algorithm>

#include "fileio/FileIo.h"
#include "program/ProgramImage.h"

namespace program {

QString InOutErrorText(int errorCode, const QString& fileName) {
  switch (fileio::KindOf(errorCode)) {
    case fileio::ErrorKind::NotFound:
      return QCoreApplication::translate("Messages", "Die angegebene Datei wurde nicht gefunden");
    // The name cannot lead to a file: a missing or non-folder step, an over-long or
    // malformed name, a symlink loop.
    case fileio::ErrorKind::NotAFolder:
    case fileio::ErrorKind::NameTooLong:
    case fileio::ErrorKind::InvalidName:
      return QCoreApplication::translate("Messages", "Ungültiger Dateiname - ") + fileName;
    case fileio::ErrorKind::TooManyOpen:
      return QCoreApplication::translate("Messages", "Zu viele geöffnete Dateien");
    // A folder opened as a file counts as refused access, as it does on Windows.
    case fileio::ErrorKind::AccessDenied:
    case fileio::ErrorKind::NotPermitted:
    case fileio::ErrorKind::IsAFolder:
      return QCoreApplication::translate("Messages", "Dateizugriff verweigert");
    default:
      return QCoreApplication::translate("Messages", "E/A-Fehler %1").arg(errorCode);
  }
}

EInOutError::EInOutError(int errorCode, const QString& fileName, int systemCode)
    : std::runtime_error(InOutErrorText(errorCode, fileName).toStdString()),
      errorCode_(errorCode),
      systemCode_(systemCode != 0 ? systemCode : errorCode),
      fileName_(fileName) {}

void ThrowFileError(int errorCode, const QString& fileName) {
  throw EInOutError(fileio::ReportedCode(errorCode, fileName), fileName, errorCode);
}

void CheckNameLength(const QString& fileName) {
  if (fileName.size() > kMaxFileNameLength) {
    throw EInOutError(fileio::CodeOf(fileio::ErrorKind::NameTooLong), fileName);
  }
}

void SaveProgramFile(const QString& fileName, const QString& data) {
  CheckNameLength(fileName);
  QByteArray bytes(data.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < data.size(); ++i) {
    bytes[i] = static_cast<char>(data[i].unicode() & 0xFF);
  }

  // The old file stays whole until the new one is complete: a full disk or a kill in the
  // middle must not leave an empty program behind, which would load as a valid one.
  if (const int error = fileio::ReplaceFile(fileName, bytes); error != 0) {
    ThrowFileError(error, fileName);
  }
}

LoadedProgram LoadProgramFile(const QString& fileName) {
  CheckNameLength(fileName);
  fileio::Opened opened = fileio::OpenRegular(fileName);
  if (!opened.file.IsOpen()) {
    ThrowFileError(opened.error, fileName);
  }

  // One byte past the largest image is enough to refuse a file; a long file is not read
  // further.
  const fileio::ReadResult read = opened.file.ReadAtMost(kMaxImageBytes + 1);
  if (read.error != 0) {
    ThrowFileError(read.error, fileName);
  }
  const qsizetype total = read.bytes.size();

  LoadedProgram loaded;
  loaded.data = QString::fromLatin1(read.bytes);
  loaded.length = total;
  // An accepted image is what was read: files under /sys report 4096 bytes and hold a few.
  // Only a refused file counts the bytes left unread, and never fewer than were read.
  if (total > kMaxImageBytes) {
    loaded.length = std::max<qint64>(opened.size, total);
  }
  if (const int closeError = opened.file.Close(); closeError != 0) {
    ThrowFileError(closeError, fileName);
  }
  return loaded;
}

}  // namespace program
