#pragma once

#include <QByteArray>

namespace testsupport {

// Three steps and a half (01 0A, 02 14, FF 00, then 7F alone), and the same image as each text
// format writes it.
inline const QByteArray kOddImage("\x01\x0A\x02\x14\xFF\x00\x7F", 7);
inline const QByteArray kOddImageText(
    "# Pexilo program: 3 steps, 7 bytes\n"
    "# PC  Code  Adr\n"
    "0     01    0A\n"
    "1     02    14\n"
    "2     FF    00\n"
    "3     7F\n");
inline const QByteArray kOddImageHex(
    ":07000000010A0214FF007F5A\n"
    ":00000001FF\n");

// An image of the given length whose bytes vary with seed.
inline QByteArray SeededImage(int bytes, int seed) {
  QByteArray image;
  for (int i = 0; i < bytes; ++i)
    image.append(static_cast<char>((i * 31 + seed) & 0xFF));
  return image;
}

}  // namespace testsupport
