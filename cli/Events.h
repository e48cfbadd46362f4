#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "cli/PortJob.h"

// The lines of --json-events: one JSON object per line, {"event":…,"port":…,"ms":…} first and
// the event's own fields after them. README.md and the man page's JSON section hold the
// schema that scripts rely on.
namespace cli {

// Milliseconds since the program started, on a clock that never goes back.
qint64 MsSinceStart();

// A port's event as it happened: opened, connected, read, image-sent, verified or mismatch.
QByteArray PortEventLine(const QString& port, qint64 ms, const PortEvent& event);

// A watch's news of a port: appeared or gone.
QByteArray WatchEventLine(const QString& event, const QString& port, qint64 ms);

// The port's last line: its exit code (the highest of its outcomes) and the result of the
// command named, with the fields --json gives it but the image.
QByteArray DoneLine(const QString& port, qint64 ms, const QList<Outcome>& outcomes);

}  // namespace cli
