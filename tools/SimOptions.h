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

// Parses the arguments after the program name; throws UsageError.
SimOptions ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string HelpText();

}  // namespace sim
