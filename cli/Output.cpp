#include "cli/Output.h"

#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>

namespace cli {

namespace {

void WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;  // a closed pipe: nobody is reading any more
    done += n;
  }
}

}  // namespace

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

void WriteOut(const QByteArray& bytes) {
  WriteAll(STDOUT_FILENO, bytes);
}

void WriteErr(const QByteArray& bytes) {
  WriteAll(STDERR_FILENO, bytes);
}

}  // namespace cli
