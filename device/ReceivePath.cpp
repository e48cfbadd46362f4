#include "device/ReceivePath.h"

#include <QStringView>
#include <algorithm>

#include "serial/ComPort.h"

namespace device {

void ResetReceived() {
  RxCount = 0;
  RxTotal = 0;
  RxBuffer.clear();
}

void ComPortRxChar(serial::TComPort& port, int count) {
  QString text;
  port.ReadStr(text, count);
  const qsizetype room = std::max<qsizetype>(0, kRxBufferLimit - RxBuffer.size());
  RxBuffer.append(QStringView(text).first(std::min(room, text.size())));
  // The reported count is added, not the length read: with reads that return at once the two
  // are equal, and the count is what the commands rely on.
  RxCount = static_cast<quint16>(RxCount + static_cast<quint16>(count));
  RxTotal += count;
}

}  // namespace device
