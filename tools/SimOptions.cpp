/*
 * Turns the simulator's command-line arguments into a SimOptions, checks that the chosen options
 * go together, derives the line format the device uses, and holds the usage text. ParseOptions
 * walks the arguments once: each option takes its value either after an '=' in the same argument
 * or from the next argument, and small parsers turn numeric values into checked numbers, throwing
 * UsageError with the offending text. The cross-option checks run only after the loop, so the
 * order of options on the command line never matters to them. DeviceLineFormat reads the finished
 * options, relying on ParseOptions having already made the --line and --line-speed speeds agree.
 */
#include "tools/SimOptions.h"

#include <charconv>

namespace sim {

namespace {

// from_chars into an int, accepted only when it consumed the whole text and gave a value of zero
// or more. Empty text, "10ms", "2.5", "-5" and a number beyond int's range all throw, with the
// option's name in the message; "250" gives 250.
int ParseMillis(const std::string& option, const std::string& text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0)
    throw UsageError(option + " needs a number of milliseconds (0 or more), got '" + text + "'");
  return value;
}

// An unsigned from_chars refuses a leading '-' outright, so "-1200" fails as malformed rather than
// wrapping round. A value below kMinLineSpeed is refused like a malformed one; "1200" passes,
// "1200bps" fails on its trailing characters.
unsigned ParseLineSpeed(const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      value < kMinLineSpeed)
    throw UsageError("--line-speed needs a whole number of bits per second, " +
                     std::to_string(kMinLineSpeed) + " or more, such as 1200, got '" + text + "'");
  return value;
}

// SEED is everything before the first comma and PERCENT everything after it; without a comma
// chaos.percent keeps ChaosSetting's default. "17,30" gives seed 17 and percent 30; "17," fails on
// the empty PERCENT, "17,30,5" because "30,5" is not wholly a number, "17,101" on the range.
ChaosSetting ParseChaos(const std::string& text) {
  // Builds the exception rather than throwing it, so each failing check below throws the same
  // message.
  const auto fail = [&text] {
    return UsageError("--chaos needs SEED[,PERCENT] such as 17 or 17,30 (PERCENT 0 to 100), got '" +
                      text + "'");
  };
  // With no comma, npos makes substr take the whole text as the seed.
  const auto comma = text.find(',');
  const std::string seedText = text.substr(0, comma);
  ChaosSetting chaos;
  auto [seedEnd, seedError] =
      std::from_chars(seedText.data(), seedText.data() + seedText.size(), chaos.seed);
  if (seedText.empty() || seedError != std::errc() || seedEnd != seedText.data() + seedText.size())
    throw fail();
  if (comma != std::string::npos) {
    const std::string percentText = text.substr(comma + 1);
    auto [end, error] =
        std::from_chars(percentText.data(), percentText.data() + percentText.size(), chaos.percent);
    if (percentText.empty() || error != std::errc() ||
        end != percentText.data() + percentText.size() || chaos.percent < 0 || chaos.percent > 100)
      throw fail();
  }
  return chaos;
}

}  // namespace

