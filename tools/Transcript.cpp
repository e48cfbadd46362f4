#include "tools/Transcript.h"

namespace sim {

Transcript::Transcript(std::FILE* out, Clock::time_point start) : out_(out), start_(start) {}

long long Transcript::MillisAt(Clock::time_point when) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when - start_).count();
}

void Transcript::Received(std::span<const std::uint8_t> bytes, Clock::time_point when) {
  Bytes("RX", bytes, when);
}

void Transcript::Sent(std::span<const std::uint8_t> bytes, Clock::time_point when) {
  Bytes("TX", bytes, when);
}

void Transcript::Info(const std::string& text, Clock::time_point when) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%7lld INFO ", MillisAt(when));
  // A line break inside the text would break the one-event-per-line format.
  std::string line = stamp;
  for (char c : text)
    line += (c == '\n' || c == '\r') ? ' ' : c;
  Line(line);
}

void Transcript::Bytes(const char* tag, std::span<const std::uint8_t> bytes,
                       Clock::time_point when) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%7lld %s", MillisAt(when), tag);
  std::string line = stamp;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::uint8_t b : bytes) {
    line += ' ';
    line += kDigits[b >> 4];
    line += kDigits[b & 0x0F];
  }
  Line(line);
}

void Transcript::Line(const std::string& text) {
  std::fputs(text.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

}  // namespace sim
