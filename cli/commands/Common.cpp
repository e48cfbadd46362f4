/*
 * The helpers the commands share: lines on standard error, the pointer to help, and the loading of
 * a program file. A read error or a format error while loading becomes FileRefused, so the
 * dispatch reports both in one way.
 */
#include "cli/commands/Common.h"

#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/FileMessages.h"
#include "cli/Output.h"
#include "cli/ProgramIo.h"
#include "program/ProgramFile.h"

namespace cli::commands {

void Err(Console& console, const QString& text) {
  console.Err((Shown(text) + QLatin1Char('\n')).toUtf8());
}

QString HelpPointer(const QString& command) {
  return command.isEmpty() ? QStringLiteral("Try 'pexilo --help'.")
                           : QStringLiteral("Try 'pexilo %1 --help'.").arg(command);
}

// With an empty message, only the help pointer is written, and the exit code is still kExitUsage.
int WrongUse(Console& console, Command command, const QString& message) {
  if (!message.isEmpty())
    Err(console, QStringLiteral("pexilo %1: %2").arg(CommandName(command), message));
  Err(console, HelpPointer(CommandName(command)));
  return kExitUsage;
}

QByteArray LoadImage(const Options& options, const QString& fileName, const StopRequests* stops) {
  try {
    // Any error other than these two passes to the caller unchanged, including the
    // InputInterrupted that a stop request raises.
    return ReadProgram(fileName, InputFormat(options, fileName), stops);
  } catch (const program::EInOutError& error) {
    throw FileRefused{FileErrorText(error, FileAction::Read)};
  } catch (const program::EFormatError& error) {
    throw FileRefused{QString::fromUtf8(error.what())};
  }
}

QString ShownFileName(const QString& file) {
  return IsStandardStream(file) ? kStdinName : file;
}

}  // namespace cli::commands
