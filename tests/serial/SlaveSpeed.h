#pragma once

// Reading a terminal's speed in bits per second, also a BOTHER one that tcgetattr cannot show.
// Apart from <termios.h> because the kernel's termios2 header clashes with it.

namespace serialtest {

struct SpeedReading {
  bool ok = false;
  bool arbitrary = false;  // set through BOTHER rather than a Bxxx constant
  unsigned outputSpeed = 0;
  unsigned inputSpeed = 0;
};

SpeedReading ReadSpeed(int fd);

}  // namespace serialtest
