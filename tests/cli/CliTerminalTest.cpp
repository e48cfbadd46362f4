// pexilo's live status lines as a terminal shows them: the real pexilo against the simulator,
// its standard error on a pseudo-terminal of a set size, and what the terminal receives played
// on a small terminal of that size (carriage return, line feed, cursor up, clear to the end of
// the screen, wrapping at the last column, rewrapping on a resize).
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "PexiloRun.h"
#include "support/core/PtyPair.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::PexiloRun;
using testsupport::PtyPair;
using testsupport::SimProcess;

// A terminal as wide as it is set, with a screen that has no top (nothing scrolls away).
class Screen {
 public:
  explicit Screen(int columns) : columns_(columns) { rows_.push_back({}); }

  void Feed(const QByteArray& bytes) {
    for (const char byte : bytes) {
      if (!sequence_.isEmpty()) {
        sequence_ += byte;
        if (sequence_.size() >= 2 && byte >= 0x40 && byte <= 0x7e && sequence_ != "\x1b[")
          Control(std::exchange(sequence_, {}));
      } else if (!character_.isEmpty() || (byte & 0xC0) == 0xC0) {
        // A character of several bytes in UTF-8 takes one column ("…").
        character_ += byte;
        const auto lead = static_cast<unsigned char>(character_[0]);
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (character_.size() == length)
          Put(QString::fromUtf8(std::exchange(character_, {}))[0]);
      } else if (byte == '\x1b') {
        sequence_ = "\x1b";
      } else if (byte == '\r') {
        column_ = 0;
      } else if (byte == '\n') {
        // A line feed on a line that does not translate it still starts the next row at its
        // first column in pexilo's output, as it always writes whole lines.
        Down();
        column_ = 0;
      } else {
        Put(QLatin1Char(byte));
      }
    }
  }

  // The window made wider or narrower between two lines: the lines are wrapped afresh.
  void Resize(int columns) {
    ASSERT_EQ(column_, 0);
    ASSERT_EQ(row_, static_cast<int>(rows_.size()) - 1);
    std::vector<Row> rewrapped;
    for (const Line& line : Lines()) {
      for (qsizetype at = 0; at == 0 || at < line.text.size(); at += columns) {
        Row row{line.text.mid(at, columns), true, false, line.generation};
        rewrapped.push_back(row);
      }
      rewrapped.back().continues = false;
    }
    rows_ = rewrapped;
    rows_.push_back({});
    row_ = static_cast<int>(rows_.size()) - 1;
    columns_ = columns;
  }

  struct Line {
    QString text;
    int generation;
  };
  // What the screen shows, rows joined where a line wrapped; the empty row the cursor is on
  // left out.
  std::vector<Line> Lines() const {
    std::vector<Line> lines;
    bool continued = false;
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
      if (i == row_ && rows_[i].text.isEmpty() && !continued)
        continue;
      if (continued)
        lines.back().text += rows_[i].text;
      else
        lines.push_back({rows_[i].text, rows_[i].generation});
      continued = rows_[i].continues;
    }
    return lines;
  }
  QStringList Texts() const {
    QStringList texts;
    for (const Line& line : Lines())
      texts << line.text;
    return texts;
  }
  // The rows cleared away that the terminal had to wrap as they were written, with the
  // redraw (counted by clears) they were written in.
  const std::vector<std::pair<QString, int>>& ClearedWraps() const { return clearedWraps_; }
  // Every row cleared away: the live lines as each redraw had drawn them.
  const QStringList& ClearedRows() const { return clearedRows_; }
  int Clears() const { return clears_; }

 private:
  struct Row {
    QString text;
    bool continues = false;  // the line goes on in the next row
    bool wrapped = false;    // and it went on there as it was written
    int generation = 0;
  };

  void Down() {
    ++row_;
    if (row_ == static_cast<int>(rows_.size()))
      rows_.push_back({QString(), false, false, clears_});
  }

  void Put(QChar c) {
    if (column_ == columns_) {
      rows_[row_].continues = true;
      rows_[row_].wrapped = true;
      Down();
      column_ = 0;
    }
    QString& text = rows_[row_].text;
    rows_[row_].generation = clears_;
    if (text.size() < column_)
      text += QString(column_ - text.size(), QLatin1Char(' '));
    text.replace(column_, 1, QString(c));
    ++column_;
  }

  void Control(const QByteArray& sequence) {
    const char final = sequence.back();
    const QByteArray parameter = sequence.mid(2, sequence.size() - 3);
    if (final == 'A') {
      row_ = std::max(0, row_ - (parameter.isEmpty() ? 1 : parameter.toInt()));
      column_ = std::min(column_, columns_ - 1);
    } else if (final == 'J') {
      ASSERT_TRUE(parameter.isEmpty() || parameter == "0") << sequence.toStdString();
      for (int i = row_; i < static_cast<int>(rows_.size()); ++i) {
        if (rows_[i].wrapped && (i > row_ || column_ == 0))
          clearedWraps_.push_back({rows_[i].text, rows_[i].generation});
        if (i > row_ || column_ == 0)
          clearedRows_.push_back(rows_[i].text);
      }
      rows_[row_].text.truncate(column_);
      rows_[row_].continues = rows_[row_].wrapped = false;
      rows_.resize(row_ + 1);
      ++clears_;
    }
    // Colours ('m') take no room.
  }

  int columns_;
  std::vector<Row> rows_;
  int row_ = 0;
  int column_ = 0;
  QByteArray sequence_;
  QByteArray character_;
  int clears_ = 0;
  std::vector<std::pair<QString, int>> clearedWraps_;
  QStringList clearedRows_;
};

