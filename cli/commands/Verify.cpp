// pexilo verify: the device's program against a program file.
#include "cli/HelpText.h"
#include "cli/commands/Commands.h"
#include "cli/commands/OnPorts.h"

namespace cli::commands {

namespace {

// The program file the device's program is compared with.
constexpr FileArgument kFiles[] = {{"FILE", FileRole::Input}};

QString Help() {
  return QStringLiteral(
             R"(Usage: pexilo verify FILE [-p PORT]... [LINE OPTIONS] [--retries N] [--json]
       [--log FILE]
Connects, reads the device's program and compares it byte for byte with FILE;
exit code 1 and the first differing step when they differ.
)") + LineOptionsHelp() +
         WatchOptionsHelp() + ExitCodesHelp() + FileFormatsHelp() + QStringLiteral(R"(
Example:
  pexilo verify blink.pxo -p ttyUSB0 -p ttyUSB1
)");
}

// All the device work is RunOnPortsWithFile's; "verified" names what was done, and a file that
// cannot be used or holds no step is refused before any port is touched.
int Run(const Options& options, const Environment& context) {
  return RunOnPortsWithFile(options, context, QStringLiteral("verified"));
}

}  // namespace

// No check of its own: unlike write, verify has no option pair to refuse, and it takes --from for
// the file format.
constinit const CommandEntry kVerify{
    .command = Command::Verify,
    .name = "verify",
    .files = kFiles,
    .options = kDeviceOptions | CommandOption::Watch | CommandOption::Match | CommandOption::Json |
               CommandOption::From,
    .synopsis = "FILE [-p PORT]...",
    .summary = "compare the device's program with a program file",
    .help = Help,
    .check = nullptr,
    .run = Run,
};

}  // namespace cli::commands
