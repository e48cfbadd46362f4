// pexilo read: the device's program, saved or printed as a step table.
#include "cli/HelpText.h"
#include "cli/commands/Commands.h"
#include "cli/commands/OnPorts.h"

namespace cli::commands {

namespace {

QString Help() {
  return QStringLiteral(
             R"(Usage: pexilo read [-p PORT]... [-o FILE] [LINE OPTIONS] [--retries N] [--json]
       [--log FILE]
Connects, reads the device's program (0x52, listens 1 s) and disconnects. With
-o the program is saved in the format FILE's extension names (.pxt step table as
text, .hex Intel HEX; .pxo and any other name as the window saves); without, its
step table is printed (see 'pexilo show --help'). With several ports or --watch,
put {port} into the file name: it becomes the port's file name (ttyUSB0;
bench1_4001 for rfc2217://bench1:4001), each < > : " / \ | ? *, control
character and trailing dot or space made _, the same on Linux and Windows.
  -o, --output FILE  save the program to FILE
)") + LineOptionsHelp() +
         WatchOptionsHelp() + ExitCodesHelp() + QStringLiteral(R"(
Example:
  pexilo read -p ttyUSB0 -o backup.pxo
)");
}

// Every board a watch finds would write the one file; {port} makes one file per port. Ports
// given by name are checked once they are known to be distinct devices.
void Check(const Options& options) {
  if (!options.output.isEmpty() && options.watch &&
      !options.output.contains(QLatin1String("{port}")))
    throw UsageError(QStringLiteral(
        "with several ports, -o needs {port} in the file name, such as -o board-{port}.pxo"));
}

}  // namespace

constinit const CommandEntry kRead{
    .command = Command::Read,
    .name = "read",
    .files = {},
    .options = kDeviceOptions | CommandOption::Output | CommandOption::Watch |
               CommandOption::Match | CommandOption::Json,
    .synopsis = "[-p PORT]... [-o F]",
    .summary = "read the device's program: to a file or as a table",
    .help = Help,
    .check = Check,
    .run = RunOnPorts,
};

}  // namespace cli::commands
