#include "cli/HelpText.h"

namespace cli {

namespace {

const char kExitCodes[] = R"(
Exit codes: 0 done; 1 the device failed (no reply, no data, reply too long, verify or
diff mismatch); 2 wrong use of the command line; 3 port error; 4 file error (cannot be
read or written, malformed, too long; standard output and the log too); 130 interrupted
(Ctrl+C); 141 standard output's reader has gone (| head), without a message. With
several ports, the highest code of any port.
)";

const char kLineOptions[] = R"(
Port and line (defaults: PEXILO_PORT, else the window's terminal.ini, else 9600 8N1 none):
  -p, --port PORT    ttyUSB0 (a name under /dev) or a path; repeat for several ports,
                     which then run at the same time
  -b, --baud N       speed in bit/s
  --flow MODE        none, hardware or software
  --frame DPS        data bits 5-8, parity N/O/E/M/S, stop bits 1/1.5/2 (default 8N1)
  --retries N        try Connect up to N times when the device does not answer
  --json             one JSON object per port and command on standard output
  --log FILE         every byte both ways, with milliseconds and the port's name
)";

const char kWatchOptions[] =
    R"(  --watch            keep running: run once on every serial port plugged in (new
                     /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id entries) until Ctrl+C;
                     ports present at the start are left alone unless given with -p;
                     the exit code is then the highest of the boards run
  --watch-dir DIR    watch DIR instead, for new terminal devices or links to them
)";

// For the commands that read a program file.
const char kFileFormats[] = R"(
Program files: .pxo (the image's bytes, as the window saves them), .pxt (the step table
as text, as show prints it) or .hex (Intel HEX), told by the extension; any other name
is read as .pxo. A malformed file is named with its line and column.
  --from FMT         read FILE as pxo, pxt or hex, whatever its name; FILE - reads
                     standard input and needs --from
)";

QString Text(const char* body, bool line, bool watch) {
  QString text = QString::fromUtf8(body);
  if (line)
    text += QString::fromUtf8(kLineOptions);
  if (watch)
    text += QString::fromUtf8(kWatchOptions);
  return text + QString::fromUtf8(kExitCodes);
}

}  // namespace

