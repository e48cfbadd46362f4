#pragma once

#include <QString>

namespace program {

// The program image, one character per byte (codes 0 to 255), two per step: code, then address.
inline QString ProgramData;
// The upper-case hexadecimal text of ProgramData, four digits per step. Only the fill reads it.
inline QString ProgramHex;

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

// Clear: 100 steps of zero bytes in ProgramData and ProgramHex, shown in all 100 rows.
void ClearProgram(StepTable& table);

}  // namespace program
