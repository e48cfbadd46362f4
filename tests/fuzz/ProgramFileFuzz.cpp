// Program files: any file loads or is refused as too long; an image that loads saves back to
// the very same bytes.
#include <QByteArray>

#include "FuzzSupport.h"
#include "program/ProgramFile.h"
#include "program/ProgramImage.h"

namespace fuzztargets {

int ProgramFile(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString loadPath = ScratchPath(QStringLiteral("in.pxo"));
  const QString savePath = ScratchPath(QStringLiteral("out.pxo"));
  WriteScratch(loadPath, bytes);

  const program::LoadedProgram loaded = program::LoadProgramFile(loadPath);
  Require(loaded.length >= loaded.data.size(), "a loaded length below the bytes loaded");
  if (program::IsImageTooLong(loaded.length)) {
    Require(program::IsImageTooLong(bytes.size()), "a file that fits is refused as too long");
    return 0;
  }
  Require(!program::IsImageTooLong(bytes.size()), "an over-long file is accepted");
  Require(loaded.data.size() == bytes.size(), "a loaded image lost or gained bytes");
  program::SaveProgramFile(savePath, loaded.data);
  Require(ReadScratch(savePath) == bytes, "a saved image differs from the file it came from");
  return 0;
}

}  // namespace fuzztargets
