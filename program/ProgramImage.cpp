#include "program/ProgramImage.h"

#include <algorithm>

namespace program {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Hex digits a code needs: never fewer than two, so image bytes always give exactly two.
int DigitCount(char16_t code) {
  if (code <= 0xFF) {
    return 2;
  }
  return code <= 0xFFF ? 3 : 4;
}

}  // namespace

QString HexEncode(const QString& text) {
  // Size the result once and write the digits in place; images are re-encoded on every
  // Read, Load and Clear, so no per-character allocation or formatting.
  qsizetype size = 0;
  for (const QChar ch : text) {
    size += DigitCount(ch.unicode());
  }
  QString result(size, Qt::Uninitialized);
  QChar* out = result.data();
  for (const QChar ch : text) {
    const char16_t code = ch.unicode();
    for (int shift = (DigitCount(code) - 1) * 4; shift >= 0; shift -= 4) {
      *out++ = QChar(kHexDigits[(code >> shift) & 0xF]);
    }
  }
  return result;
}

void ProgramImage::Set(const QString& image) {
  ProgramData = image;
  ProgramHex = HexEncode(ProgramData);
}

void ProgramImage::FillStepTable(StepTable& table, int steps) const {
  // Only whole groups of four digits make a row, and the table ends at row kMaxSteps.
  const qsizetype available = ProgramHex.size() / 4;
  const qsizetype rows = std::min<qsizetype>({static_cast<qsizetype>(steps), kMaxSteps, available});
  for (qsizetype k = 0; k < rows; ++k) {
    const int row = static_cast<int>(k) + 1;
    table.SetCell(0, row, QString::number(k));
    table.SetCell(1, row, ProgramHex.mid(4 * k, 2));
    table.SetCell(2, row, ProgramHex.mid(4 * k + 2, 2));
  }
}

void SetProgramImage(ProgramImage& program, StepTable& table, const QString& image) {
  program.Set(image);
  // The image's own length decides the rows, so the table always shows what is held.
  program.FillStepTable(table, static_cast<int>(std::min<qsizetype>(image.size() / 2, kMaxSteps)));
}

void ClearProgram(ProgramImage& program, StepTable& table) {
  SetProgramImage(program, table, QString(kMaxImageBytes, QChar(0)));
}

}  // namespace program
