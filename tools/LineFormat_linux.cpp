// Reading a terminal's format: termios, and the port component's own reading for the speed.
#include "tools/LineFormat.h"

#include <termios.h>

#include "serial/LineSettings.h"

namespace sim {

std::optional<LineFormat> ReadLineFormat(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0)
    return std::nullopt;
  // tcgetattr cannot show a speed without a B-constant; the port's own reading can.
  const std::optional<serial::LineSettings> line = serial::ReadLineSettings(fd);
  LineFormat format;
  format.speed = line ? line->speed : 0;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      format.dataBits = 5;
      break;
    case CS6:
      format.dataBits = 6;
      break;
    case CS7:
      format.dataBits = 7;
      break;
    default:
      format.dataBits = 8;
      break;
  }
  // A pseudo-terminal forces CS8 and clears PARENB whenever the program sets the line, but it
  // leaves PARODD and CMSPAR: they are the trace of odd, mark and space parity. Even parity and
  // fewer data bits leave none.
  if (!(t.c_cflag & PARENB) && !(t.c_cflag & (PARODD | CMSPAR)))
    format.parity = 'N';
  else if (t.c_cflag & CMSPAR)
    format.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
  else
    format.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
  format.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return format;
}

}  // namespace sim
