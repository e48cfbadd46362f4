/*
 * Runs the four device commands over a serial port. Every text goes out through Send, which tells
 * receiver.OnSent once the port has taken it. Connect and Read reset the receiver, send their
 * byte, wait their fixed time through the caller's Wait and then judge the reply by its byte
 * count; Write sends its byte, pauses and then the image; Disconnect only sends. FailureText turns
 * a failing verdict into its error box text.
 */
#include "device/DeviceCommands.h"

#include "device/DeviceProtocol.h"
#include "device/ReceivePath.h"
#include "program/ProgramImage.h"
#include "serial/ComPort.h"

namespace device {

namespace {

// OnSent hears of the text only after WriteStr has returned, so a port error thrown there leaves
// it untold.
void Send(serial::TComPort& port, Receiver& receiver, const QString& text) {
  port.WriteStr(text);
  if (receiver.OnSent)
    receiver.OnSent(text);
}

// The command byte goes out as a one-character string whose code is the byte, such as 0xAA for
// Connect.
void Send(serial::TComPort& port, Receiver& receiver, char16_t command) {
  Send(port, receiver, QString(QChar(command)));
}

}  // namespace

QString FailureText(Verdict verdict) {
  switch (verdict) {
    case Verdict::NoReply:
      return NoReplyText();
    case Verdict::NoData:
      return NoDataText();
    case Verdict::ImageTooLong:
      return program::ImageTooLongText();
    case Verdict::Connected:
    case Verdict::ImageRead:
      break;
  }
  // Connected and ImageRead are no failures and give an empty text.
  return QString();
}

Result JudgeConnectReply(const Receiver& receiver) {
  if (receiver.RxTotal == 0)
    return {Verdict::NoReply, QString()};
  // A reply of 1,000 characters gives a version text of its first 256.
  return {Verdict::Connected, receiver.RxBuffer.left(kVersionTextLimit)};
}

Result JudgeReadReply(const Receiver& receiver) {
  if (receiver.RxTotal == 0)
    return {Verdict::NoData, QString()};
  // Zero is checked first, so an empty reply is NoData and never judged too long.
  if (program::IsImageTooLong(receiver.RxTotal))
    return {Verdict::ImageTooLong, QString()};
  return {Verdict::ImageRead, receiver.RxBuffer};
}

Result Connect(serial::TComPort& port, Receiver& receiver, const Wait& wait) {
  // The reset comes before sending, so bytes left from earlier traffic are not counted as the
  // reply.
  receiver.Reset();
  Send(port, receiver, kConnectCommand);
  wait(kConnectWaitMs);
  return JudgeConnectReply(receiver);
}

void Disconnect(serial::TComPort& port, Receiver& receiver) {
  Send(port, receiver, kDisconnectCommand);
}

Result Read(serial::TComPort& port, Receiver& receiver, const Wait& wait) {
  receiver.Reset();
  Send(port, receiver, kReadCommand);
  wait(kReadWaitMs);
  return JudgeReadReply(receiver);
}

void Write(serial::TComPort& port, Receiver& receiver, const program::ProgramImage& program,
           const Wait& wait) {
  // Write neither resets the receiver nor judges a reply; whatever arrives is left for the caller.
  Send(port, receiver, kWriteCommand);
  wait(kWritePauseMs);
  // ProgramData is read only here, after the pause, so the image sent is the one current when the
  // pause ends.
  Send(port, receiver, program.ProgramData);
}

}  // namespace device
