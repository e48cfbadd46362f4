#pragma once

#include <QByteArray>
#include <QString>

#include "cli/Command.h"
#include "cli/Options.h"

namespace cli {
class Console;
class StopRequests;
}  // namespace cli

// What the commands share: messages, and the program files they read.
namespace cli::commands {

// A program file refused before any port is touched. The dispatch reports it with exit code 4.
struct FileRefused {
  QString message;
};

// One line for people on the console's standard error: names in it from outside are shown,
// not obeyed.
void Err(Console& console, const QString& text);

// Where a wrong use of the command line is told more about: "Try 'pexilo read --help'.", or the
// program's help for an empty command.
QString HelpPointer(const QString& command);

// Wrong use found once the command runs: "pexilo COMMAND: message" (none when empty), then the
// command's help pointer. Returns the exit code for wrong use.
int WrongUse(Console& console, Command command, const QString& message);

// The program in fileName, read in its format (InputFormat). Throws FileRefused with a text
// that names the file, and a malformed one's line and column; raises InputInterrupted when a
// stop request ends the wait for standard input.
QByteArray LoadImage(const Options& options, const QString& fileName, const StopRequests* stops);

// A FILE argument as messages and headers show it: "-" would read as a missing name (or step).
QString ShownFileName(const QString& file);

}  // namespace cli::commands
