#pragma once

#include <QString>
#include <QtGlobal>

namespace serial {
class TComPort;
}

namespace device {

// One per thread: the window has a single thread, so for it each is the one module-level value;
// the command line runs each port on a thread of its own, and each gets its own pair.
// Every byte received since the last reset, one character per byte of the same code.
inline thread_local QString RxBuffer;
// Characters received since the last reset, wrapping modulo 65536; Load sets it too.
inline thread_local quint16 RxCount = 0;

// Empties RxBuffer and sets RxCount to 0.
void ResetReceived();

// The receive handler: takes count waiting bytes from the port, appends them to RxBuffer and
// adds count (its low 16 bits) to RxCount.
void ComPortRxChar(serial::TComPort& port, int count);

// The second half of the receive handler, for a handler that reads the bytes itself (to log
// them, say): appends text to RxBuffer and adds count (its low 16 bits) to RxCount.
void AppendReceived(const QString& text, int count);

}  // namespace device
