#include "ui/StringGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QPalette>
#include <QScrollBar>

namespace ui {

namespace {
// A new grid has the toolkit's default size until the window gives it its own.
constexpr int kDefaultCols = 5;
constexpr int kDefaultRows = 5;
}  // namespace

StringGridModel::StringGridModel(QObject* parent) : QAbstractTableModel(parent) {
  SetSize(kDefaultCols, kDefaultRows);
}

void StringGridModel::SetSize(int colCount, int rowCount) {
  colCount = std::max(colCount, 1);
  rowCount = std::max(rowCount, 1);
  std::vector<QString> cells(static_cast<size_t>(colCount) * rowCount);
  for (int r = 0; r < std::min(rowCount, rowCount_); ++r)
    for (int c = 0; c < std::min(colCount, colCount_); ++c)
      cells[static_cast<size_t>(r) * colCount + c] = Cell(c, r);
  beginResetModel();
  colCount_ = colCount;
  rowCount_ = rowCount;
  cells_ = std::move(cells);
  endResetModel();
}

QString StringGridModel::Cell(int column, int row) const {
  if (column < 0 || column >= colCount_ || row < 0 || row >= rowCount_)
    return {};
  return cells_[static_cast<size_t>(row) * colCount_ + column];
}

void StringGridModel::SetCell(int column, int row, const QString& text) {
  if (column < 0 || column >= colCount_ || row < 0 || row >= rowCount_)
    return;
  cells_[static_cast<size_t>(row) * colCount_ + column] = text;
  if (row == 0) {
    emit headerDataChanged(Qt::Horizontal, column, column);
  } else {
    const QModelIndex changed = index(row - 1, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
  }
}

int StringGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rowCount_ - 1;
}

int StringGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : colCount_;
}

QVariant StringGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid())
    return {};
  if (role == Qt::DisplayRole)
    return Cell(index.column(), index.row() + 1);
  // The fixed column looks like the header row.
  if (role == Qt::BackgroundRole && index.column() == 0)
    return QApplication::palette().brush(QPalette::Button);
  return {};
}

QVariant StringGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal)
    return Cell(section, 0);
  return {};
}

Qt::ItemFlags StringGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  // The fixed column is not part of the selectable area; nothing is editable.
  if (index.column() == 0)
    return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

StringGrid::StringGrid(QWidget* parent) : QTableView(parent), model_(this) {
  setModel(&model_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setShowGrid(true);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // Tab and Shift+Tab move on to the window's next control; the arrow keys move between cells.
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
  }
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // After the view's own scrolling, which puts the last row on the viewport's bottom edge.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { AlignEndOfScrollRange(); });
}

void StringGrid::updateGeometries() {
  QTableView::updateGeometries();
  AlignEndOfScrollRange();
}

void StringGrid::AlignEndOfScrollRange() {
  const QScrollBar& bar = *verticalScrollBar();
  // The range ends at the first of the rows that fit whole, so from it they all show.
  if (bar.maximum() == 0 || bar.value() != bar.maximum())
    return;
  verticalHeader()->setOffsetToSectionPosition(bar.value());
  viewport()->update();
}

void StringGrid::SetCell(int column, int row, const QString& text) {
  model_.SetCell(column, row, text);
}

void StringGrid::SetCellSize(int width, int height) {
  horizontalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setMinimumSectionSize(1);
  horizontalHeader()->setDefaultSectionSize(width);
  horizontalHeader()->setFixedHeight(height);
  verticalHeader()->setDefaultSectionSize(height);
}

}  // namespace ui
