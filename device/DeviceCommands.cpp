#include "device/DeviceCommands.h"

#include "device/DeviceProtocol.h"
#include "device/ReceivePath.h"
#include "program/ProgramImage.h"
#include "serial/ComPort.h"

namespace device {

namespace {

void Send(serial::TComPort& port, CommandWindow& window, const QString& text) {
  port.WriteStr(text);
  window.Sent(text);
}

void Send(serial::TComPort& port, CommandWindow& window, char16_t command) {
  Send(port, window, QString(QChar(command)));
}

QString StepCountText() {
  return QString::number(RxCount / 2);
}

}  // namespace

void Connect(serial::TComPort& port, CommandWindow& window, const Wait& wait) {
  ResetReceived();
  Send(port, window, kConnectCommand);
  wait(kConnectWaitMs);
  if (RxTotal == 0)
    window.ShowErrorBox(NoReplyText());
  // A reply that arrived while the box was open still completes the connection.
  if (RxTotal == 0)
    return;
  window.MoveToDeviceConnected(RxBuffer.left(kVersionTextLimit));
}

void Disconnect(serial::TComPort& port, CommandWindow& window) {
  Send(port, window, kDisconnectCommand);
  window.MoveToPortOpen(QString());
}

void Read(serial::TComPort& port, CommandWindow& window, const Wait& wait) {
  // The image held so far stays until a usable reply replaces it: emptying it first would
  // leave the table showing steps that Save and Write no longer have.
  ResetReceived();
  Send(port, window, kReadCommand);
  wait(kReadWaitMs);
  // Judged by every byte that arrived: RxCount wraps and would let a flood pass as short.
  if (RxTotal == 0)
    window.ShowErrorBox(NoDataText());
  if (program::IsImageTooLong(RxTotal)) {
    window.ShowErrorBox(program::ImageTooLongText());
    return;
  }
  window.MoveToPortOpen(StepCountText());
  if (RxTotal == 0)
    return;
  program::SetProgramImage(window.StepTable(), RxBuffer);
}

void Write(serial::TComPort& port, CommandWindow& window, const Wait& wait) {
  Send(port, window, kWriteCommand);
  wait(kWritePauseMs);
  Send(port, window, program::ProgramData);
  window.MoveToPortOpen(StepCountText());
}

}  // namespace device
