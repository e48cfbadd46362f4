// Program texts (.pxt) and Intel HEX files: any input parses or is refused with a located
// message; whatever parses is an image within the limit that every format writes back and
// reads again to the very same bytes.
#include <QByteArray>
#include <QString>

#include "FuzzSupport.h"
#include "program/ProgramFormats.h"
#include "program/ProgramImage.h"

namespace fuzztargets {

namespace {

void CheckParse(const std::uint8_t* data, std::size_t size, program::ProgramFormat format) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString name = QStringLiteral("input");
  QByteArray image;
  try {
    image = program::DecodeProgram(bytes, format, name);
  } catch (const program::EFormatError& error) {
    Require(error.FileName() == name, "a message names another file");
    Require(error.Line() >= 1 && error.Column() >= 1, "a malformed text without a position");
    const QString position = QStringLiteral("input:%1:%2: ").arg(error.Line()).arg(error.Column());
    Require(QString::fromUtf8(error.what()).startsWith(position),
            "a message does not begin with its position");
    return;
  }
  Require(!program::IsImageTooLong(image.size()), "an over-long image is accepted");
  for (const program::ProgramFormat other :
       {program::ProgramFormat::Pxo, program::ProgramFormat::Text,
        program::ProgramFormat::IntelHex}) {
    Require(program::DecodeProgram(program::EncodeProgram(image, other), other, name) == image,
            "an accepted image does not come back through a format");
  }
}

}  // namespace

int ProgramText(const std::uint8_t* data, std::size_t size) {
  CheckParse(data, size, program::ProgramFormat::Text);
  return 0;
}

int IntelHex(const std::uint8_t* data, std::size_t size) {
  CheckParse(data, size, program::ProgramFormat::IntelHex);
  return 0;
}

}  // namespace fuzztargets