void SetSize(const PtyPair& terminal, int columns) {
  winsize size{};
  size.ws_row = 200;
  size.ws_col = static_cast<unsigned short>(columns);
  ASSERT_EQ(::ioctl(terminal.MasterFd(), TIOCSWINSZ, &size), 0);
}

// pexilo with its standard error on the terminal; standard output stays a pipe.
class OnTerminal {
 public:
  OnTerminal(const QStringList& args, const QProcessEnvironment& env) {
    pexilo_.setProcessEnvironment(env);
    const int stderrFd = terminal_.SlaveFd();
    pexilo_.setChildProcessModifier([stderrFd] { ::dup2(stderrFd, STDERR_FILENO); });
    pexilo_.start(testsupport::PexiloPath(), args);
  }
  ~OnTerminal() {
    if (pexilo_.state() != QProcess::NotRunning) {
      pexilo_.kill();
      pexilo_.waitForFinished(5000);
    }
  }

  PtyPair& Terminal() { return terminal_; }
  QProcess& Process() { return pexilo_; }
  // What has come to the terminal until it has been quiet for a moment.
  QByteArray Drain() {
    QByteArray bytes;
    for (QByteArray more = terminal_.Receive(1 << 16, 300); !more.isEmpty();
         more = terminal_.Receive(1 << 16, 300))
      bytes += more;
    return bytes;
  }
  // Waits for the end, and returns everything the terminal received since the last Drain.
  QByteArray Finish() {
    QByteArray bytes;
    const QDeadlineTimer deadline(30000);
    while (pexilo_.state() != QProcess::NotRunning && !deadline.hasExpired()) {
      bytes += terminal_.Receive(1 << 16, 100);
      pexilo_.waitForFinished(0);
    }
    EXPECT_EQ(pexilo_.state(), QProcess::NotRunning) << "still running";
    return bytes + Drain();
  }

 private:
  PtyPair terminal_;
  QProcess pexilo_;
};

QProcessEnvironment TerminalEnvironment() {
  QProcessEnvironment env = testsupport::PexiloEnvironment();
  env.remove(QStringLiteral("NO_COLOR"));
  // The shell's idea of the width, which the terminal itself overrides.
  env.insert(QStringLiteral("COLUMNS"), QStringLiteral("80"));
  return env;
}

// Two boards under names long enough that a status line overflows either width: one answers,
// one stays silent and fails.
struct Boards {
  Boards(const QString& goodName = kGood, const QString& silentName = kSilent) {
    good = std::make_unique<SimProcess>(QStringList{"--link", dir.filePath(goodName)});
    silent =
        std::make_unique<SimProcess>(QStringList{"--silent", "--link", dir.filePath(silentName)});
    args = {"read", "--retries", "2", "-p", dir.filePath(goodName), "-p", dir.filePath(silentName)};
  }
  QStringList Args() const { return args; }

  static constexpr const char* kGood =
      "the-board-on-the-left-of-the-bench-beside-the-window-with-the-blue-cable-and-a-long-name";
  static constexpr const char* kSilent =
      "the-board-on-the-right-of-the-bench-that-nobody-has-switched-on-this-morning-long-name";
  QTemporaryDir dir;
  std::unique_ptr<SimProcess> good;
  std::unique_ptr<SimProcess> silent;
  QStringList args;
};

