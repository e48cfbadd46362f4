// pexilo convert: a program file into another format.
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/FileMessages.h"
#include "cli/HelpText.h"
#include "cli/Output.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"
#include "program/ProgramFile.h"
#include "program/ProgramFormats.h"

namespace cli::commands {

namespace {

// IN is files[0] and OUT is files[1], the order in which Check and Run index them.
constexpr FileArgument kFiles[] = {{"IN", FileRole::Input}, {"OUT", FileRole::Output}};

QString Help() {
  return QStringLiteral(R"(Usage: pexilo convert IN OUT [--from FMT] [--to FMT]
Converts a program file between the formats .pxo (the image's bytes, as the
window saves them), .pxt (the step table as text, see 'pexilo show --help') and
.hex (Intel HEX). The image goes through unchanged, byte for byte. The formats
come from the extensions; a name without one of them needs --from or --to. A
malformed IN is named with its line and column, and OUT is then left alone.
Touches no port.
  --from FMT         read IN as pxo, pxt or hex; IN - reads standard input and
                     needs it
  --to FMT           write OUT as pxo, pxt or hex; OUT - writes standard output,
                     as pxt unless --to names another format

Examples:
  pexilo convert blink.pxo blink.pxt
  pexilo convert blink.pxt - --to hex
  pexilo read -p ttyUSB0 | pexilo convert - backup.pxo --from pxt
)") + ExitCodesHelp();
}

// A conversion guesses no format: the wrong one would be written without a word.
void Check(const Options& options) {
  // A standard stream has no extension to check, so it is passed over here, and its format is left
  // to the reading and the writing.
  const QString& in = options.files[0];
  const QString& out = options.files[1];
  // FormatOf finds nothing when neither the given format nor the extension names one. For example,
  // blink.bin without --from is refused here as wrong use, before anything is read.
  if (!IsStandardStream(in) && !program::FormatOf(in, options.from))
    throw UsageError(QStringLiteral("convert cannot tell the format of '%1' by its extension; "
                                    "name it .pxo, .pxt or .hex, or give --from")
                         .arg(in));
  if (!IsStandardStream(out) && !program::FormatOf(out, options.to))
    throw UsageError(QStringLiteral("convert cannot tell the format of '%1' by its extension; "
                                    "name it .pxo, .pxt or .hex, or give --to")
                         .arg(out));
}

int Run(const Options& options, const Environment& context) {
  // IN is read whole before OUT is touched. A malformed IN throws FileRefused from here, and OUT
  // is left as it was.
  const QByteArray image = LoadImage(options, options.files[0], context.stops);
  const QString& out = options.files[1];
  // A failed write to standard output ends as lost output, not as a file error.
  if (IsStandardStream(out)) {
    if (const int error =
            context.console.Out(program::EncodeProgram(image, ConvertOutputFormat(options))))
      return EndForLostOutput(StandardOutputLost(error), context.console);
    return kExitOk;
  }
  // The image goes to SaveProgramAs as it was read. Only its write errors are turned into
  // FileRefused, worded for a write.
  try {
    program::SaveProgramAs(out, image, ConvertOutputFormat(options));
  } catch (const program::EInOutError& error) {
    throw FileRefused{FileErrorText(error, FileAction::Write)};
  }
  return kExitOk;
}

}  // namespace

// Only --from and --to are taken beside the two files. Check refuses, as wrong use, any name whose
// format cannot be told.
constinit const CommandEntry kConvert{
    .command = Command::Convert,
    .name = "convert",
    .files = kFiles,
    .options = CommandOption::From | CommandOption::To,
    .synopsis = "IN OUT",
    .summary = "convert a program file between .pxo, .pxt and .hex",
    .help = Help,
    .check = Check,
    .run = Run,
};

}  // namespace cli::commands
