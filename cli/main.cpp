// pexilo: the Pexilo device commands from the command line. See pexilo --help.
#include <QCoreApplication>

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/StopRequests.h"
#include "fileio/FileIo.h"
#include "settings/Language.h"

// Holds the standard streams and takes over stop requests before the application object exists;
// the translation handle stays alive in messages for the whole run.
int main(int argc, char** argv) {
  fileio::HoldClosedStandardStreams();
  cli::TakeOverStopRequests();

  QCoreApplication application(argc, argv);
  const auto messages = settings::InstallMessageTranslation();
  cli::StopRequests stops;
  QStringList args = QCoreApplication::arguments();
  // Drops the program's own path, so args holds only the words after pexilo.
  args.removeFirst();
  cli::StandardConsole console;
  return cli::RunCommandLine(args, {QCoreApplication::applicationDirPath(), &stops, console});
}
