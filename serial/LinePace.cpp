#include "serial/LinePace.h"

#include <algorithm>

namespace serial {

std::chrono::nanoseconds CharacterTime(const LineSettings& line) {
  const double stopBits = line.stopBits == TStopBits::sbOneStopBit     ? 1.0
                          : line.stopBits == TStopBits::sbOne5StopBits ? 1.5
                                                                       : 2.0;
  // A start bit, five to eight data bits, the parity bit and the stop bits.
  const double bits = 1 + 5 + static_cast<int>(line.dataBits) +
                      (line.parity == TParityBits::prNone ? 0 : 1) + stopBits;
  return std::chrono::nanoseconds(static_cast<long long>(bits * 1e9 / std::max(line.speed, 1u)));
}

LinePace::Clock::time_point LinePace::Carry(std::size_t bytes, Clock::time_point from) {
  free_ = std::max(free_, from) + static_cast<long long>(bytes) * character_;
  return free_;
}

}  // namespace serial
