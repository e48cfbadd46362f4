#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/LineFormat.h"

namespace pexilo::sim {

// Largest program image the device holds: 100 steps of two bytes.
inline constexpr std::size_t kMaxImageBytes = 200;

// After 0x53 the device waits this long for the first image byte; the program pauses about
// 1000 ms before it sends the image, so the wait has to be well above that. Without a first
// byte in time the device stores an empty image.
inline constexpr int kImageFirstByteWaitMs = 3000;
// Once the image has begun, a quiet line for this long ends it (as do 200 bytes). Long enough
// for a program that writes in pieces, short against the program's own waits.
inline constexpr int kImageQuietGapMs = 300;

inline constexpr int kCommandConnect = 0xAA;
inline constexpr int kCommandRead = 0x52;
inline constexpr int kCommandWrite = 0x53;
inline constexpr int kCommandDisconnect = 0xFF;

// Wrong use of the command line: the message says what is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SimOptions {
  bool help = false;
  std::string version = "PX1.0";
  std::string programFile;  // empty: the built-in image
  std::string saveFile;     // empty: received images are not saved
  std::string logFile;      // empty: standard error
  std::string linkPath;     // empty: no link
  std::optional<LineFormat> strictLine;
  int delayMs = 0;
  int bursts = 1;
  int burstGapMs = 0;
  bool silent = false;
  bool oversize = false;
  int hangupAfterMs = -1;  // negative: never
};

// Parses the arguments after the program name; throws UsageError.
SimOptions ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string HelpText();

// The image the device holds when no program file is given: 100 steps with varied bytes,
// 0x00, 0x0A, 0x0D and bytes above 0x7F among them.
std::vector<std::uint8_t> BuiltInImage();

// Reads a program file (the image's bytes and nothing else); throws UsageError when it cannot
// be read or holds more than 200 bytes.
std::vector<std::uint8_t> LoadProgramFile(const std::string& path);

}  // namespace pexilo::sim
