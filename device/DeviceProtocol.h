#pragma once

#include <QChar>

#include "program/ProgramImage.h"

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

// A Read reply longer than an image can be is refused.
constexpr int kMaxReplyBytes = program::kMaxImageBytes;

}  // namespace device
