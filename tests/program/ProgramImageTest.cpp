/*
 * Tests how ProgramImage fills a step table, plus HexEncode and IsImageTooLong. RecordingTable
 * stands in for the window's table. It logs every SetCell call in order and keeps a three-column
 * grid with a header row. Before any fill, each cell holds "old c,r", so checks can tell written
 * cells from untouched ones. Tests compare the exact sequence of writes, require cells beyond the
 * filled rows to keep their old text, and require the header to survive.
 */
#include <gtest/gtest.h>

#include <QString>
#include <array>
#include <climits>
#include <vector>

#include "program/ProgramImage.h"
#include "support/core/Printers.h"

namespace program {
namespace {

// One column each for PC, Code and Adr.
constexpr int kColumns = 3;
// Row 0 is the header, so step k lives in row k+1 and the last step, 99, in row kMaxSteps.
constexpr int kRows = kMaxSteps + 1;

// Records every write and keeps the resulting grid; cells start as "old c,r" so untouched
// cells are recognisable, the header row as the window sets it.
class RecordingTable : public StepTable {
 public:
  // One SetCell call, kept in call order so tests can check the order of writes as well as their
  // content.
  struct Write {
    int column;
    int row;
    QString text;
  };

  RecordingTable() {
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        cells_[c][r] = OldText(c, r);
      }
    }
    cells_[0][0] = "PC";
    cells_[1][0] = "Code";
    cells_[2][0] = "Adr";
  }

  static QString OldText(int column, int row) {
    return QStringLiteral("old %1,%2").arg(column).arg(row);
  }

  // Each call is recorded before the bounds check, so an out-of-grid write still counts toward the
  // write totals the tests assert.
  void SetCell(int column, int row, const QString& text) override {
    writes.push_back({column, row, text});
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows) {
      ADD_FAILURE() << "write outside the grid: column " << column << ", row " << row;
      return;
    }
    cells_[column][row] = text;
  }

  const QString& Cell(int column, int row) const { return cells_[column][row]; }

  std::vector<Write> writes;

 private:
  // Indexed column first, then row, matching SetCell's argument order.
  std::array<std::array<QString, kRows>, kColumns> cells_;
};

// Gives at least two upper-case digits, so 10 becomes "0A"; values above 0xFF give more digits.
QString Hex2(int byte) {
  return QString::asprintf("%02X", byte);
}

// An image whose bytes differ from step to step, so a shifted read shows.
QString MakeImage(int length, int seed = 11) {
  QString image;
  for (int i = 0; i < length; ++i) {
    image.append(QChar((i * 37 + seed) & 0xFF));
  }
  return image;
}

// Checks the exact writes of a fill of `rows` rows of image, in row then column order.
void ExpectFilledFrom(const RecordingTable& table, const QString& image, int rows) {
  // Asserting the count first keeps the loop from indexing past the end of writes.
  ASSERT_EQ(table.writes.size(), static_cast<size_t>(rows * kColumns));
  for (int k = 0; k < rows; ++k) {
    // Row k+1 must show PC k in decimal, then image characters 2k and 2k+1 as hex.
    const QString expected[kColumns] = {QString::number(k), Hex2(image[2 * k].unicode()),
                                        Hex2(image[2 * k + 1].unicode())};
    for (int c = 0; c < kColumns; ++c) {
      const RecordingTable::Write& w = table.writes[k * kColumns + c];
      EXPECT_EQ(w.column, c) << "step " << k;
      EXPECT_EQ(w.row, k + 1) << "step " << k;
      EXPECT_EQ(w.text, expected[c]) << "step " << k << ", column " << c;
    }
  }
}

void ExpectRowsUntouched(const RecordingTable& table, int firstRow) {
  for (int r = firstRow; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      EXPECT_EQ(table.Cell(c, r), RecordingTable::OldText(c, r)) << "column " << c << ", row " << r;
    }
  }
}

