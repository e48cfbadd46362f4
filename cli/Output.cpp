#include "cli/Output.h"

#include <fcntl.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>

#include "cli/ExitCodes.h"
#include "cli/FileMessages.h"
#include "cli/ProgramIo.h"
#include "fileio/FileIo.h"

namespace cli {

QString EscapedText(const QString& text) {
  QString out;
  for (const QChar ch : text) {
    const char16_t code = ch.unicode();
    if (code == u'\\')
      out += QStringLiteral("\\\\");
    else if (code >= 0x20 && code < 0x7F)
      out += ch;
    else
      out += QStringLiteral("\\x") +
             QStringLiteral("%1").arg(code & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}

QString Shown(const QString& text) {
  QString out;
  for (const QChar ch : text) {
    if (ch.category() == QChar::Other_Control)
      out += QStringLiteral("\\x") +
             QStringLiteral("%1").arg(ch.unicode(), 2, 16, QLatin1Char('0')).toUpper();
    else
      out += ch;
  }
  return out;
}

QByteArray JsonLine(const Outcome& outcome) {
  QJsonObject object;
  object.insert(QStringLiteral("port"),
                outcome.port.isEmpty() ? QJsonValue() : QJsonValue(outcome.port));
  object.insert(QStringLiteral("command"), outcome.command);
  object.insert(QStringLiteral("ok"), outcome.code == 0);
  object.insert(QStringLiteral("code"), outcome.code);
  object.insert(QStringLiteral("message"), outcome.message);
  object.insert(QStringLiteral("version"),
                outcome.version ? QJsonValue(*outcome.version) : QJsonValue());
  object.insert(QStringLiteral("steps"), outcome.steps ? QJsonValue(*outcome.steps) : QJsonValue());
  object.insert(QStringLiteral("bytes"), outcome.bytes ? QJsonValue(*outcome.bytes) : QJsonValue());
  object.insert(QStringLiteral("duration_ms"), outcome.durationMs);
  if ((outcome.command == QLatin1String("read") || outcome.command == QLatin1String("show")) &&
      outcome.bytes)
    object.insert(QStringLiteral("image"), QString::fromLatin1(outcome.image.toHex().toUpper()));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

int WriteOut(const QByteArray& bytes) {
  return fileio::WriteAll(STDOUT_FILENO, bytes);
}

void WriteErr(const QByteArray& bytes) {
  // Progress and messages only; standard output carries the results.
  fileio::WriteAll(STDERR_FILENO, bytes);
}

LostOutput StandardOutputLost(int error) {
  if (error == EPIPE)
    return {kExitBrokenPipe, QString()};
  return {kExitFileError, FileErrorText(kStdoutName, FileAction::Write, error)};
}

int EndForLostOutput(const LostOutput& lost) {
  if (!lost.message.isEmpty())
    WriteErr((QStringLiteral("pexilo: ") + Shown(lost.message) + QLatin1Char('\n')).toUtf8());
  return lost.code;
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

}  // namespace cli
