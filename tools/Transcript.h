#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace sim {

using Clock = std::chrono::steady_clock;

// Text from outside (a log's lines and names) for people: each control character (C0, DEL, and
// C1 written in UTF-8) as \xNN, and each byte that is not part of UTF-8 too, so that a terminal
// shows it rather than obeys it; everything else as it is.
std::string Shown(std::string_view text);

// The simulator's record of the line, one event per line of text, flushed at once:
//
//   <ms> RX <hex bytes>    bytes the device received from the program
//   <ms> TX <hex bytes>    bytes the device sent to the program
//   <ms> INFO <text>       what the device made of it (commands, stored images, hang-up, ...)
//
// <ms> is the whole number of milliseconds since the simulator started on a monotonic clock,
// right-aligned in seven columns; hex bytes are two upper-case digits each, separated by single
// spaces. One RX event is one read from the line, one TX event one paced chunk, so a reply may
// span several TX lines. Fields are separated by spaces, which makes the lines easy to split.
class Transcript {
 public:
  // Writes to out, which must stay open; the transcript does not close it.
  Transcript(std::FILE* out, Clock::time_point start);

  void Received(std::span<const std::uint8_t> bytes, Clock::time_point when);
  void Sent(std::span<const std::uint8_t> bytes, Clock::time_point when);
  // Line breaks in text become spaces, other control characters go through Shown.
  void Info(const std::string& text, Clock::time_point when);
  void Info(const std::string& text) { Info(text, Clock::now()); }

  long long MillisAt(Clock::time_point when) const;

 private:
  void Bytes(const char* tag, std::span<const std::uint8_t> bytes, Clock::time_point when);
  void Line(const std::string& text);

  std::FILE* out_;
  Clock::time_point start_;
};

}  // namespace sim
