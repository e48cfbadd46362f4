#pragma once

#include <windows.h>

#include "serial/LineSettings.h"

// What the Windows unit (TtyTransport_win.cpp) shows beyond serial/Transport.h, for its tests:
// the driver's settings as plain values, built without a device.
namespace serial::com {

// The driver's receive and transmit queues asked for (SetupComm), in bytes.
constexpr DWORD kQueueSize = 1024;
// The pause after which a read returns with the bytes it has, in milliseconds.
constexpr DWORD kReadGapMs = 5;

// The device control block for line, every field set: binary transfer without an end-of-file
// character, the frame, parity checking and replacement, the DTR and RTS lines, handshakes,
// XON/XOFF with limits of a quarter of the receive queue. Zero bytes are delivered: TComPort
// drops them itself when asked to. Refusing a setting is the driver's business (SetCommState).
DCB CommStateFor(const LineSettings& line);

// The driver's time-outs: a read waits for the first byte as long as it takes and returns at
// the first pause of kReadGapMs after it; a write may take WriteTotalConstant plus
// WriteTotalMultiplier per byte (TComTimeouts).
COMMTIMEOUTS CommTimeouts();

}  // namespace serial::com
