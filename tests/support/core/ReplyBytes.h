#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

// A device's reply of n bytes whose values vary and include 0x00, 0x0A and bytes above 0x7F.
inline QByteArray VariedReply(int n) {
  QByteArray bytes;
  for (int i = 0; i < n; ++i)
    bytes.append(static_cast<char>((i * 37 + 0xE4) & 0xFF));
  return bytes;
}

// Bytes as the receive path keeps them: one character per byte, of the same code.
inline QString Latin1Text(const QByteArray& bytes) {
  return QString::fromLatin1(bytes);
}

}  // namespace testsupport
