#pragma once

#include <QString>
#include <QtGlobal>

namespace serial {
class TComPort;
}

namespace device {

// One per thread: the window has a single thread, so for it each is the one module-level value;
// the command line runs each port on a thread of its own, and each gets its own set.
// The first kRxBufferLimit bytes received since the last reset, one character per byte of the
// same code; later ones are counted but not kept.
inline thread_local QString RxBuffer;
// Characters received since the last reset, wrapping modulo 65536; Load sets it too. This is
// what the window shows; replies are judged by RxTotal.
inline thread_local quint16 RxCount = 0;
// Every byte received since the last reset, without wrapping: a reply of 65,536 bytes is not
// "none", nor one of 65,636 a reply of 100.
inline thread_local qint64 RxTotal = 0;

// No reply longer than 200 bytes is ever used, so this much is plenty; it keeps a device that
// floods the line from filling the memory until the next command.
constexpr qsizetype kRxBufferLimit = 64 * 1024;

// Empties RxBuffer and sets RxCount and RxTotal to 0.
void ResetReceived();

// The receive handler: takes count waiting bytes from the port, appends them to RxBuffer as far
// as kRxBufferLimit allows, and adds count to RxTotal and its low 16 bits to RxCount.
void ComPortRxChar(serial::TComPort& port, int count);

// The second half of the receive handler, for a handler that reads the bytes itself (to log
// them, say): appends text to RxBuffer as far as kRxBufferLimit allows, and counts count as
// ComPortRxChar does.
void AppendReceived(const QString& text, int count);

}  // namespace device
