// The Windows side of the help texts: the ports are COM names that the system lists, with no
// /dev, no by-id links and no folder to watch (--watch-dir is refused, FolderWatch_win.cpp).
#include "cli/HelpText.h"

namespace cli {

namespace {

struct Replacement {
  const char* linuxText;
  const char* windowsText;
};

// The longer texts first, then the example ports; the info example keeps its column.
constexpr Replacement kReplacements[] = {
    {"ttyUSB0 (a name under /dev) or a path; repeat for several\n"
     "                     ports, which then run at the same time. A relative path\n"
     "                     (ports/x, ./x) is the current folder's. On a serial server:",
     "COM3, as 'pexilo ports' lists it; repeat for several ports,\n"
     "                     which then run at the same time. On a serial server:"},
    {"every USB serial adapter plugged\n"
     "                     in (new /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id\n"
     "                     entries) until",
     "every serial port plugged in\n"
     "                     (new COM ports in the system's list of serial ports)\n"
     "                     until"},
    {"  --watch-dir DIR    watch DIR instead, for new terminal devices or links to one\n", ""},
    {"  --match VALUE      only new ports that match VID:PID[:SERIAL] (hex: 0403:6001)\n"
     "                     or a glob on a by-id or by-path name; repeatable; see ports\n",
     ""},
    {"-p /dev/serial/by-id/usb-FTDI_FT232R-if00-port0 --json", "-p COM3 --json"},
    {"\nFor a USB adapter it shows what --match takes: VID:PID:SERIAL and the names of\n"
     "its /dev/serial/by-id and /dev/serial/by-path links (by-path: the socket it is\n"
     "plugged into).",
     ""},
    {"USB id and strings,\nthe /dev/serial/by-id links to it, and whether",
     "USB id and strings\nas the system tells them, and whether"},
    {"-p ttyUSB0            prints", "-p COM3               prints"},
    {"ttyUSB0", "COM3"},
    {"ttyUSB1", "COM4"},
};

}  // namespace

QString WithSystemPortNames(const QString& text) {
  QString result = text;
  for (const Replacement& replacement : kReplacements)
    result.replace(QLatin1String(replacement.linuxText), QLatin1String(replacement.windowsText));
  return result;
}

}  // namespace cli
