#pragma once

#include <QCoreApplication>
#include <QString>

namespace program {

// Images longer than this are refused by Read and Load.
constexpr int kMaxImageBytes = 200;
// Steps the table can show; row r shows step r - 1.
constexpr int kMaxSteps = 100;

// Each character's code as at least two upper-case hexadecimal digits.
QString HexEncode(const QString& text);

// Where the step table is written: cell (column, row), row 0 being the header.
class StepTable {
 public:
  virtual ~StepTable() = default;
  virtual void SetCell(int column, int row, const QString& text) = 0;
};

// The program held: the window owns one, the command line makes one per port it writes to.
// The members keep the names the window has always used for them.
class ProgramImage {
 public:
  // The image, one character per byte (codes 0 to 255), two per step: code, then address.
  QString ProgramData;
  // The upper-case hexadecimal text of ProgramData, four digits per step. Only the fill reads it.
  QString ProgramHex;

  // Makes image the program: ProgramData and its ProgramHex.
  void Set(const QString& image);
  // Writes rows 1 to steps from ProgramHex; never a row past 100, never a digit past the end.
  void FillStepTable(StepTable& table, int steps) const;
};

// The one rule for an image's length, for every path that takes one in (Read, Load, the
// simulator's program file): more than kMaxImageBytes bytes is too long.
constexpr bool IsImageTooLong(qint64 bytes) {
  return bytes > kMaxImageBytes;
}

// The error box text for an image refused by IsImageTooLong.
inline QString ImageTooLongText() {
  return QCoreApplication::translate("Messages", "Datensatz zu groß");
}

// Makes image the program, and shows the table rows of its whole steps (image.size() / 2, at
// most 100). Rows past them keep what they showed.
void SetProgramImage(ProgramImage& program, StepTable& table, const QString& image);

// Clear: 100 steps of zero bytes in ProgramData and ProgramHex, shown in all 100 rows.
void ClearProgram(ProgramImage& program, StepTable& table);

}  // namespace program
