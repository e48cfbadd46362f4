// Only the kernel's termios2 header here: it cannot share a file with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "SlaveSpeed.h"

namespace serialtest {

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

}  // namespace serialtest