// What every run on a terminal must leave: each board's result once, whole, and none of the
// rewritten lines (whole, they end in their running time, "  1.2 s"; cut, they begin with the
// board's name as its result does).
void ExpectResultsOnce(const Screen& screen) {
  const QStringList texts = screen.Texts();
  const QString all = texts.join(QLatin1Char('\n'));
  const QString good = QString::fromLatin1(Boards::kGood);
  const QString silent = QString::fromLatin1(Boards::kSilent);
  EXPECT_EQ(texts
                .filter(QRegularExpression("^" + good +
                                           " +read ok: \\d+ steps, \\d+ bytes \\(\\d+\\.\\d s\\)$"))
                .size(),
            1)
      << all.toStdString();
  EXPECT_EQ(texts
                .filter(QRegularExpression("^" + silent +
                                           " +read FAILED \\(exit \\d+\\): .+ \\(\\d+\\.\\d s\\)$"))
                .size(),
            1)
      << all.toStdString();
  EXPECT_TRUE(texts.filter(QRegularExpression("  \\d+\\.\\d s$")).isEmpty()) << all.toStdString();
  EXPECT_EQ(texts.filter(QRegularExpression("^" + good)).size(), 1) << all.toStdString();
  EXPECT_EQ(texts.filter(QRegularExpression("^" + silent)).size(), 1) << all.toStdString();
  EXPECT_EQ(texts.filter(QStringLiteral("Summary: 1 ok, 1 failed")).size(), 1) << all.toStdString();
}

class CliTerminalWidth : public testing::TestWithParam<int> {};

// The live lines fit the terminal's own width (not COLUMNS); results are written whole, once.
TEST_P(CliTerminalWidth, LiveLinesFitAndResultsStayWhole) {
  const int columns = GetParam();
  Boards boards;
  OnTerminal run(boards.Args(), TerminalEnvironment());
  SetSize(run.Terminal(), columns);
  ASSERT_TRUE(run.Process().waitForStarted(5000));
  const QByteArray received = run.Finish();
  EXPECT_EQ(run.Process().exitCode(), 1);

  Screen screen(columns);
  screen.Feed(received);
  ExpectResultsOnce(screen);
  // The lines were redrawn as time passed, and never took more than their one row.
  EXPECT_GT(screen.Clears(), 3);
  for (const auto& [text, generation] : screen.ClearedWraps())
    ADD_FAILURE() << "a rewritten line wrapped: " << text.toStdString();
  // The outcome in colour: green ok, red FAILED.
  EXPECT_TRUE(received.contains("read \x1b[32mok\x1b[0m")) << received.toStdString();
  EXPECT_TRUE(received.contains("read \x1b[31mFAILED\x1b[0m")) << received.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Columns, CliTerminalWidth, testing::Values(50, 100));

// A window made narrower while the boards run: the lines drawn since fit the new width, and
// the old ones, rewrapped by the terminal, are cleared all the same.
TEST(CliTerminalResize, TheLinesFollowTheNewWidth) {
  Boards boards;
  QStringList args = boards.Args();
  args[2] = QStringLiteral("4");  // time for several redraws on either side of the resize
  OnTerminal run(args, TerminalEnvironment());
  SetSize(run.Terminal(), 100);
  ASSERT_TRUE(run.Process().waitForStarted(5000));
  Screen screen(100);
  QByteArray before;
  const QDeadlineTimer deadline(10000);
  while (!before.contains(boards.kSilent) && !deadline.hasExpired())
    before += run.Terminal().Receive(1 << 16, 100);
  before += run.Terminal().Receive(1 << 16, 500);
  // Held still, so that the resize falls between two of its writes.
  const auto pid = static_cast<pid_t>(run.Process().processId());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  before += run.Drain();
  screen.Feed(before);
  const int clearsBefore = screen.Clears();
  screen.Resize(50);
  SetSize(run.Terminal(), 50);
  ASSERT_EQ(::kill(pid, SIGWINCH), 0);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  screen.Feed(run.Finish());

  ExpectResultsOnce(screen);
  EXPECT_GT(screen.Clears(), clearsBefore + 3);
  for (const auto& [text, generation] : screen.ClearedWraps())
    if (generation > clearsBefore)
      ADD_FAILURE() << "a line drawn after the resize wrapped: " << text.toStdString();
}

// A 60-character port name and a short one at a narrow, a middling and a wide terminal: each
// live line keeps its phase and elapsed time whole and gives up the middle of the name instead;
// the result lines pad the names no further than the width; the hint under the summary breaks
// between words.
class CliTerminalFit : public testing::TestWithParam<int> {};