SimOptions ParseOptions(const std::vector<std::string>& args) {
  SimOptions options;
  // What the device itself would do: a replay does what the log says instead.
  std::string deviceOption;
  // The index is shared with the value lambda, which advances it past an argument it consumes as a
  // value, so that argument is never read as an option.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only arguments that start with "--" are split, at their first '=', so a value may itself
    // hold '='. "--delay=100" gives the name "--delay" and the value "100"; "-h=x" is left whole
    // and falls through to the unknown-option error.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    // An inline value wins, even an empty one: "--port=" yields "" and the empty-name check below
    // throws. Without one, the next argument is taken whatever it looks like, so "--log --delay"
    // logs to a file named "--delay".
    auto value = [&]() -> std::string {
      if (inlineValue)
        return *inlineValue;
      if (i + 1 >= args.size())
        throw UsageError("option " + name + " needs a value");
      return args[++i];
    };
    // Flags reject "--silent=1" instead of quietly dropping the value.
    auto noValue = [&] {
      if (inlineValue)
        throw UsageError("option " + name + " takes no value");
    };

    // Each option assigns its field, so a repeated option keeps its last value.
    if (name == "--help" || name == "-h") {
      noValue();
      options.help = true;
    } else if (name == "-V" || name == "--program-version") {
      // --version already sets the device's reply, so the program's own version has these.
      noValue();
      options.programVersion = true;
    } else if (name == "--version") {
      options.version = value();
    } else if (name == "--program") {
      options.programFile = value();
    } else if (name == "--save") {
      options.saveFile = value();
    } else if (name == "--log") {
      options.logFile = value();
    } else if (name == "--link") {
      options.linkPath = value();
    } else if (name == "--port") {
      options.portName = value();
      if (options.portName.empty())
        throw UsageError("--port needs a port's name such as COM6 or ttyUSB0");
    } else if (name == "--line") {
      const std::string text = value();
      options.strictLine = ParseLineFormat(text);
      if (!options.strictLine)
        throw UsageError("--line needs SPEED,DPS such as 9600,8N1, got '" + text + "'");
    } else if (name == "--line-speed") {
      options.lineSpeed = ParseLineSpeed(value());
    } else if (name == "--delay") {
      options.delayMs = ParseMillis(name, value());
    } else if (name == "--bursts") {
      // "3,200" gives 3 bursts 200 ms apart. Both halves are parsed with the option's name, and
      // "0,200" parses fine before being refused for its zero count.
      const std::string text = value();
      const auto comma = text.find(',');
      if (comma == std::string::npos)
        throw UsageError("--bursts needs N,GAPMS such as 3,200, got '" + text + "'");
      options.bursts = ParseMillis(name, text.substr(0, comma));
      options.burstGapMs = ParseMillis(name, text.substr(comma + 1));
      if (options.bursts < 1)
        throw UsageError("--bursts needs at least 1 burst");
    } else if (name == "--silent") {
      noValue();
      options.silent = true;
    } else if (name == "--oversize") {
      noValue();
      options.oversize = true;
    } else if (name == "--hangup-after") {
      options.hangupAfterMs = ParseMillis(name, value());
    } else if (name == "--chaos") {
      options.chaos = ParseChaos(value());
    } else if (name == "--replay") {
      options.replayFile = value();
      if (options.replayFile.empty())
        throw UsageError("--replay needs the file that pexilo --log wrote");
    } else if (name == "--replay-port") {
      options.replayPort = value();
      if (options.replayPort.empty())
        throw UsageError("--replay-port needs a port's name as the log has it");
    } else {
      throw UsageError("unknown option '" + args[i] + "'");
    }
    // Remembers the first device-behaviour option given, by its name after any '=' split, only so
    // the --replay conflict below can name it; unknown options have already thrown by this point.
    static const char* const kDeviceOptions[] = {"--version",  "--program",      "--save",
                                                 "--delay",    "--bursts",       "--silent",
                                                 "--oversize", "--hangup-after", "--chaos"};
    for (const char* device : kDeviceOptions)
      if (name == device && deviceOption.empty())
        deviceOption = name;
  }
  // "--replay-port" without "--replay" is refused here rather than ignored.
  if (!options.replayPort.empty() && options.replayFile.empty())
    throw UsageError("--replay-port chooses a port of --replay's log: it needs --replay");
  // A replay answers from the log alone, so any option that shapes the device's own answers
  // conflicts with it.
  if (!options.replayFile.empty() && !deviceOption.empty())
    throw UsageError("--replay answers as the log did: " + deviceOption + " does not go with it");
  // The log's times were taken behind the real line, so its pace is in them already.
  if (!options.replayFile.empty() && options.lineSpeed)
    throw UsageError(
        "--replay answers at the log's times, which hold its line's pace: "
        "--line-speed does not go with it");
  if (options.strictLine && options.lineSpeed && options.strictLine->speed != *options.lineSpeed)
    throw UsageError("--line's speed " + std::to_string(options.strictLine->speed) +
                     " and --line-speed " + std::to_string(*options.lineSpeed) +
                     " differ: the device's line has one speed");
  return options;
}

// strictLine, when given, is the whole answer. Otherwise the struct's defaults, 9600,8N1, apply
// with only the speed replaced by --line-speed, so "--line-speed 1200" gives 1200,8N1 and no
// options at all give 9600,8N1.
LineFormat DeviceLineFormat(const SimOptions& options) {
  if (options.strictLine)
    return *options.strictLine;
  LineFormat format;
  if (options.lineSpeed)
    format.speed = *options.lineSpeed;
  return format;
}

