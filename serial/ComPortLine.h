#pragma once

#include <termios.h>

#include "serial/ComPort.h"

namespace serial::detail {

// The terminal settings for the port's frame, flow control and raw transfer, built on the
// terminal's current ones; the speed is left as it was. Raises EComPort ("SetCommState function
// failed") for settings a Linux line cannot have.
termios LineForSettings(const termios& current, const TComPort& port);

}  // namespace serial::detail
