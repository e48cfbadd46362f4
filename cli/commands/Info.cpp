// pexilo info: the device's version text.
#include "cli/HelpText.h"
#include "cli/commands/Commands.h"
#include "cli/commands/OnPorts.h"

namespace cli::commands {

namespace {

// The help ends with the line options and exit codes that the device commands share.
QString Help() {
  return QStringLiteral(
             R"(Usage: pexilo info [-p PORT]... [LINE OPTIONS] [--retries N] [--json]
       [--log FILE]
Connects to the device (sends 0xAA, listens 1.5 s), prints its version text and
disconnects (0xFF). Bytes that are not printable are shown as \xNN.

Example:
  pexilo info -p ttyUSB0            prints e.g. PX1.0
)") + LineOptionsHelp() +
         ExitCodesHelp();
}

}  // namespace

// There are no files and no check. RunOnPorts does all the work with the device options plus
// --json and passes no program file, so no image is loaded.
constinit const CommandEntry kInfo{
    .command = Command::Info,
    .name = "info",
    .files = {},
    .options = kDeviceOptions | CommandOption::Json,
    .synopsis = "[-p PORT]...",
    .summary = "connect and print the device's version text",
    .help = Help,
    .check = nullptr,
    .run = RunOnPorts,
};

}  // namespace cli::commands
