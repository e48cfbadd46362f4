#include "cli/LineLog.h"

#include <QFile>
#include <cerrno>

#include "cli/Output.h"
#include "program/ProgramFile.h"

namespace cli {

LineLog::LineLog(const QString& fileName, const QElapsedTimer& clock) : clock_(clock) {
  file_ = std::fopen(QFile::encodeName(fileName).constData(), "we");
  if (file_ == nullptr)
    throw program::EInOutError(errno, fileName);
}

LineLog::~LineLog() {
  std::fclose(file_);
}

void LineLog::Sent(const QString& port, const QByteArray& bytes) {
  if (!bytes.isEmpty())
    Line(port, "TX", bytes.toHex(' ').toUpper());
}

void LineLog::Received(const QString& port, const QByteArray& bytes) {
  if (!bytes.isEmpty())
    Line(port, "RX", bytes.toHex(' ').toUpper());
}

void LineLog::Info(const QString& port, const QString& text) {
  Line(port, "INFO", Shown(text).toUtf8());
}

// A line break in a name or a text would break the one-event-per-line format, and the log is
// read on terminals too.
void LineLog::Line(const QString& port, const char* tag, const QByteArray& payload) {
  const QByteArray line = QByteArray::number(clock_.elapsed()).rightJustified(7, ' ') + ' ' +
                          Shown(port).toUtf8() + ' ' + tag + ' ' + payload + '\n';
  const std::lock_guard lock(mutex_);
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file_);
  std::fflush(file_);
}

}  // namespace cli
