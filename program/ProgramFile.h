#pragma once

#include <QString>
#include <stdexcept>

namespace program {

// A failed file operation; the text follows the system's I/O error messages.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(int errorCode, const QString& fileName);
  int ErrorCode() const { return errorCode_; }

 private:
  int errorCode_;
};

// The message for an errno value, as the I/O error shows it.
QString InOutErrorText(int errorCode, const QString& fileName);

// Longer names fail as an invalid name before any file is opened.
constexpr int kMaxFileNameLength = 259;

// Creates or replaces the file with one byte per character of data (its low 8 bits).
void SaveProgramFile(const QString& fileName, const QString& data);

struct LoadedProgram {
  // One character per byte read; at most kMaxImageBytes + 1 of them.
  QString data;
  // The file's length where the system knows it; otherwise the number of bytes read.
  qint64 length = 0;
};

// Reads at most kMaxImageBytes + 1 bytes: a longer file is recognised without reading it whole.
LoadedProgram LoadProgramFile(const QString& fileName);

}  // namespace program
