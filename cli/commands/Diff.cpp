// pexilo diff: the steps in which two program files differ.
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/HelpText.h"
#include "cli/Output.h"
#include "cli/StepText.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"

namespace cli::commands {

namespace {

// Both files are inputs. --from, when given, applies to both, since the one Options serves both
// LoadImage calls.
constexpr FileArgument kFiles[] = {{"FILE1", FileRole::Input}, {"FILE2", FileRole::Input}};

QString Help() {
  return QStringLiteral(R"(Usage: pexilo diff FILE1 FILE2 [--from FMT]
Prints the steps in which the programs in two files differ: the PC and both
values ("-" where a file has no such step). Exit code 1 when any step differs,
0 when the files hold the same program, whatever their formats. --from applies
to both files.
)") + FileFormatsHelp() +
         ExitCodesHelp() + QStringLiteral(R"(
Example:
  pexilo diff old.pxo new.pxt
  pexilo read -p ttyUSB0 | pexilo diff - release.pxt --from pxt
)");
}

int Run(const Options& options, const Environment& context) {
  // Both files are loaded before anything is printed, so a refused second file leaves standard
  // output empty.
  const QByteArray first = LoadImage(options, options.files[0], context.stops);
  const QByteArray second = LoadImage(options, options.files[1], context.stops);
  // Standard input shows under its stdin name, because a bare "-" would read as a missing step in
  // the diff's own "-" column.
  const auto shown = [](const QString& file) { return Shown(ShownFileName(file)); };
  const StepDiff diff = DiffSteps(first, second, shown(options.files[0]), shown(options.files[1]));
  // The text is empty when nothing differs, and then only the summary on standard error appears.
  if (const int error = context.console.Out(diff.text.toUtf8()))
    return EndForLostOutput(StandardOutputLost(error), context.console);
  if (diff.differing == 0) {
    Err(context.console, QStringLiteral("The files hold the same program."));
    return kExitOk;
  }
  Err(context.console, QStringLiteral("%1 step(s) differ.").arg(diff.differing));
  // Any differing step returns kExitDeviceFailed, which the help gives as exit code 1. For
  // example, images of 3 and 4 steps differ at least in the fourth, the step one of them lacks.
  return kExitDeviceFailed;
}

}  // namespace

constinit const CommandEntry kDiff{
    .command = Command::Diff,
    .name = "diff",
    .files = kFiles,
    .options = CommandOption::From,
    .synopsis = "FILE1 FILE2",
    .summary = "print the steps in which two program files differ",
    .help = Help,
    .check = nullptr,
    .run = Run,
};

}  // namespace cli::commands
