// On its own because <asm/termbits.h> clashes with <termios.h>: the kernel's termios2 is the
// only way to set a speed without a B-constant.
#include "CustomSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetCustomSpeed(int fd, unsigned speed) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0)
    return false;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_ispeed = speed;
  t.c_ospeed = speed;
  return ioctl(fd, TCSETS2, &t) == 0;
}
