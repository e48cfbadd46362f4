/*
 * Writes the --json-events lines by hand: event, port and ms lead, then the fields of that kind,
 * each value encoded on its own through QJsonDocument. PortEventLine chooses the fields per event
 * kind, WatchEventLine adds none, and DoneLine folds a port's outcomes into its summary line.
 * Times come from one timer started during static initialization.
 */
#include "cli/Events.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <utility>

#include "cli/CommandTable.h"
#include "cli/Output.h"

namespace cli {

namespace {

// Started as the program's statics are made, before main runs.
const QElapsedTimer kStarted = [] {
  QElapsedTimer timer;
  timer.start();
  return timer;
}();

using Fields = QList<std::pair<QString, QJsonValue>>;

// One JSON value as text: Qt writes whole documents only, so it goes in an array and out again.
QByteArray Encoded(const QJsonValue& value) {
  // For 5, the compact document is "[5]" and mid(1, 3 - 2) keeps "5"; a string keeps its quotes
  // and escapes.
  const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

// Written field by field rather than as a QJsonObject, which would sort the names: event, port
// and ms lead every line, for people reading along.
QByteArray EventLine(const QString& event, const QString& port, qint64 ms, const Fields& fields) {
  // Event and port go through Encoded so quotes or backslashes in a port path stay valid JSON; ms
  // is written as a bare integer.
  QByteArray line = "{\"event\":" + Encoded(event) + ",\"port\":" + Encoded(port) +
                    ",\"ms\":" + QByteArray::number(ms);
  for (const auto& [name, value] : fields)
    line += ',' + Encoded(name) + ':' + Encoded(value);
  // The closing newline keeps every event on a line of its own.
  return line + "}\n";
}

QString EventName(PortEvent::Kind kind) {
  switch (kind) {
    case PortEvent::Kind::Opened:
      return QStringLiteral("opened");
    case PortEvent::Kind::Connected:
      return QStringLiteral("connected");
    case PortEvent::Kind::Read:
      return QStringLiteral("read");
    case PortEvent::Kind::ImageSent:
      return QStringLiteral("image-sent");
    case PortEvent::Kind::Verified:
      return QStringLiteral("verified");
    case PortEvent::Kind::Mismatch:
      return QStringLiteral("mismatch");
  }
  // Reached only for a value outside the listed kinds, which gives an empty name.
  return QString();
}

}  // namespace

qint64 MsSinceStart() {
  return kStarted.elapsed();
}

QByteArray PortEventLine(const QString& port, qint64 ms, const PortEvent& event) {
  Fields fields;
  switch (event.kind) {
    // An opened event carries only the leading three fields.
    case PortEvent::Kind::Opened:
      break;
    case PortEvent::Kind::Connected:
      fields = {{QStringLiteral("version"), event.version}};
      break;
    case PortEvent::Kind::Read:
    case PortEvent::Kind::ImageSent:
    case PortEvent::Kind::Verified:
      fields = {{QStringLiteral("steps"), event.steps}};
      break;
    case PortEvent::Kind::Mismatch:
      fields = {{QStringLiteral("differing"), event.differing},
                {QStringLiteral("first_pc"), event.firstPc}};
      break;
  }
  return EventLine(EventName(event.kind), port, ms, fields);
}

QByteArray WatchEventLine(const QString& event, const QString& port, qint64 ms) {
  return EventLine(event, port, ms, {});
}

QByteArray DoneLine(const QString& port, qint64 ms, const QList<Outcome>& outcomes) {
  // write --verify ends with two outcomes: the write's result, and the verify's verdict.
  const Outcome& result = outcomes.first();
  int exit = 0;
  QString message;
  qint64 durationMs = 0;
  for (const Outcome& outcome : outcomes) {
    // Exit is the highest code, the message the first failing one's, and durations add up: a write
    // of 0 in 1200 ms and a verify of 1 in 300 ms give exit 1, the verify's message and
    // duration_ms 1500.
    exit = std::max(exit, outcome.code);
    if (outcome.code != 0 && message.isEmpty())
      message = outcome.message;
    durationMs += outcome.durationMs;
  }
  // An absent value becomes JSON null, so the field is still written.
  const auto orNull = [](const auto& value) { return value ? QJsonValue(*value) : QJsonValue(); };
  Fields fields{{QStringLiteral("exit"), exit},
                {QStringLiteral("command"), CommandName(result.command)},
                {QStringLiteral("message"), message},
                {QStringLiteral("version"), orNull(result.version)},
                {QStringLiteral("steps"), orNull(result.steps)},
                {QStringLiteral("bytes"), orNull(result.bytes)},
                {QStringLiteral("duration_ms"), durationMs}};
  // Only a write gets action; differing and verified:false appear only when the first outcome sets
  // them.
  if (result.command == Command::Write)
    fields.append({QStringLiteral("action"), ActionValue(result.action)});
  if (result.differing)
    fields.append({QStringLiteral("differing"), *result.differing});
  if (result.notVerified)
    fields.append({QStringLiteral("verified"), false});
  return EventLine(QStringLiteral("done"), port, ms, fields);
}

}  // namespace cli