void ExpectHeader(const RecordingTable& table) {
  EXPECT_EQ(table.Cell(0, 0), "PC");
  EXPECT_EQ(table.Cell(1, 0), "Code");
  EXPECT_EQ(table.Cell(2, 0), "Adr");
}

class ProgramImageTest : public ::testing::Test {
 protected:
  // Runs the same path the window uses, updating both the program's fields and the table.
  void Show(RecordingTable& table, const QString& image) { SetProgramImage(program, table, image); }
  ProgramImage program;
};

TEST(HexEncodeTest, EncodesEachCharacter) {
  struct Case {
    std::u16string input;
    QString expected;
  };
  // Each character becomes upper-case hex with no fixed width above two digits, so 0x100 gives
  // "100" and 0xFFFF gives "FFFF".
  const Case cases[] = {
      {u"", ""},        {{0x00, 0x0A, 0xFF}, "000AFF"}, {{0x41, 0x0F}, "410F"},
      {{0x100}, "100"}, {{0xFFF, 0x1000}, "FFF1000"},   {{0x01, 0xFFFF, 0x80}, "01FFFF80"},
  };
  for (const Case& c : cases) {
    const QString input = QString::fromStdU16String(c.input);
    EXPECT_EQ(HexEncode(input), c.expected) << "input length " << input.size();
  }
}

TEST(HexEncodeTest, EveryByteValueGivesItsTwoUpperCaseDigits) {
  QString input;
  QString expected;
  for (int code = 0; code <= 0xFF; ++code) {
    input.append(QChar(code));
    expected.append(Hex2(code));
  }
  EXPECT_EQ(HexEncode(input), expected);
}

TEST_F(ProgramImageTest, SettingAnImageFillsOneRowPerWholeStep) {
  struct Case {
    int imageLength;
    int rows;
  };
  // Longer images than Read and Load take still never pass the table's last row.
  const Case cases[] = {{0, 0}, {1, 0}, {3, 1}, {5, 2}, {200, 100}, {201, 100}, {300, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "image of " << c.imageLength << " characters");
    RecordingTable table;
    const QString image = MakeImage(c.imageLength);
    Show(table, image);
    ExpectFilledFrom(table, image, c.rows);
    ExpectRowsUntouched(table, c.rows + 1);
    ExpectHeader(table);
    EXPECT_EQ(program.ProgramData, image);
    EXPECT_EQ(program.ProgramHex, HexEncode(image));
  }
}

