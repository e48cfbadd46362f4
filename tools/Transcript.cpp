#include "tools/Transcript.h"

namespace sim {

namespace {

// The length of the UTF-8 sequence that begins text, or 0 when it begins with none.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return 1;
  // The lead byte gives the length and the range of the byte after it, which rules out
  // over-long forms, surrogates and code points past U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high)
    return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF)
      return 0;
  return length;
}

void AppendHex(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[(value >> 4) & 0x0F];
  out += kDigits[value & 0x0F];
}

}  // namespace

std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = Utf8Length(text);
    if (length == 0 || lead < 0x20 || lead == 0x7F) {
      AppendHex(out, lead);
      text.remove_prefix(1);
    } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
      // U+0080 to U+009F: C1, such as the one-byte CSI.
      AppendHex(out, static_cast<unsigned char>(text[1]));
      text.remove_prefix(2);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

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
  std::string flat = text;
  for (char& c : flat)
    if (c == '\n' || c == '\r')
      c = ' ';
  Line(stamp + Shown(flat));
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
