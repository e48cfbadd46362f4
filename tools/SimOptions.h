#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/LineFormat.h"

namespace sim {

// Wrong use of the command line: the message says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// --chaos SEED[,PERCENT]
struct ChaosSetting {
  std::uint64_t seed = 0;
  int percent = 50;  // share of the commands that misbehave
};

struct SimOptions {
  bool help = false;
  bool programVersion = false;  // -V: print the program's version, not the device's
  std::string version = "PX1.0";
  std::string programFile;  // empty: the built-in image
  std::string saveFile;     // empty: received images are not saved
  std::string logFile;      // empty: standard error
  std::string linkPath;     // empty: no link
  std::string portName;     // --port: an existing port to serve; empty: a fresh pseudo-terminal
  std::optional<LineFormat> strictLine;
  // --line-speed: bit/s of a slow line between the program and the device, as a serial
  // server's UART with its queue in front; nullopt: bytes pass as fast as the port takes them.
  std::optional<unsigned> lineSpeed;
  int delayMs = 0;
  int bursts = 1;
  int burstGapMs = 0;
  bool silent = false;
  bool oversize = false;
  int hangupAfterMs = -1;  // negative: never
  std::optional<ChaosSetting> chaos;
  std::string replayFile;  // --replay: a pexilo --log to answer from; empty: the device itself
  std::string replayPort;  // --replay-port: the log's port to play; empty: its only one
};

// Slower than any UART is set to: below it a byte would take most of a second.
inline constexpr unsigned kMinLineSpeed = 50;

// Parses the arguments after the program name; throws UsageError.
SimOptions ParseOptions(const std::vector<std::string>& args);

// The format the device sets on a port named by --port: --line's, else --line-speed's speed at
// 8N1, else 9600,8N1.
LineFormat DeviceLineFormat(const SimOptions& options);

// The --help text.
std::string HelpText();

}  // namespace sim
