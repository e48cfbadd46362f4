#pragma once

#include <QString>

#include "cli/Command.h"

namespace cli {

// The --help text: the whole program's for Command::None, else the command's (its entry's
// help). One screen each, with an example and the exit codes.
QString HelpText(Command command);

// The text with this system's port names. The texts are written with Linux's (ttyUSB0, /dev);
// each platform supplies this in a unit of its own (HelpText_linux.cpp, HelpText_win.cpp), so
// that one text serves every system and only the names differ.
QString WithSystemPortNames(const QString& text);

// The parts the commands' help texts share, each starting with an empty line.
QString LineOptionsHelp();   // the port and the line: -p, -b, --flow, --frame, --retries, ...
QString WatchOptionsHelp();  // --watch and --watch-dir, without the empty line
QString FileFormatsHelp();   // the program files' formats and --from
QString ExitCodesHelp();

}  // namespace cli
