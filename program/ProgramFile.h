#pragma once

#include <QString>
#include <stdexcept>

namespace program {

// A failed file operation: the system's code (fileio), the file and the window's message (what()
// is UTF-8). A missing folder on the way to the file carries the code fileio reports it with
// (fileio::ReportedCode), so it reads as an invalid name, not as a missing file.
class EInOutError : public std::runtime_error {
 public:
  // systemCode: the code the system gave where errorCode was chosen for the window's text
  // instead; 0 when they are the same.
  EInOutError(int errorCode, const QString& fileName, int systemCode = 0);
  int ErrorCode() const { return errorCode_; }
  // The code as the system gave it, for messages in the system's own words.
  int SystemCode() const { return systemCode_; }
  const QString& FileName() const { return fileName_; }

 private:
  int errorCode_;
  int systemCode_;
  QString fileName_;
};

// The message for a code, by its fileio::ErrorKind: NotFound "not found"; NotAFolder,
// NameTooLong, InvalidName "invalid name" with the file name; TooManyOpen "too many open files";
// AccessDenied, NotPermitted, IsAFolder "access denied"; any other "E/A-Fehler <code>".
QString InOutErrorText(int errorCode, const QString& fileName);

// Longer names fail as an invalid name before any file is opened.
constexpr int kMaxFileNameLength = 259;

// Raises the EInOutError for errorCode on fileName; a missing folder on the way reads as
// NotAFolder.
[[noreturn]] void ThrowFileError(int errorCode, const QString& fileName);
// Raises NameTooLong for a name longer than kMaxFileNameLength.
void CheckNameLength(const QString& fileName);

// Creates or replaces the file with one byte per character of data (its low 8 bits), through
// fileio::ReplaceFile: on any failure the old file is left as it was. Only a regular file (or
// a link to one) is written: a FIFO, socket, device or read-only file is refused with
// AccessDenied before anything is written. Throws EInOutError when that fails.
void SaveProgramFile(const QString& fileName, const QString& data);

struct LoadedProgram {
  // One character per byte read; at most kMaxImageBytes + 1 of them.
  QString data;
  // The number of bytes read, which for an accepted image (at most kMaxImageBytes) is data's
  // length. For a longer file, which is refused, it is the size the file reports, and never
  // less than data's length: the caller can refuse by either value being over kMaxImageBytes.
  qint64 length = 0;
};

// Reads at most kMaxImageBytes + 1 bytes: a longer file is recognised without reading it whole.
// Only a regular file (or a link to one) is read: a FIFO, socket or device is refused with
// AccessDenied without reading from it, so neither a FIFO without a writer nor an endless device
// can stall the caller. Throws EInOutError when opening, reading or closing fails.
LoadedProgram LoadProgramFile(const QString& fileName);

}  // namespace program
