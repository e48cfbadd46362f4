#pragma once

// Line configuration with a speed outside the Bxxx table. Kept apart from <termios.h>: the
// kernel's termios2 header, which such speeds need, cannot be included together with it.

namespace serial::detail {

// The fields of a termios as plain values, so that both headers' types can be filled from it.
struct LineFields {
  unsigned iflag = 0;
  unsigned oflag = 0;
  unsigned cflag = 0;  // speed bits are replaced
  unsigned lflag = 0;
  unsigned char line = 0;
  unsigned char cc[32] = {};
};

// Sets the whole line configuration with an arbitrary speed in bits per second for both
// directions (BOTHER). Returns 0 or the errno of the refusal.
int SetLineWithSpeed(int fd, const LineFields& fields, int bitsPerSecond);

// The speed a terminal runs at, also one without a Bxxx constant, which tcgetattr cannot show.
struct SpeedReading {
  bool ok = false;
  bool arbitrary = false;  // set through BOTHER rather than a Bxxx constant
  unsigned outputSpeed = 0;
  unsigned inputSpeed = 0;
};
SpeedReading ReadSpeed(int fd);

}  // namespace serial::detail
