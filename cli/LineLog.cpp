#include "cli/LineLog.h"

#include "cli/FileMessages.h"
#include "cli/Output.h"
#include "program/ProgramFile.h"

namespace cli {

LineLog::LineLog(const QString& fileName, const QElapsedTimer& clock)
    : fileName_(fileName), clock_(clock) {
  // Not waiting: a FIFO without a reader would hold the open, with Ctrl+C held back until the
  // event loop runs; it is refused instead. The log's lines are then written whole, waiting for
  // a slow reader as any file would.
  fileio::Opened opened = fileio::OpenForWriting(fileName);
  if (!opened.file.IsOpen())
    throw program::EInOutError(opened.error, fileName);
  file_ = std::move(opened.file);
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
  int error = 0;
  {
    const std::lock_guard lock(mutex_);
    if (failed_)
      return;
    error = file_.WriteAll(line);
    failed_ = error != 0;
  }
  if (error != 0)
    emit failed(FileErrorText(fileName_, FileAction::Write, error));
}

}  // namespace cli
