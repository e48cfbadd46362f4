#include "device/ReceivePath.h"

#include "serial/ComPort.h"

namespace device {

void ResetReceived() {
  RxCount = 0;
  RxBuffer.clear();
}

void ComPortRxChar(serial::TComPort& port, int count) {
  QString text;
  port.ReadStr(text, count);
  AppendReceived(text, count);
}

void AppendReceived(const QString& text, int count) {
  RxBuffer.append(text);
  // The reported count is added, not the length read: with reads that return at once the two
  // are equal, and the count is what the commands rely on.
  RxCount = static_cast<quint16>(RxCount + static_cast<quint16>(count));
}

}  // namespace device
