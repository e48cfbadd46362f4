#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/SimOptions.h"  // UsageError

// The image the simulated device holds at start: built in, or read from a program file.
namespace sim {

// The image the device holds when no program file is given: 100 steps with varied bytes,
// 0x00, 0x0A, 0x0D and bytes above 0x7F among them.
std::vector<std::uint8_t> BuiltInImage();

// Reads a program file (the image's bytes and nothing else); throws UsageError when it cannot
// be read or holds more than 200 bytes.
std::vector<std::uint8_t> LoadProgramFile(const std::string& path);

}  // namespace sim
