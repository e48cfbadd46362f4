#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>
#include <vector>

#include "program/ProgramImage.h"

namespace ui {

// Cells of a string grid. Row 0 is the fixed header row; it is shown by the view's header.
class StringGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit StringGridModel(QObject* parent = nullptr);

  int ColCount() const { return colCount_; }
  int RowCount() const { return rowCount_; }
  // Keeps the cells that stay inside the new size.
  void SetSize(int colCount, int rowCount);
  QString Cell(int column, int row) const;
  void SetCell(int column, int row, const QString& text);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  int colCount_ = 0;
  int rowCount_ = 0;
  std::vector<QString> cells_;  // row-major, colCount_ per row
};

// The step table widget: a grid of text cells with a fixed header row and a fixed first
// column drawn like headers. The user can select a cell or a rectangle, but cannot edit,
// move or resize anything. Cells are addressed as (column, row), row 0 being the header.
class StringGrid : public QTableView, public program::StepTable {
  Q_OBJECT
 public:
  explicit StringGrid(QWidget* parent = nullptr);

  int ColCount() const { return model_.ColCount(); }
  int RowCount() const { return model_.RowCount(); }
  void SetSize(int colCount, int rowCount) { model_.SetSize(colCount, rowCount); }
  QString Cell(int column, int row) const { return model_.Cell(column, row); }
  void SetCell(int column, int row, const QString& text) override;
  // Cell size in pixels at the window's scale.
  void SetCellSize(int width, int height);

 protected:
  void updateGeometries() override;

 private:
  // Scrolled to the end, the rows stand on their top edge as at every other position: the last
  // row is shown whole and no row is cut off under the header; what is left below stays empty.
  void AlignEndOfScrollRange();

  StringGridModel model_;
};

}  // namespace ui
