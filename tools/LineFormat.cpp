/*
 * Holds a serial line's speed, data bits, parity and stop bits, and reads and writes them in the
 * "9600,8N1" form. It also works out a byte's time on the line. LineAgrees compares a wanted
 * format with one observed on the line, allowing for what an 8N1 reading can hide.
 */
#include "tools/LineFormat.h"

#include <charconv>

namespace sim {

long long LineFormat::NanosPerByte() const {
  // A zero speed would divide by zero, so it yields 0 ns.
  if (speed == 0)
    return 0;
  // Integer division truncates. If BitsPerByte() were 10 at 9600 bit/s, the result would be
  // 10,000,000,000 / 9600 = 1,041,666 ns.
  return 1'000'000'000LL * BitsPerByte() / speed;
}

std::string LineFormat::ToString() const {
  return std::to_string(speed) + "," + std::to_string(dataBits) + parity + std::to_string(stopBits);
}

std::optional<LineFormat> ParseLineFormat(const std::string& text) {
  const auto comma = text.find(',');
  // Exactly three characters must follow the comma: "9600,8N1" has the comma at 4 and length 8.
  if (comma == std::string::npos || text.size() != comma + 4)
    return std::nullopt;
  LineFormat format;
  const char* first = text.data();
  const char* last = first + comma;
  auto [end, error] = std::from_chars(first, last, format.speed);
  // The speed must be digits only, fill everything before the comma, and not be zero: "9600x,8N1"
  // and ",8N1" fail.
  if (error != std::errc() || end != last || format.speed == 0)
    return std::nullopt;
  const char data = text[comma + 1];
  const char parity = text[comma + 2];
  const char stop = text[comma + 3];
  if (data < '5' || data > '8')
    return std::nullopt;
  format.dataBits = data - '0';
  // Only the upper-case letters N, E, O, M and S are accepted; "8n1" fails.
  switch (parity) {
    case 'N':
    case 'E':
    case 'O':
    case 'M':
    case 'S':
      format.parity = parity;
      break;
    default:
      return std::nullopt;
  }
  if (stop != '1' && stop != '2')
    return std::nullopt;
  format.stopBits = stop - '0';
  return format;
}

bool LineAgrees(const LineFormat& expected, const LineFormat& seen) {
  if (seen.speed != expected.speed || seen.stopBits != expected.stopBits)
    return false;
  // Seen as 8 data bits and no parity, the line may really carry fewer bits or even parity.
  const bool dataBitsAgree = seen.dataBits == expected.dataBits || seen.dataBits == 8;
  // Expected 9600,7E1 agrees with a seen 9600,8N1. Expected 8N1 does not agree with a seen 7E1.
  const bool parityAgrees =
      seen.parity == expected.parity || (seen.parity == 'N' && expected.parity == 'E');
  return dataBitsAgree && parityAgrees;
}

}  // namespace sim
