#pragma once

#include "serial/SerialTypes.h"

namespace serial {

// A system error code as a PortError: its portable kind, the code and the system's text. From
// the platform's unit (SystemErrors_linux.cpp for errno values, SystemErrors_win.cpp for
// GetLastError and Winsock codes).
PortError PortErrorOf(int systemCode);

}  // namespace serial
