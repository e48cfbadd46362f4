#pragma once

#include <QStringList>

#include "PexiloRun.h"
#include "PlayedDevice.h"

namespace testsupport {

// Runs pexilo's command line in this process, as the executable would with args, against the
// clock's played devices: results and messages are caught as the process's standard output
// and error would be, and no wait of the protocol passes in real time. For the rules of the
// command line; the built executable is run end to end by RunPexilo.
PexiloRun RunInProcess(const QStringList& args, PlayedClock& clock);

}  // namespace testsupport
