// pexilo show: a program file as a step table.
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/HelpText.h"
#include "cli/Output.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "program/ProgramFormats.h"

namespace cli::commands {

namespace {

// The single input file; Run reads it as options.files[0].
constexpr FileArgument kFiles[] = {{"FILE", FileRole::Input}};

QString Help() {
  return QStringLiteral(R"(Usage: pexilo show FILE [--from FMT] [--json]
Prints the program in FILE as a step table, the .pxt format: a header comment,
then one step per line, PC in decimal, Code and Adr as two hex digits. An odd
last byte is a line of PC and Code only. '#' starts a comment; write, verify and
convert read it back.
)") + FileFormatsHelp() +
         ExitCodesHelp() + QStringLiteral(R"(
Example:
  pexilo show blink.pxo > blink.pxt
  # Pexilo program: 3 steps, 6 bytes
  # PC  Code  Adr
  0     01    0A
  1     02    14
  2     FF    00
)");
}

// Loads FILE (honouring --from), then prints either the .pxt step table or one JSON outcome line;
// a refused file sets kExitFileError and keeps its message for the outcome and the error stream.
int Run(const Options& options, const Environment& context) {
  const QString& file = options.files[0];
  Outcome outcome;
  outcome.command = Command::Show;
  int code = kExitOk;
  try {
    outcome.image = LoadImage(options, file, context.stops);
    // Steps count whole byte pairs: an image of 7 bytes gives 3 steps and 7 bytes, the odd last
    // byte being no step.
    outcome.steps = static_cast<int>(outcome.image.size() / 2);
    outcome.bytes = static_cast<int>(outcome.image.size());
  } catch (const FileRefused& refused) {
    code = kExitFileError;
    outcome.code = code;
    outcome.message = refused.message;
  }
  // With --json the outcome line is printed even on failure, carrying code and message; in text
  // mode a failure prints nothing to standard output.
  const QByteArray out = options.json      ? JsonLine(outcome) + '\n'
                         : code == kExitOk ? program::FormatProgramText(outcome.image)
                                           : QByteArray();
  if (const int error = context.console.Out(out))
    return EndForLostOutput(StandardOutputLost(error), context.console);
  // The error message comes only after the standard output was written; a lost output returns
  // earlier.
  if (code != kExitOk)
    Err(context.console, QStringLiteral("pexilo: ") + outcome.message);
  return code;
}

}  // namespace

constinit const CommandEntry kShow{
    .command = Command::Show,
    .name = "show",
    .files = kFiles,
    .options = CommandOption::Json | CommandOption::From,
    .synopsis = "FILE",
    .summary = "print a program file as a step table (.pxt text)",
    .help = Help,
    .check = nullptr,
    .run = Run,
};

}  // namespace cli::commands
