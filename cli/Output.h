#pragma once

#include <QByteArray>
#include <QString>

#include "cli/PortJob.h"

namespace cli {

// The device's version text for a terminal: printable ASCII as it is, a backslash as "\\",
// every other byte as \xNN.
QString EscapedText(const QString& text);

// Text from outside (names of ports, files and folders, and messages that hold them) for
// people: every control character (C0, DEL, C1) as \xNN, so that a terminal shows it rather than
// obeys it; everything else as it is. JSON takes such text as it is, in its own escapes.
QString Shown(const QString& text);

// One JSON object on one line (no line end): port, command, ok, code, message, version,
// steps, bytes, duration_ms, and for read and show the image as upper-case hex digits.
QByteArray JsonLine(const Outcome& outcome);

// Writes everything to standard output or standard error, going on after interruptions.
void WriteOut(const QByteArray& bytes);
void WriteErr(const QByteArray& bytes);

}  // namespace cli
