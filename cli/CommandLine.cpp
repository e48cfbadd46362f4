/*
 * Parses the arguments, answers --help and --version itself, and otherwise hands the options to
 * the command's entry from the table, which runs it. Usage errors, refused files and interrupted
 * input thrown on the way become their exit codes here. WindowFolder picks the folder of the
 * window's executable from pexilo's own.
 */
#include "cli/CommandLine.h"

#include <QDir>
#include <QFileInfo>

#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/HelpText.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/ProgramIo.h"
#include "cli/commands/Common.h"

#ifndef PEXILO_VERSION
#define PEXILO_VERSION "0.1"
#endif

namespace cli {

using commands::Err;

QString WindowFolder(const QString& appDir) {
  // With no Tessivo beside pexilo the build tree is assumed, cleaned so "/b/cli/../app" becomes
  // "/b/app".
  if (QFileInfo::exists(QDir(appDir).filePath(QStringLiteral("Tessivo"))))
    return appDir;
  return QDir::cleanPath(QDir(appDir).filePath(QStringLiteral("../app")));
}

int RunCommandLine(const QStringList& args, const Environment& env) {
  Options options;
  try {
    options = ParseOptions(args);
  } catch (const UsageError& error) {
    Err(env.console, QStringLiteral("pexilo: ") + QString::fromUtf8(error.what()));
    Err(env.console, commands::HelpPointer(error.Command()));
    // The message is followed by a pointer to help for the command named, then exit 2.
    return kExitUsage;
  }
  if (options.help || options.version) {
    const QByteArray text = options.help ? HelpText(options.command).toUtf8()
                                         : QByteArray("pexilo " PEXILO_VERSION "\n");
    // A failed write of the help or version text is not reported as success; EndForLostOutput
    // decides the code.
    if (const int error = env.console.Out(text))
      return EndForLostOutput(StandardOutputLost(error), env.console);
    return kExitOk;
  }
  try {
    return EntryOf(options.command).run(options, env);
  } catch (const commands::FileRefused& refused) {
    Err(env.console, QStringLiteral("pexilo: ") + refused.message);
    return kExitFileError;
  } catch (const InputInterrupted&) {
    // As Ctrl+C ends cat: nothing to say, and no port has been opened yet.
    return kExitInterrupted;
  }
}

}  // namespace cli
