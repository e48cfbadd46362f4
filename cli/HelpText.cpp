/*
 * Holds the help texts as raw strings and puts them together. The four shared parts come back in
 * Linux's wording for the commands' help texts to include. HelpText builds either a command's own
 * text or the program's, with its list of commands taken from the command table. Only there is the
 * finished text passed once through WithSystemPortNames, which gives it this system's port names.
 */
#include "cli/HelpText.h"

#include "cli/CommandTable.h"

namespace cli {

namespace {

// The line break that opens this raw string (and those of kLineOptions and kFileFormats) is the
// empty line each shared part starts with; kWatchOptions opens without one.
const char kExitCodes[] = R"(
Exit codes: 0 done; 1 the device failed (no reply, no data, reply too long,
verify or diff mismatch); 2 wrong use of the command line; 3 port error; 4 file
error (cannot be read or written, malformed, too long; standard output and the
log too); 130 interrupted (Ctrl+C); 141 standard output's reader has gone
(| head), without a message. With several ports, the highest code of any port.
)";

// HelpText_win.cpp matches these lines word for word, spaces and line breaks included. A change to
// the -p lines here leaves Windows with Linux's wording unless its replacement changes with it.
const char kLineOptions[] = R"(
Port and line (default: PEXILO_PORT, then terminal.ini, then 9600 8N1 none):
  -p, --port PORT    ttyUSB0 (a name under /dev) or a path; repeat for several
                     ports, which then run at the same time. A relative path
                     (ports/x, ./x) is the current folder's. On a serial server:
                     rfc2217://HOST:PORT (line settings travel with the data) or
                     socket://HOST:PORT (raw TCP: the server's settings hold)
  -b, --baud N       speed in bit/s
  --flow MODE        none, hardware or software
  --frame DPS        data bits 5-8, parity N/O/E/M/S, stop bits 1/1.5/2 (8N1)
  --retries N        try Connect up to N times when the device does not answer
  --json             one JSON object per port and command on standard output
  --json-events      a JSON line per event as it happens (opened, connected,
                     read, ..., done; see man pexilo); not with --json
  --log FILE         every byte both ways, with milliseconds and the port's name
)";

// Meant to follow the line options directly, so it starts with no line break. On Windows its
// --watch lines are rewritten and the --watch-dir and --match lines are removed by exact match.
const char kWatchOptions[] =
    R"(  --watch            keep running: run once on every USB serial adapter plugged
                     in (new /dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id
                     entries) until Ctrl+C; ports present at the start are left
                     alone unless given with -p; exit code: the boards' highest
  --watch-dir DIR    watch DIR instead, for new terminal devices or links to one
  --match VALUE      only new ports that match VID:PID[:SERIAL] (hex: 0403:6001)
                     or a glob on a by-id or by-path name; repeatable; see ports
)";

// For the commands that read a program file.
const char kFileFormats[] = R"(
Program files: .pxo (the image's bytes, as the window saves them), .pxt (the
step table as text, as show prints it) or .hex (Intel HEX), by the extension;
any other name is read as .pxo. A malformed file is named with line and column.
  --from FMT         read FILE as pxo, pxt or hex, whatever its name; FILE -
                     reads standard input and needs --from
)";

}  // namespace

QString LineOptionsHelp() {
  return QString::fromUtf8(kLineOptions);
}

QString WatchOptionsHelp() {
  return QString::fromUtf8(kWatchOptions);
}

QString FileFormatsHelp() {
  return QString::fromUtf8(kFileFormats);
}

QString ExitCodesHelp() {
  return QString::fromUtf8(kExitCodes);
}

// A command's help is its entry's own text. For Command::None the list comes from Commands(), so a
// new entry there shows up without editing the text below.
QString HelpText(Command command) {
  if (command != Command::None)
    return WithSystemPortNames(EntryOf(command).help());
  // A line per command: its name and arguments in a column, then what it does.
  QString commands;
  for (const CommandEntry* entry : Commands()) {
    // The name is padded to 6 and the whole call to 26, so the summaries line up. For example,
    // "info" becomes "info   " plus its synopsis. leftJustified never cuts, so a longer call
    // pushes its summary to the right.
    const QString call = QString::fromLatin1(entry->name).leftJustified(6) + QLatin1Char(' ') +
                         QString::fromLatin1(entry->synopsis);
    commands += QStringLiteral("  ") + call.leftJustified(26) + QStringLiteral("  ") +
                QString::fromLatin1(entry->summary) + QLatin1Char('\n');
  }
  return WithSystemPortNames(QStringLiteral(R"(Usage: pexilo COMMAND [OPTIONS]
Programs Pexilo devices over a serial line, from scripts and on production
benches; the same device commands as the Pexilo Commander window.

Commands:
)") + commands + QStringLiteral(R"(
Several -p run the ports at the same time. read, write and verify also take
--watch to program every board as it is plugged in. Program files are .pxo (the
window's), .pxt (the step table as text, for editors and git) or .hex (Intel
HEX), told by the extension. Results go to standard output, messages and
progress to standard error. 'pexilo COMMAND --help' tells more.

Examples:
  pexilo info -p ttyUSB0
  pexilo write blink.pxt -p ttyUSB0 -p ttyUSB1 --verify
  pexilo verify blink.pxo --watch
  pexilo read -p /dev/serial/by-id/usb-FTDI_FT232R-if00-port0 --json |
    jq .steps

Options: -h, --help (also after a command, or 'pexilo help [COMMAND]'); -V,
--version prints the program's version.
)") + ExitCodesHelp());
}

}  // namespace cli
