#pragma once

#include "serial/LineSettings.h"

// What the Linux unit (TtyTransport_linux.cpp) shows beyond serial/Transport.h, for its tests.
namespace serial::tty {

// The termios flag words and control characters as plain values. The kernel's termios2 (for
// arbitrary speeds) and the C library's termios share these bits but cannot be declared in the
// same file, so this is what crosses between them.
struct LineFlags {
  unsigned iflag = 0;
  unsigned oflag = 0;
  unsigned cflag = 0;
  unsigned lflag = 0;
  unsigned char cc[32] = {};
};

// The flags for line built on the current ones: raw transfer, the frame, parity and flow
// control; the speed bits are left alone. Returns 0 or the errno SetLineSettings gives for
// settings the line cannot have. Needs no device, so every bit shows (a pseudo-terminal keeps
// 8 data bits without parity whatever it is asked for).
int BuildLineFlags(const LineSettings& line, LineFlags& flags);

}  // namespace serial::tty
