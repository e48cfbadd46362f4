#pragma once

#include <cstddef>

// The simulated device's side of the protocol. The simulator keeps its own constants on
// purpose rather than sharing the program's: an independent device catches mistakes on
// either side.
namespace sim {

// Largest program image the device holds: 100 steps of two bytes.
inline constexpr std::size_t kMaxImageBytes = 200;

// After 0x53 the device waits this long for the first image byte; the program pauses about
// 1000 ms before it sends the image, so the wait has to be well above that. Without a first
// byte in time the device stores an empty image.
inline constexpr int kImageFirstByteWaitMs = 3000;
// Once the image has begun, a quiet line for this long ends it (as do 200 bytes). Long enough
// for a program that writes in pieces, short against the program's own waits.
inline constexpr int kImageQuietGapMs = 300;

// How long the program waits for the reply to Connect and to Read. A reply meant to come late
// starts this long after its command plus a margin between the two values below, so that the
// program's wait has surely ended.
inline constexpr int kProgramConnectWaitMs = 1500;
inline constexpr int kProgramReadWaitMs = 1000;
inline constexpr int kLateMarginMinMs = 300;
inline constexpr int kLateMarginMaxMs = 700;
// A hang-up comes this long after the last byte sent before it, so that the program has taken
// those bytes in before its port closes.
inline constexpr int kHangUpPauseMs = 200;

inline constexpr int kCommandConnect = 0xAA;
inline constexpr int kCommandRead = 0x52;
inline constexpr int kCommandWrite = 0x53;
inline constexpr int kCommandDisconnect = 0xFF;

}  // namespace sim
