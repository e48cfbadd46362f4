#include "tools/SimImage.h"

#include "program/ProgramFile.h"
#include "program/ProgramImage.h"
#include "tools/SimOptions.h"
#include "tools/SimProtocol.h"

namespace sim {

std::vector<std::uint8_t> BuiltInImage() {
  std::vector<std::uint8_t> image;
  image.reserve(kMaxImageBytes);
  // The first steps hold the bytes that trip up text handling; the rest vary over the range.
  const std::uint8_t head[] = {0x00, 0x00, 0x0A, 0x0D, 0x0D, 0x0A, 0xFF, 0x80, 0x7F, 0xAA};
  image.assign(std::begin(head), std::end(head));
  for (std::size_t step = image.size() / 2; step < kMaxImageBytes / 2; ++step) {
    image.push_back(static_cast<std::uint8_t>(step * 37 + 11));   // code
    image.push_back(static_cast<std::uint8_t>(255 - step * 13));  // address
  }
  return image;
}

std::vector<std::uint8_t> LoadProgramFile(const std::string& path) {
  // The program's own reader: the same format, and it stops after one byte too many, so a
  // device or an endless file cannot hold the simulator up.
  program::LoadedProgram loaded;
  try {
    loaded = program::LoadProgramFile(QString::fromLocal8Bit(path.c_str()));
  } catch (const program::EInOutError&) {
    throw UsageError("cannot read program file '" + path + "'");
  }
  if (program::IsImageTooLong(loaded.length))
    throw UsageError("program file '" + path + "' holds " + std::to_string(loaded.length) +
                     " bytes, more than 200");
  const QByteArray bytes = loaded.data.toLatin1();
  return {bytes.begin(), bytes.end()};
}

}  // namespace sim
