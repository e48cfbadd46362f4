#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include "cli/PortJob.h"

namespace cli {

class Console;

// The device's version text for a terminal: printable ASCII as it is, a backslash as "\\",
// every other byte as \xNN.
QString EscapedText(const QString& text);

// Text from outside (names of ports, files and folders, and messages that hold them) for
// people: every control character (C0, DEL, C1) as \xNN, so that a terminal shows it rather than
// obeys it; everything else as it is. JSON takes such text as it is, in its own escapes.
QString Shown(const QString& text);

// A write's action as JSON names it; null for a write that failed before its image left.
QJsonValue ActionValue(WriteAction action);

// One JSON object on one line (no line end): port, command, ok, code, message, version,
// steps, bytes, duration_ms; for read and show the image as upper-case hex digits; for write
// its action ("written", "unchanged", "would-write"; null when it failed before the image
// left) and, when it read the device's program first, the steps that differ ("differing").
QByteArray JsonLine(const Outcome& outcome);

// Output that could not be written, and how the run ends for it.
struct LostOutput {
  int code = 0;     // the exit code
  QString message;  // for standard error; empty: the end is a quiet one
};

// Standard output failed with error. ReaderGone (as after | head) ends the run quietly with
// kExitBrokenPipe, as it ends cat or grep; any other error is a file error that names <stdout>.
LostOutput StandardOutputLost(int error);

// Writes the message of a run's lost output to the console's standard error and returns its
// exit code.
int EndForLostOutput(const LostOutput& lost, Console& console);

}  // namespace cli