TEST(ImageLengthRule, RefusesOnlyMoreThanTwoHundredBytes) {
  struct Case {
    qint64 bytes;
    bool tooLong;
  };
  // 200 is the last accepted length and 201 the first refused. 1<<40 checks that large 64-bit
  // counts are not narrowed into small ones.
  const Case cases[] = {{0, false},  {1, false},    {199, false},  {200, false},
                        {201, true}, {65536, true}, {65636, true}, {qint64{1} << 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
    EXPECT_EQ(IsImageTooLong(c.bytes), c.tooLong);
  }
}

TEST_F(ProgramImageTest, StepNumbersAreDecimalWithoutLeadingZeros) {
  RecordingTable table;
  Show(table, MakeImage(200));
  const std::pair<int, const char*> cases[] = {
      {1, "0"}, {2, "1"}, {10, "9"}, {11, "10"}, {100, "99"}};
  for (const auto& [row, text] : cases) {
    EXPECT_EQ(table.Cell(0, row), text) << "row " << row;
  }
}

TEST_F(ProgramImageTest, ShorterFillKeepsTheOlderRowsBeyondIt) {
  RecordingTable table;
  const QString older = MakeImage(10, 3);
  const QString newer = MakeImage(4, 200);
  Show(table, older);
  // The newer image has 4 characters, so only rows 1 and 2 change. The older image had 10
  // characters, or 5 steps, so rows 3 to 5 keep its steps 2 to 4.
  Show(table, newer);

  for (int k = 0; k < 5; ++k) {
    const QString& source = k < 2 ? newer : older;
    EXPECT_EQ(table.Cell(0, k + 1), QString::number(k));
    EXPECT_EQ(table.Cell(1, k + 1), Hex2(source[2 * k].unicode())) << "row " << k + 1;
    EXPECT_EQ(table.Cell(2, k + 1), Hex2(source[2 * k + 1].unicode())) << "row " << k + 1;
  }
  ExpectRowsUntouched(table, 6);
  ExpectHeader(table);
}

// FillStepTable reads ProgramHex four digits per step. It fills as many rows as the smallest of
// the request (with negatives treated as 0), the number of whole digit groups, and 100. For
// example, one group plus three 'x' digits fills a single row.
TEST_F(ProgramImageTest, FillNeverPassesRowHundredNorTheEndOfTheDigits) {
  struct Case {
    const char* what;
    int hexSteps;     // whole groups of four digits in ProgramHex
    int extraDigits;  // a trailing part group, never shown
    int requested;
    int rows;
  };
  const Case cases[] = {
      {"more requested than held", 2, 0, 5, 2},
      {"odd digit count", 1, 3, 5, 1},
      {"only a part group", 0, 3, 1, 0},
      {"more held than the table shows", 101, 0, 101, 100},
      {"huge request", 101, 2, INT_MAX, 100},
      {"fewer requested than held", 5, 0, 3, 3},
      {"zero", 5, 0, 0, 0},
      {"negative", 5, 0, -1, 0},
      {"most negative", 5, 0, INT_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Digits that differ per step; the trailing part is 'x's, which no fill may show.
    const QString steps = HexEncode(MakeImage(2 * c.hexSteps));
    program.ProgramHex = steps + QString(c.extraDigits, QChar('x'));
    RecordingTable table;
    program.FillStepTable(table, c.requested);
    ASSERT_EQ(table.writes.size(), static_cast<size_t>(c.rows * kColumns));
    for (const RecordingTable::Write& w : table.writes) {
      EXPECT_LE(w.row, kMaxSteps);
      EXPECT_FALSE(w.text.isEmpty()) << "row " << w.row;
      if (w.column > 0) {
        EXPECT_EQ(w.text.size(), 2) << "row " << w.row;
        EXPECT_FALSE(w.text.contains('x')) << "row " << w.row;
      }
    }
    if (c.rows > 0) {
      const int last = c.rows - 1;
      // The last row's Code is the first two of its four digits, at offset 4*last.
      EXPECT_EQ(table.Cell(1, c.rows), steps.mid(4 * last, 2));
      EXPECT_EQ(table.Cell(2, c.rows), steps.mid(4 * last + 2, 2));
    }
    ExpectRowsUntouched(table, c.rows + 1);
  }
}

TEST_F(ProgramImageTest, ClearShowsHundredZeroSteps) {
  RecordingTable table;
  Show(table, MakeImage(7));
  table.writes.clear();

  ClearProgram(program, table);

  // Clearing sets the image to 200 NUL characters and the hex to 400 '0' digits, then writes all
  // 100 rows.
  EXPECT_EQ(program.ProgramData, QString(kMaxImageBytes, QChar(0)));
  EXPECT_EQ(program.ProgramHex, QString(2 * kMaxImageBytes, QChar('0')));
  ASSERT_EQ(table.writes.size(), static_cast<size_t>(kMaxSteps * kColumns));
  for (int k = 0; k < kMaxSteps; ++k) {
    EXPECT_EQ(table.Cell(0, k + 1), QString::number(k));
    EXPECT_EQ(table.Cell(1, k + 1), "00") << "row " << k + 1;
    EXPECT_EQ(table.Cell(2, k + 1), "00") << "row " << k + 1;
  }
  ExpectHeader(table);
}

}  // namespace
}  // namespace program
