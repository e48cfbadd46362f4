// pexilo write: a program file to the device.
#include "cli/HelpText.h"
#include "cli/commands/Commands.h"
#include "cli/commands/OnPorts.h"

namespace cli::commands {

namespace {

constexpr FileArgument kFiles[] = {{"FILE", FileRole::Input}};

QString Help() {
  return QStringLiteral(
             R"(Usage: pexilo write FILE [-p PORT]... [--verify | --no-verify] [--if-different | --dry-run]
                    [LINE OPTIONS] [--retries N] [--json] [--log FILE]
Connects and writes the program in FILE (at most 200 bytes) to the device: 0x53, a pause
of 1 s, then the program. Nothing is sent when FILE cannot be used or holds no step.
Ctrl+C once 0x53 has gone waits until the program has left too; a second one stops at once.
  --verify           then connect again, read the program back and compare it with FILE
  --no-verify        not even on a network port, where reading back is the default
  --if-different     read the device's program first and write only when it differs from
                     FILE; a device that holds it already is reported unchanged (exit 0)
  --dry-run          write nothing: read the device's program and print the steps that
                     would change, as diff prints them (the device's, then FILE's); exit 0
With --json each write says what it did: "action" is written, unchanged or would-write.
)") + LineOptionsHelp() +
         WatchOptionsHelp() + ExitCodesHelp() + FileFormatsHelp() + QStringLiteral(R"(
Example:
  pexilo write blink.pxt -p ttyUSB0 --verify
)");
}

void Check(const Options& options) {
  if (options.verifyAfterWrite && options.noVerify)
    throw UsageError(QStringLiteral("--verify and --no-verify cannot both be given"));
}

int Run(const Options& options, const Environment& context) {
  return RunOnPortsWithFile(options, context, QStringLiteral("written"));
}

}  // namespace

constinit const CommandEntry kWrite{
    .command = Command::Write,
    .name = "write",
    .files = kFiles,
    .options = kDeviceOptions | CommandOption::VerifyAfterWrite | CommandOption::IfDifferent |
               CommandOption::DryRun | CommandOption::Watch | CommandOption::Match |
               CommandOption::Json | CommandOption::From,
    .synopsis = "FILE [-p PORT]...",
    .summary = "write a program file to the device (--verify: read it back)",
    .help = Help,
    .check = Check,
    .run = Run,
};

}  // namespace cli::commands
