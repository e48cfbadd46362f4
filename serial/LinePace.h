#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "serial/LineSettings.h"

namespace serial {

// One character's time on a line, counting every bit of its frame.
std::chrono::nanoseconds CharacterTime(const LineSettings& line);

// When a serial line has carried what was written to it: each byte takes its character's time,
// behind those before it. A write is done once its bytes have left the device's line, and the
// system's queues cannot always tell (a pseudo-terminal, a USB adapter's own buffer, a network
// server's): this can.
class LinePace {
 public:
  using Clock = std::chrono::steady_clock;

  void SetLine(const LineSettings& line) { character_ = CharacterTime(line); }
  // Bytes that could begin to go at from: the moment the last of them has left the line.
  Clock::time_point Carry(std::size_t bytes, Clock::time_point from);

 private:
  std::chrono::nanoseconds character_ = CharacterTime(LineSettings{});
  Clock::time_point free_{};  // the line has carried everything until then
};

// Sleeps until the moment, in steps short enough that a request to stop (abandoned, when set)
// is seen soon; false when it came first.
bool SleepUntil(LinePace::Clock::time_point moment, const std::function<bool()>& abandoned);

}  // namespace serial
