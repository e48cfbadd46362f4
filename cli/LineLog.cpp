#include "cli/LineLog.h"

#include <QFile>
#include <cerrno>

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
  // A line break inside the text would break the one-event-per-line format.
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  Line(port, "INFO", flat.toUtf8());
}

void LineLog::Line(const QString& port, const char* tag, const QByteArray& payload) {
  const QByteArray line = QByteArray::number(clock_.elapsed()).rightJustified(7, ' ') + ' ' +
                          port.toUtf8() + ' ' + tag + ' ' + payload + '\n';
  const std::lock_guard lock(mutex_);
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file_);
  std::fflush(file_);
}

}  // namespace cli
