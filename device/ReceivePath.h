#pragma once

#include <QString>
#include <QtGlobal>

namespace serial {
class TComPort;
}

namespace device {

// Every byte received since the last reset, one character per byte of the same code.
inline QString RxBuffer;
// Characters received since the last reset, wrapping modulo 65536; Load sets it too.
inline quint16 RxCount = 0;

// Empties RxBuffer and sets RxCount to 0.
void ResetReceived();

// The receive handler: takes count waiting bytes from the port, appends them to RxBuffer and
// adds count (its low 16 bits) to RxCount.
void ComPortRxChar(serial::TComPort& port, int count);

}  // namespace device
