// pexilo write: a program file to the device.
#include "cli/HelpText.h"
#include "cli/commands/Commands.h"
#include "cli/commands/OnPorts.h"

namespace cli::commands {

namespace {

// The program file whose image is sent to each device.
constexpr FileArgument kFiles[] = {{"FILE", FileRole::Input}};

QString Help() {
  return QStringLiteral(
             R"(Usage: pexilo write FILE [-p PORT]... [--verify | --no-verify] [--retries N]
       [--if-different | --dry-run] [LINE OPTIONS] [--json] [--log FILE]
Connects and writes FILE's program (at most 200 bytes): 0x53, a pause of 1 s,
then the program; nothing is sent when FILE cannot be used or holds no step.
Ctrl+C after 0x53 waits until the program has left; a second one stops at once.
  --verify           connect again, read the program back and compare with FILE
  --no-verify        not even on a network port, where --verify is the default
  --if-different     read the device's program first and write only when it
                     differs from FILE; else it is reported unchanged (exit 0)
  --dry-run          write nothing (exit 0): print the steps that would change,
                     as diff does, the device's program against FILE's
With --json, "action" says what a write did: written, unchanged or would-write.
)") + LineOptionsHelp() +
         WatchOptionsHelp() + ExitCodesHelp() + FileFormatsHelp() + QStringLiteral(R"(
Example:
  pexilo write blink.pxt -p ttyUSB0 --verify
)");
}

// Only the pair --verify and --no-verify is refused here, since one asks for the read-back and the
// other forbids it.
void Check(const Options& options) {
  if (options.verifyAfterWrite && options.noVerify)
    throw UsageError(QStringLiteral("--verify and --no-verify cannot both be given"));
}

// Hands everything to RunOnPortsWithFile with "written"; a file that cannot be used or holds no
// step is refused there before any byte reaches a device.
int Run(const Options& options, const Environment& context) {
  return RunOnPortsWithFile(options, context, QStringLiteral("written"));
}

}  // namespace

// The only command with --verify, --if-different and --dry-run among its options; Check runs on
// them for the --verify clash.
constinit const CommandEntry kWrite{
    .command = Command::Write,
    .name = "write",
    .files = kFiles,
    .options = kDeviceOptions | CommandOption::VerifyAfterWrite | CommandOption::IfDifferent |
               CommandOption::DryRun | CommandOption::Watch | CommandOption::Match |
               CommandOption::Json | CommandOption::From,
    .synopsis = "FILE [-p PORT]...",
    .summary = "write a file to the device; --verify reads it back",
    .help = Help,
    .check = Check,
    .run = Run,
};

}  // namespace cli::commands
