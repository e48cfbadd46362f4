#pragma once

#include <QString>

#include "cli/CommandTable.h"
#include "cli/Options.h"

// How the device commands (info, read, write, verify) run: on their ports, through Runner.
namespace cli::commands {

// Runs the command on its ports, all at the same time: -p, else PEXILO_PORT, else the window's
// terminal.ini, which also gives the line's defaults (read, never written).
int RunOnPorts(const Options& options, const Environment& context);

// The same for a command that sends FILE's program (write) or compares the device's with it
// (verify): no byte goes to a device when the file cannot be used. A file without a step is
// refused too, as nothing would be done ("written", "verified").
int RunOnPortsWithFile(const Options& options, const Environment& context, const QString& done);

}  // namespace cli::commands