QString HelpText(Command command) {
  switch (command) {
    case Command::Ports:
      return Text(R"(Usage: pexilo ports [--json]
Lists the serial ports of this machine: name, path, driver, USB id and strings, the
/dev/serial/by-id links to it, and whether you may open it. Opens no port.

Example:
  pexilo ports
)",
                  false, false);
    case Command::Info:
      return Text(
          R"(Usage: pexilo info [-p PORT]... [LINE OPTIONS] [--retries N] [--json] [--log FILE]
Connects to the device (sends 0xAA, listens 1.5 s), prints its version text and
disconnects (0xFF). Bytes that are not printable are shown as \xNN.

Example:
  pexilo info -p ttyUSB0            prints e.g. PX1.0
)",
          true, false);
    case Command::Read:
      return Text(
                 R"(Usage: pexilo read [-p PORT]... [-o FILE] [LINE OPTIONS] [--retries N] [--json] [--log FILE]
Connects, reads the device's program (0x52, listens 1 s) and disconnects. With -o the
program is saved in the format FILE's extension names (.pxt step table as text, .hex
Intel HEX; .pxo and any other name as the window saves); without, its step table is
printed (see 'pexilo show --help'). With several ports or --watch, put {port} into
the file name: it becomes the port's file name (ttyUSB0).
  -o, --output FILE  save the program to FILE
)",
                 true, true) +
             QStringLiteral(R"(
Example:
  pexilo read -p ttyUSB0 -o backup.pxo
)");
    case Command::Write:
      return Text(
                 R"(Usage: pexilo write FILE [-p PORT]... [--verify] [LINE OPTIONS] [--retries N] [--json] [--log FILE]
Connects and writes the program in FILE (at most 200 bytes) to the device: 0x53, a pause
of 1 s, then the program. Nothing is sent when FILE cannot be used or holds no step.
Ctrl+C once 0x53 has gone waits until the program has left too; a second one stops at once.
  --verify           then connect again, read the program back and compare it with FILE
)",
                 true, true) +
             QString::fromUtf8(kFileFormats) + QStringLiteral(R"(
Example:
  pexilo write blink.pxt -p ttyUSB0 --verify
)");
    case Command::Verify:
      return Text(
                 R"(Usage: pexilo verify FILE [-p PORT]... [LINE OPTIONS] [--retries N] [--json] [--log FILE]
Connects, reads the device's program and compares it byte for byte with FILE; exit code 1
and the first differing step when they differ.
)",
                 true, true) +
             QString::fromUtf8(kFileFormats) + QStringLiteral(R"(
Example:
  pexilo verify blink.pxo -p ttyUSB0 -p ttyUSB1
)");
    case Command::Show:
      return QStringLiteral(R"(Usage: pexilo show FILE [--from FMT] [--json]
Prints the program in FILE as a step table, the .pxt format: a header comment, then one
step per line, PC in decimal, Code and Adr as two hex digits. An odd last byte is a line
of PC and Code only. '#' starts a comment; write, verify and convert read it back.
)") + Text(kFileFormats, false, false) +
             QStringLiteral(R"(
Example:
  pexilo show blink.pxo > blink.pxt
  # Pexilo program: 3 steps, 6 bytes
  # PC  Code  Adr
  0     01    0A
  1     02    14
  2     FF    00
)");
    case Command::Diff:
      return QStringLiteral(R"(Usage: pexilo diff FILE1 FILE2 [--from FMT]
Prints the steps in which the programs in two files differ: the PC and both values ("-"
where a file has no such step). Exit code 1 when any step differs, 0 when the files hold
the same program, whatever their formats. --from applies to both files.
)") + Text(kFileFormats, false, false) +
             QStringLiteral(R"(
Example:
  pexilo diff old.pxo new.pxt
  pexilo read -p ttyUSB0 | pexilo diff - release.pxt --from pxt
)");
    case Command::Convert:
      return Text(R"(Usage: pexilo convert IN OUT [--from FMT] [--to FMT]
Converts a program file between the formats .pxo (the image's bytes, as the window saves
them), .pxt (the step table as text, see 'pexilo show --help') and .hex (Intel HEX). The
image goes through unchanged, byte for byte. The formats come from the extensions; a
name without one of them needs --from or --to. A malformed IN is named with its line and
column, and OUT is then left alone. Touches no port.
  --from FMT         read IN as pxo, pxt or hex; IN - reads standard input and needs it
  --to FMT           write OUT as pxo, pxt or hex; OUT - writes standard output, as pxt
                     unless --to names another format

Examples:
  pexilo convert blink.pxo blink.pxt
  pexilo convert blink.pxt - --to hex
  pexilo read -p ttyUSB0 | pexilo convert - backup.pxo --from pxt
)",
                  false, false);
    case Command::None:
      break;
  }
  return Text(R"(Usage: pexilo COMMAND [OPTIONS]
Programs Pexilo devices over a serial line, from scripts and on production benches; the
same device commands as the Pexilo Commander window.

Commands:
  ports                       list the serial ports
  info   [-p PORT]...         connect and print the device's version text
  read   [-p PORT]... [-o F]  read the device's program (to a file, or as a table)
  write  FILE [-p PORT]...    write a program file to the device (--verify: read it back)
  verify FILE [-p PORT]...    compare the device's program with a program file
  show   FILE                 print a program file as a step table (the .pxt text)
  diff   FILE1 FILE2          print the steps in which two program files differ
  convert IN OUT              convert a program file between .pxo, .pxt and .hex

Several -p run the ports at the same time. read, write and verify also take --watch to
program every board as it is plugged in. Program files are .pxo (the window's), .pxt
(the step table as text, for editors and git) or .hex (Intel HEX), told by the extension.
Results go to standard output, messages and progress to standard error.
'pexilo COMMAND --help' tells more.

Examples:
  pexilo info -p ttyUSB0
  pexilo write blink.pxt -p ttyUSB0 -p ttyUSB1 --verify
  pexilo verify blink.pxo --watch
  pexilo read -p /dev/serial/by-id/usb-FTDI_FT232R-if00-port0 --json | jq .steps

Options: -h, --help (also after a command); --version prints the program's version.
)",
              false, false);
}

}  // namespace cli
