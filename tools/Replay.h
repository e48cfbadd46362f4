#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One RX line of the log: bytes the device sent, as one chunk, offsetMs after the TX line it
// answers.
struct ReplayChunk {
  long long offsetMs = 0;
  std::vector<std::uint8_t> bytes;
  int line = 0;  // in the log, from 1
};

// One TX line of the log (bytes the program sent) and what the device did until the next one.
struct ReplayStep {
  std::vector<std::uint8_t> expected;
  int line = 0;
  std::vector<ReplayChunk> replies;
  // The program found the line hung up this long after the TX line ("Port closed: ...").
  std::optional<long long> hangUpAfterMs;
};

// The device's side of one port's exchanges in a pexilo --log transcript.
struct ReplayScript {
  std::string port;
  std::vector<ReplayStep> steps;
  std::size_t leadingBytes = 0;  // RX bytes before the first TX line: not replayed
};

// Reads a pexilo --log file ("<ms> <port> TX|RX|INFO ...") and keeps the lines of port, or of
// the log's only port when port is empty. Throws UsageError when the file cannot be read, a
// line is not a log line, the port is not in the log, the log holds several ports and none is
// chosen, or the port's lines hold no TX bytes.
ReplayScript LoadReplay(const std::string& path, const std::string& port);

// Where the program's bytes stand against a script: fed each received byte in turn, it says
// whether the log expected it, and when a TX line is complete.
class ReplayCursor {
 public:
  enum class Match { Expected, StepDone, Unexpected, PastTheEnd };
  struct Taken {
    Match match = Match::PastTheEnd;
    std::size_t step = 0;       // the TX line's step in the script
    bool firstOfStep = false;   // the step's first byte (its replies are timed from it)
    std::uint8_t expected = 0;  // Unexpected: the byte the log holds there
  };

  explicit ReplayCursor(const ReplayScript& script) : script_(script) {}

  Taken Take(std::uint8_t byte);

 private:
  const ReplayScript& script_;
  std::size_t step_ = 0;
  std::size_t byte_ = 0;
};

}  // namespace sim
