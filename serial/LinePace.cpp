/*
 * Works out when written bytes have left a serial line: CharacterTime turns the settings into one
 * frame's duration, LinePace::Carry queues each write behind the bytes still on the line, and
 * SleepUntil waits for the resulting moment while watching for a stop request.
 */
#include "serial/LinePace.h"

#include <algorithm>
#include <thread>

namespace serial {

std::chrono::nanoseconds CharacterTime(const LineSettings& line) {
  const double stopBits = line.stopBits == TStopBits::sbOneStopBit     ? 1.0
                          : line.stopBits == TStopBits::sbOne5StopBits ? 1.5
                                                                       : 2.0;
  // A start bit, five to eight data bits, the parity bit and the stop bits.
  const double bits = 1 + 5 + static_cast<int>(line.dataBits) +
                      (line.parity == TParityBits::prNone ? 0 : 1) + stopBits;
  // A speed of 0 counts as 1 so the division cannot fail; a 10-bit frame at 9600 bps gives 10 *
  // 1e9 / 9600 = 1041666 ns.
  return std::chrono::nanoseconds(static_cast<long long>(bits * 1e9 / std::max(line.speed, 1u)));
}

LinePace::Clock::time_point LinePace::Carry(std::size_t bytes, Clock::time_point from) {
  // An idle line starts the bytes at from; a busy one starts them when it frees. For example, 3
  // bytes of 1041666 ns each end about 3.1 ms later.
  free_ = std::max(free_, from) + static_cast<long long>(bytes) * character_;
  return free_;
}

bool SleepUntil(LinePace::Clock::time_point moment, const std::function<bool()>& abandoned) {
  constexpr std::chrono::milliseconds kStep(20);
  for (;;) {
    if (abandoned && abandoned())
      return false;
    const LinePace::Clock::time_point now = LinePace::Clock::now();
    if (now >= moment)
      return true;
    // Steps of at most 20 ms bound how long a stop request goes unseen.
    std::this_thread::sleep_for(std::min<LinePace::Clock::duration>(moment - now, kStep));
  }
}

}  // namespace serial