TEST_P(CliTerminalFit, LinesKeepStateAndTimeNamesGiveWay) {
  const int columns = GetParam();
  const QString longName =
      QStringLiteral("usb-Pexilo_Bench_Adapter_left_slot_0042-if00-port0-sixty-chr");
  ASSERT_EQ(longName.size(), 60);
  const QString shortName = QStringLiteral("bench-right");
  Boards boards(longName, shortName);
  OnTerminal run(boards.Args(), TerminalEnvironment());
  SetSize(run.Terminal(), columns);
  ASSERT_TRUE(run.Process().waitForStarted(5000));
  const QByteArray received = run.Finish();
  EXPECT_EQ(run.Process().exitCode(), 1);
  Screen screen(columns);
  screen.Feed(received);
  const QString all = screen.Texts().join(QLatin1Char('\n'));
  SCOPED_TRACE(all.toStdString());

  // Live lines: NAME  PHASE  1.2 s, within the width, with the name whole or cut in its middle.
  const QRegularExpression live(QStringLiteral("^(\\S+) +(\\S.*\\S)  \\d+\\.\\d s$"));
  const QStringList phases{"waiting", "open", "connect (try 1 of 2)", "connect (try 2 of 2)",
                           "read",    "save", "wait for late replies"};
  int longLines = 0;
  for (const QString& row : screen.ClearedRows()) {
    if (row.trimmed().isEmpty())
      continue;
    SCOPED_TRACE(row.toStdString());
    EXPECT_LT(row.size(), columns);
    const QRegularExpressionMatch match = live.match(row);
    ASSERT_TRUE(match.hasMatch());
    EXPECT_TRUE(phases.contains(match.captured(2)));
    const QString name = match.captured(1);
    const qsizetype cut = name.indexOf(QChar(0x2026));
    // Whole, or its start and its end kept with the middle left out.
    const auto isOf = [&](const QString& whole) {
      return name == whole ||
             (cut > 0 && cut + 1 < name.size() && whole.startsWith(name.left(cut)) &&
              whole.endsWith(name.mid(cut + 1)) && name.size() < whole.size());
    };
    EXPECT_TRUE(isOf(longName) || isOf(shortName));
    if (isOf(longName))
      ++longLines;
  }
  EXPECT_GT(longLines, 2);
  if (columns > 100) {
    EXPECT_FALSE(screen.ClearedRows().filter(QRegularExpression("^" + longName + "  ")).isEmpty());
  }

  // Result lines: whole, and the short name padded to line up with the long one only as far as
  // the width allows.
  const QStringList texts = screen.Texts();
  const QStringList shortResult = texts.filter(QRegularExpression("^" + shortName + " +read "));
  ASSERT_EQ(shortResult.size(), 1);
  const qsizetype resultColumn = shortResult[0].indexOf(QStringLiteral("read "));
  EXPECT_LT(resultColumn, columns);
  if (columns > longName.size() + 4) {
    EXPECT_EQ(resultColumn, longName.size() + 2);
  }
  EXPECT_EQ(texts.filter(QRegularExpression("^" + longName + "  read ok: ")).size(), 1);

  // The silent board's hint: under the summary, in lines within the width, whole words each.
  const QString hint = QStringLiteral("Check the cable, the line speed and the device's power.");
  const qsizetype summary = texts.indexOf(QRegularExpression("^Summary: 1 ok, 1 failed$"));
  ASSERT_GE(summary, 0);
  QStringList hintLines;
  for (qsizetype i = summary + 1; i < texts.size(); ++i)
    if (!texts[i].trimmed().startsWith(shortName))
      hintLines << texts[i];
  ASSERT_FALSE(hintLines.isEmpty());
  for (const QString& line : hintLines)
    EXPECT_LT(line.size(), columns) << line.toStdString();
  EXPECT_EQ(hintLines.join(QLatin1Char(' ')).simplified(), hint);
  if (columns < hint.size()) {
    EXPECT_GT(hintLines.size(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Columns, CliTerminalFit, testing::Values(40, 50, 120));

// Colour only on a terminal, and never with NO_COLOR.
TEST(CliTerminalColour, OnlyOnATerminalWithoutNoColor) {
  Boards boards;
  QProcessEnvironment noColor = TerminalEnvironment();
  noColor.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
  OnTerminal run(boards.Args(), noColor);
  SetSize(run.Terminal(), 100);
  ASSERT_TRUE(run.Process().waitForStarted(5000));
  const QByteArray received = run.Finish();
  EXPECT_TRUE(received.contains("read ok")) << received.toStdString();
  EXPECT_FALSE(received.contains("\x1b[3")) << received.toStdString();

  // Standard error a pipe: plain lines, no control sequence at all.
  const PexiloRun piped = testsupport::RunPexilo(boards.Args(), 20000, TerminalEnvironment());
  EXPECT_TRUE(piped.Err().contains("read ok")) << piped.Err().toStdString();
  EXPECT_FALSE(piped.err.contains('\x1b')) << piped.Err().toStdString();
  EXPECT_FALSE(piped.out.contains('\x1b'));
}

}  // namespace
