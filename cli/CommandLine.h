#pragma once

#include <QString>
#include <QStringList>

namespace cli {

class Clock;
class Console;
class StopRequests;

// What a run is given besides its arguments.
struct Environment {
  // The folder of the running executable; the window's terminal.ini is looked for from there.
  QString appDir;
  // Delivers Ctrl+C and SIGTERM; may be null.
  StopRequests* stops = nullptr;
  // Where results, messages and progress go.
  Console& console;
  // How the ports' waits pass; null: in real time.
  Clock* clock = nullptr;
};

// The whole program after start-up: parses args (without the program's name), runs the
// command and returns the exit code. Needs a QCoreApplication; runs its own event loop while
// ports are at work.
int RunCommandLine(const QStringList& args, const Environment& env);

// The folder of the window's executable as seen from pexilo's own folder: the same folder
// when a Tessivo sits beside it (installed), else ../app (the build tree).
QString WindowFolder(const QString& appDir);

}  // namespace cli
