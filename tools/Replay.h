#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/Transcript.h"

namespace sim {

// One RX line of the log: bytes the device sent, as one chunk, offsetMs after the TX line it
// answers.
struct ReplayChunk {
  long long offsetMs = 0;
  std::vector<std::uint8_t> bytes;
};

// One TX line of the log (bytes the program sent) and what the device did until the next one.
struct ReplayStep {
  std::vector<std::uint8_t> expected;
  std::size_t line = 0;  // in the log, from 1
  std::vector<ReplayChunk> replies;
  // The program found the line hung up this long after the TX line ("Port closed: ...").
  std::optional<long long> hangUpAfterMs;
};

// The device's side of one port's exchanges in a pexilo --log transcript. It keeps the bytes
// and offsets alone, packed, never the log's text nor an allocation per line: a log's lines take
// at most about 1.7 times their size here (a TX or RX line of one byte takes 16 bytes and its
// byte; the shortest such line is 10 characters long). A step comes out whole when it is
// played.
class ReplayScript {
 public:
  explicit ReplayScript(std::string port) : port_(std::move(port)) {}

  const std::string& Port() const { return port_; }
  std::size_t StepCount() const { return steps_.size(); }
  std::size_t ReplyCount() const { return replies_.size(); }
  std::size_t HangUpCount() const { return hangUps_.size(); }
  // RX bytes before the first TX line: not replayed.
  std::size_t LeadingBytes() const { return leadingBytes_; }

  ReplayStep Step(std::size_t index) const;
  // Step(index).expected alone.
  std::vector<std::uint8_t> Expected(std::size_t index) const;

  // Built in the log's order, from a log of less than 4 GiB: the latest step gets the replies
  // and the hang-up that follow it; RX bytes before the first step only count.
  void AddStep(std::span<const std::uint8_t> expected, std::size_t line);
  void AddReply(long long offsetMs, std::span<const std::uint8_t> bytes);
  void SetHangUp(long long afterMs);
  bool LatestStepHasHangUp() const {
    return !hangUps_.empty() && hangUps_.back().step + 1 == steps_.size();
  }

 private:
  struct Stored {
    std::uint32_t first = 0;  // in bytes_
    std::uint32_t size = 0;
  };
  struct StoredStep {
    Stored bytes;
    std::uint32_t line = 0;
    std::uint32_t firstReply = 0;  // its replies run up to the next step's first
  };
  struct StoredReply {
    long long offsetMs = 0;
    Stored bytes;
  };
  struct StoredHangUp {
    std::uint32_t step = 0;
    long long afterMs = 0;
  };

  Stored Store(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> Bytes(Stored stored) const;

  std::string port_;
  std::size_t leadingBytes_ = 0;
  // Deques: growing, they never hold the old and the new copy at once as a vector would.
  std::deque<std::uint8_t> bytes_;  // every TX and RX byte after the first TX line, in order
  std::deque<StoredStep> steps_;
  std::deque<StoredReply> replies_;
  std::deque<StoredHangUp> hangUps_;  // in the order of their steps
};

// The longest time between a TX line and a line that follows it that a replay can wait:
// longer would pass the clock's range once added to its reading (some 146 years).
inline constexpr long long kLongestReplayOffsetMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count() / 2;

// Reads a pexilo --log ("<ms> <port> TX|RX|INFO ...") from in, named name in messages, and keeps
// the lines of port, or of the log's only port when port is empty. Reads the log once, as it
// comes, so that a pipe serves as well as a file. Throws UsageError when it cannot be read, a
// line is not a log line (or longer than 1 MiB), the log is 4 GiB or longer, the port is not in
// it, it holds several ports and none is chosen, a line comes more than kLongestReplayOffsetMs
// before or after its TX line, or the port's lines hold no TX bytes. The messages show the log's
// text through Shown().
ReplayScript ReadReplay(std::istream& in, const std::string& name, const std::string& port);

// ReadReplay of the file at path.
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
  std::vector<std::uint8_t> expected_;  // step_'s TX line, from its first byte on
};

}  // namespace sim
