#include "device/ReceivePath.h"

#include <algorithm>

#include "serial/ComPort.h"

namespace device {

void Receiver::Reset() {
  RxCount = 0;
  RxTotal = 0;
  RxBuffer.resize(0);  // keeps the storage: it never needs more than kRxBufferLimit characters
}

void Receiver::Take(serial::TComPort& port, int count) {
  // Straight from the port into RxBuffer, as far as it keeps text; the rest is taken all the
  // same, so the port holds nothing back.
  port.AppendStr(RxBuffer, count, kRxBufferLimit);
  Count(count);
}

void Receiver::Append(const QString& text, int count) {
  RxBuffer.append(QStringView(text).left(std::max<qsizetype>(kRxBufferLimit - RxBuffer.size(), 0)));
  Count(count);
}

// The reported count is added, not the length read: with reads that return at once the two
// are equal, and the count is what the commands rely on.
void Receiver::Count(int count) {
  RxCount = static_cast<quint16>(RxCount + static_cast<quint16>(count));
  RxTotal += count;
}

}  // namespace device
