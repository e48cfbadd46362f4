// termios2 and BOTHER live in <asm/termbits.h>, which redefines what <termios.h> declares; this
// file therefore includes only the kernel's header and takes the other fields as plain values.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>

#include "serial/ComPortSpeed.h"

namespace serial::detail {

int SetLineWithSpeed(int fd, const LineFields& fields, int bitsPerSecond) {
  if (bitsPerSecond <= 0)
    return EINVAL;
  termios2 line{};
  if (ioctl(fd, TCGETS2, &line) != 0)
    return errno;
  line.c_iflag = fields.iflag;
  line.c_oflag = fields.oflag;
  line.c_lflag = fields.lflag;
  line.c_line = fields.line;
  std::copy_n(fields.cc, std::min<std::size_t>(sizeof line.c_cc, sizeof fields.cc), line.c_cc);
  // No separate input speed (CIBAUD clear): the input follows the output speed.
  line.c_cflag = (fields.cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER;
  line.c_ispeed = static_cast<speed_t>(bitsPerSecond);
  line.c_ospeed = static_cast<speed_t>(bitsPerSecond);
  if (ioctl(fd, TCSETS2, &line) != 0)
    return errno;
  return 0;
}

SpeedReading ReadSpeed(int fd) {
  termios2 line{};
  SpeedReading reading;
  if (ioctl(fd, TCGETS2, &line) != 0)
    return reading;
  reading.ok = true;
  reading.arbitrary = (line.c_cflag & CBAUD) == BOTHER;
  reading.outputSpeed = line.c_ospeed;
  reading.inputSpeed = line.c_ispeed;
  return reading;
}

}  // namespace serial::detail
