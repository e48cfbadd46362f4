#pragma once

#include <QString>

#include "cli/Options.h"

namespace cli {

// The --help text: the whole program's for Command::None, else the command's. One screen each,
// with an example and the exit codes.
QString HelpText(Command command);

}  // namespace cli