// A raw string literal, returned exactly as written, including its final newline.
std::string HelpText() {
  return R"(Usage: pexilo-sim [OPTIONS]
Simulates a Pexilo device on a serial line: on Linux a fresh pseudo-terminal, or
an existing port named by --port; on Windows a COM port named by --port, the
other half of a null-modem pair (com0com's, for one). The first line on
standard output is the port for the program to open: the pseudo-terminal's
slave path, or the --port name. Ends on SIGINT or SIGTERM (Ctrl+C on Windows);
on Linux SIGUSR1 hangs the line up.

Commands (one byte each):
  0xAA  Connect     answers with the version text
  0x52  Read        answers with the stored program image, byte for byte
  0x53  Write       the bytes that follow are the new image: the device waits
                    up to 3000 ms for the first byte (none: an empty image is
                    stored); the image then ends after 200 bytes or after
                    300 ms without a byte
  0xFF  Disconnect  ends the device connection, no answer
Other bytes outside a Write are ignored. Replies are paced at the speed the
program has set on the line (1 start bit + data bits + parity bit + stop bits
per byte), or at the speed of a slower line in front of the device
(--line-speed).

Options:
  --version TEXT       version text for Connect (default PX1.0)
  --program FILE.pxo   image to hold at start (0 to 200 bytes; default:
                       built-in, 100 steps)
  --save FILE          write every received image to FILE (replaced each time)
  --port NAME          serve the existing port NAME (Linux: /dev/NAME or a
                       path, such as one end of a socat pair; Windows: COM6 and
                       the like, required there). The device sets it to
                       --line's format (default 9600,8N1) and paces its replies
                       at that speed
  --link PATH          also make a symbolic link PATH to the pseudo-terminal
                       (removed at the end); Linux only, not with --port
  --log FILE           transcript file (default: standard error)
  --line SPEED,DPS     strict line, e.g. 9600,8N1: when the program's speed,
                       data bits, parity (N/E/O/M/S) or stop bits differ,
                       commands are not understood. A pseudo-terminal always
                       shows 8 data bits and shows even parity as none, so data
                       bits and even parity cannot be told apart there. A port
                       named by --port is checked as its driver shows it; under
                       Wine a COM port on a pseudo-terminal shows no data bits
                       or parity at all
  --line-speed BPS     a line of BPS bit/s (50 or more) in front of the device,
                       as behind a serial server's slow UART: what the program
                       writes is queued and reaches the device a byte at a time
                       at that pace (the image's 300 ms quiet counts from the
                       last byte off the line), and replies leave at it. A byte
                       has the bits of the program's format, 10 when unknown.
                       --port is set to BPS; --line's speed must be BPS; not
                       with --replay
  --delay MS           wait MS before each reply
  --bursts N,GAPMS     send each reply in N bursts, GAPMS apart
  --silent             never answer
  --oversize           answer Read with 201 bytes (the image padded with 0x00)
  --hangup-after MS    hang the line up MS after start
  --chaos SEED[,PERCENT]
                       misbehave on PERCENT% of the commands (default 50),
                       chosen reproducibly from SEED: the same seed and the
                       same commands give the same choices. Each command gets a
                       transcript line "INFO chaos N COMMAND CHOICE ARGS" (N
                       counts the commands from 1), the choice one of:
                         none             well-behaved
                         late-reply MS    reply starts MS after the command,
                                          after the program's wait (1500 ms
                                          Connect, 1000 ms Read)
                         no-reply         no reply
                         bursts N GAPMS   reply in N bursts GAPMS apart, inside
                                          the wait
                         short LEN        reply one byte short: LEN bytes
                         long LEN         reply one byte long: LEN bytes, a
                                          random last byte
                         noise N          N random bytes before the reply
                                          (Write, Disconnect: right after the
                                          command)
                         hangup K         K bytes of the reply, then, 200 ms
                                          later, the line hangs up (Write,
                                          Disconnect: 200 ms after the command)
                         slow-pacing F    reply paced F times slower than the
                                          line
                         partial-write K  Write only: the device keeps the
                                          image's first K bytes and lets the
                                          rest go
                       Connect and Read get any but partial-write; Write gets
                       noise, hangup or partial-write; Disconnect noise or
                       hangup. After any hang-up the device comes back on a
                       fresh pseudo-terminal ("INFO port PATH"), --link then
                       points to it; with --port on the same port, closed and
                       opened again
  --replay LOG         answer as the device did in LOG, a file that pexilo --log
                       wrote (see Replay below); not with --version, --program,
                       --save, --delay, --bursts, --silent, --oversize,
                       --hangup-after, --chaos or --line-speed
  --replay-port NAME   the port whose lines --replay plays, as the log names it
                       (its second field, e.g. ttyUSB0); needed when the log
                       holds several ports
  -h, --help           this text
  -V, --program-version
                       print pexilo-sim's own version and end (--version is the
                       device's)

Replay (--replay LOG):
  Reproduces a run that went wrong, without the hardware. The bytes on the
  port's TX lines (what the program sent) are the commands expected, in order.
  When the last byte of a TX line has arrived, the RX lines that followed it in
  the log (up to the next TX line) are sent, each as one chunk, at the log's
  offsets after that TX line, timed from when its first byte arrived; no pacing
  is added. When the program found the line hung up there (an INFO "Port
  closed: ..." line), the device hangs up at that offset too, and stays away.
  The log's RX bytes before its first TX line are left out. --port, --link,
  --line and --log work as usual.
  A byte that differs from the log, or comes after all of it, is a run the log
  cannot answer: the transcript says so ("INFO replay: unexpected 0x41 where the
  log's line 7 has 0x52: no more replies") and the device answers nothing from
  then on, so that the transcript ends at the first difference. Replies to the
  commands before it still go out.

Transcript, one event per line, ms since start on a monotonic clock:
     1234 RX AA               bytes received from the program (one read; with
                              --line-speed: what came off the line at once)
     2745 TX 50 58 31 2E 30   bytes sent to the program (one paced chunk)
     3001 INFO text           what the device did, e.g. "reply done 5 bytes"
                              when a reply's last byte has gone out
)";
}

}  // namespace sim
