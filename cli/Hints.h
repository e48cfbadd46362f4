#pragma once

#include <QString>
#include <QStringList>

#include "serial/SerialTypes.h"

// What to do next after a port or device error, for the line that follows the error's own text.
namespace cli {

// One English line that says what to do, or empty when there is nothing useful to say.

// Names the device node's group and how to join it (a new login is needed before it counts);
// for a node whose group is root or has no rights, says so and points to its owner or a udev
// rule. Empty when the node cannot be found.
QString PermissionHint(const QString& devicePath);
// Names the processes that hold the device open ("held by PID 1234 (minicom)"), found through
// HoldersOf(devicePath, processRoot); our own process is left out. When none is visible
// (another user's processes cannot be seen), says that another program holds it.
QString BusyHint(const QString& devicePath, const QString& processRoot = QString());
// Lists the ports that exist, or says there are none.
QString MissingPortHint(const QStringList& existingPorts);
// What to do after an error of a port of this machine (not a network port), by its kind. Each
// platform supplies it in a unit of its own, as its ports differ: Hints_linux.cpp (the node's
// rights, its holders, the ports that exist), Hints_win.cpp (another program has the port open,
// the ports the system lists). name: the port as given, whose bare form may have been meant as
// a file in the current folder.
QString LocalPortHint(const serial::EComPort& error, const QString& devicePath,
                      const QString& name = QString());
// What to check when the device does not answer: cable, speed and power.
QString NoReplyHint();
// What to do after a network port's error (rfc2217://, socket://): the name's form, nothing
// listening, a port in use by another client, a server that does not answer or does not speak
// RFC 2217, settings it did not apply. Empty for other errors.
QString NetworkHint(const serial::EComPort& error, const QString& name);

}  // namespace cli
