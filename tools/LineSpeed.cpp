// Kept apart from every other file: <asm/termbits.h> defines its own struct termios and the
// same constants as <termios.h>, so the two cannot meet in one translation unit. The kernel's
// termios2 is the only way to read a speed that has no B-constant (Qt sets those via BOTHER).
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace pexilo::sim {

unsigned ReadLineSpeed(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0)
    return 0;
  return t.c_ospeed;
}

}  // namespace pexilo::sim
