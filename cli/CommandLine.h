#pragma once

#include <QStringList>

namespace cli {

class StopRequests;

// The whole program after start-up: parses args (without the program's name), runs the
// command and returns the exit code. appDir is the folder of the running executable; the
// window's terminal.ini is looked for from there. stops delivers Ctrl+C and SIGTERM (or is
// null). Needs a QCoreApplication.
int RunCommandLine(const QStringList& args, const QString& appDir, StopRequests* stops);

// The folder of the window's executable as seen from pexilo's own folder: the same folder
// when a Tessivo sits beside it (installed), else ../app (the build tree).
QString WindowFolder(const QString& appDir);

}  // namespace cli
