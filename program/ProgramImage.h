#pragma once

#include <QString>

namespace program {

// One per thread: the window has a single thread, so for it each is the one module-level value;
// the command line runs each port on a thread of its own, and each gets its own image.
// The program image, one character per byte (codes 0 to 255), two per step: code, then address.
inline thread_local QString ProgramData;
// The upper-case hexadecimal text of ProgramData, four digits per step. Only the fill reads it.
inline thread_local QString ProgramHex;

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

// Writes rows 1 to steps from ProgramHex; never a row past 100, never a digit past the end.
void FillStepTable(StepTable& table, int steps);

// The one rule for an image's length, for every path that takes one in (Read, Load, the
// simulator's program file): more than kMaxImageBytes bytes is too long.
constexpr bool IsImageTooLong(qint64 bytes) {
  return bytes > kMaxImageBytes;
}

// The error box text for an image refused by IsImageTooLong.
inline QString ImageTooLongText() {
  return QStringLiteral("Datensatz zu groß");
}

// Makes image the program: ProgramData, its ProgramHex, and the table rows of its whole steps
// (image.size() / 2, at most 100). Rows past them keep what they showed.
void SetProgramImage(StepTable& table, const QString& image);

// Clear: 100 steps of zero bytes in ProgramData and ProgramHex, shown in all 100 rows.
void ClearProgram(StepTable& table);

}  // namespace program
