#pragma once

#include <QChar>
#include <QCoreApplication>
#include <QString>

namespace device {

// Command bytes; each goes out as one character whose code is the byte.
constexpr char16_t kConnectCommand = 0xAA;
constexpr char16_t kReadCommand = 0x52;   // "R"
constexpr char16_t kWriteCommand = 0x53;  // "S"
constexpr char16_t kDisconnectCommand = 0xFF;

// How long a command listens for the device's reply before judging it by its byte count.
constexpr int kConnectWaitMs = 1500;
constexpr int kReadWaitMs = 1000;
// The pause between Write's command byte and the image, for the device to get ready.
constexpr int kWritePauseMs = 1000;

// The version label shows at most this much of Connect's reply: laying out a label of
// millions of characters blocks the window for seconds.
constexpr qsizetype kVersionTextLimit = 256;

// The error box texts of the commands; a refused image shows program::ImageTooLongText().
inline QString NoReplyText() {
  return QCoreApplication::translate("Messages", "Pexilo antwortet nicht!");
}
inline QString NoDataText() {
  return QCoreApplication::translate("Messages", "Keine Daten empfangen!");
}

}  // namespace device
