/*
 * Turns a run's outcome into text for a terminal or one compact JSON line, and decides how a run
 * ends when standard output cannot be written. Text from outside passes through Shown before it
 * reaches standard error.
 */
#include "cli/Output.h"

#include "cli/Console.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "cli/CommandTable.h"
#include "cli/ExitCodes.h"
#include "cli/FileMessages.h"
#include "cli/ProgramIo.h"
#include "fileio/FileIo.h"

namespace cli {

// WriteAction::None leaves the switch and yields JSON null.
QJsonValue ActionValue(WriteAction action) {
  switch (action) {
    case WriteAction::Written:
      return QStringLiteral("written");
    case WriteAction::Unchanged:
      return QStringLiteral("unchanged");
    case WriteAction::WouldWrite:
      return QStringLiteral("would-write");
    case WriteAction::None:
      break;
  }
  return QJsonValue();
}

// Only the low byte of each code unit is printed, so a character above 0xFF loses its high byte.
// For example, a tab gives \x09 and é (0xE9) gives \xE9.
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

// C0, DEL and C1 all lie at or below 0x9F, so two hex digits always suffice. For example, ESC
// gives \x1B.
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

// Keys for values the outcome lacks are still written, as null. Action, verified, differing and
// image appear only in their cases; the image needs bytes to be set.
QByteArray JsonLine(const Outcome& outcome) {
  QJsonObject object;
  object.insert(QStringLiteral("port"),
                outcome.port.isEmpty() ? QJsonValue() : QJsonValue(outcome.port));
  object.insert(QStringLiteral("command"), CommandName(outcome.command));
  object.insert(QStringLiteral("ok"), outcome.code == 0);
  object.insert(QStringLiteral("code"), outcome.code);
  object.insert(QStringLiteral("message"), outcome.message);
  object.insert(QStringLiteral("version"),
                outcome.version ? QJsonValue(*outcome.version) : QJsonValue());
  object.insert(QStringLiteral("steps"), outcome.steps ? QJsonValue(*outcome.steps) : QJsonValue());
  object.insert(QStringLiteral("bytes"), outcome.bytes ? QJsonValue(*outcome.bytes) : QJsonValue());
  object.insert(QStringLiteral("duration_ms"), outcome.durationMs);
  if (outcome.command == Command::Write)
    object.insert(QStringLiteral("action"), ActionValue(outcome.action));
  if (outcome.notVerified)
    object.insert(QStringLiteral("verified"), false);
  if (outcome.differing)
    object.insert(QStringLiteral("differing"), *outcome.differing);
  if ((outcome.command == Command::Read || outcome.command == Command::Show) && outcome.bytes)
    object.insert(QStringLiteral("image"), QString::fromLatin1(outcome.image.toHex().toUpper()));
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Only ReaderGone ends the run quietly; every other error keeps a message for standard error.
LostOutput StandardOutputLost(int error) {
  if (fileio::KindOf(error) == fileio::ErrorKind::ReaderGone)
    return {kExitBrokenPipe, QString()};
  return {kExitFileError, FileErrorText(kStdoutName, FileAction::Write, error)};
}

// An empty message writes nothing, which makes the end quiet.
int EndForLostOutput(const LostOutput& lost, Console& console) {
  if (!lost.message.isEmpty())
    console.Err((QStringLiteral("pexilo: ") + Shown(lost.message) + QLatin1Char('\n')).toUtf8());
  return lost.code;
}

}  // namespace cli
