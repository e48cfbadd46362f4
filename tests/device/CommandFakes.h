#pragma once

#include <gtest/gtest.h>
#include <QMap>
#include <QPair>
#include <QStringList>
#include <algorithm>
#include <functional>

#include "device/DeviceCommands.h"
#include "program/ProgramImage.h"

namespace testsupport {

// The window as the commands see it: records the moves ("DeviceConnected <version text>",
// "PortOpen <step count>"), the error boxes and the table's cells. A write outside the grid
// fails the test.
class FakeCommandWindow : public device::CommandWindow, public program::StepTable {
 public:
  void ShowErrorBox(const QString& text) override {
    errorBoxes << text;
    if (whileErrorBoxOpen)
      whileErrorBoxOpen();
  }
  void MoveToDeviceConnected(const QString& versionText) override {
    moves << "DeviceConnected " + versionText;
  }
  void MoveToPortOpen(const QString& stepCountText) override {
    moves << "PortOpen " + stepCountText;
  }
  program::StepTable& StepTable() override { return *this; }
  void Sent(const QString& text) override { sent << text; }
  void SetCell(int column, int row, const QString& text) override {
    if (column < 0 || column > 2 || row < 1 || row > program::kMaxSteps) {
      ADD_FAILURE() << "write outside the steps: column " << column << ", row " << row;
      return;
    }
    cells[{column, row}] = text;
    rowsWritten = std::max(rowsWritten, row);
  }

  // Code and address digits of rows 1 to steps.
  QString TableHex(int steps) const {
    QString hex;
    for (int row = 1; row <= steps; ++row)
      hex += cells.value({1, row}) + cells.value({2, row});
    return hex;
  }

  QStringList errorBoxes;
  QStringList moves;
  QStringList sent;  // every text the commands reported as sent, in order
  QMap<QPair<int, int>, QString> cells;
  int rowsWritten = 0;  // the highest row written
  // Runs while an error box is "open": the user reading it, events going on.
  std::function<void()> whileErrorBoxOpen;
};

}  // namespace testsupport
