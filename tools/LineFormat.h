#pragma once

#include <optional>
#include <string>

namespace sim {

// The character format of a serial line as the program has set it on the port.
struct LineFormat {
  unsigned speed = 9600;  // bits per second
  int dataBits = 8;       // 5 to 8
  char parity = 'N';      // N, E, O, M (mark) or S (space)
  int stopBits = 1;       // 1 or 2

  // Bits on the wire per byte: start bit, data bits, parity bit if any, stop bits.
  int BitsPerByte() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
  // Time one byte takes on the line, in nanoseconds.
  long long NanosPerByte() const;
  // "9600,8N1".
  std::string ToString() const;

  bool operator==(const LineFormat&) const = default;
};

// Parses "SPEED,DPS" such as "9600,8N1" or "19200,7E2"; nullopt when malformed.
std::optional<LineFormat> ParseLineFormat(const std::string& text);

// Whether the format seen on the line agrees with the expected one. Speed and stop bits must
// match. A pseudo-terminal shows every line as 8 data bits and shows even parity as none (see
// ReadLineFormat), so those two readings agree with any data bits and with even parity.
bool LineAgrees(const LineFormat& expected, const LineFormat& seen);

// Reads the format currently set on the terminal fd; nullopt when it cannot be read. Linux
// (LineFormat_linux.cpp); a Windows port reads its format from GetCommState instead.
std::optional<LineFormat> ReadLineFormat(int fd);

}  // namespace sim
