#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <map>
#include <vector>

#include "cli/Console.h"

namespace cli {

// One command's result as a status line shows it: "read ok: 12 steps", "verify FAILED (exit 4):
// ...": the command, whether it went well (the word that a terminal shows in colour), and what
// follows that word.
struct ResultPart {
  QString command;
  bool ok = false;
  QString details;
};

// The part as one line of text, without colour.
QString PlainResult(const ResultPart& part);

// Progress on the console's standard error. Live (standard error is a terminal): one status line
// per running port, rewritten in place as its phase and elapsed time change, and cut to the
// terminal's width so that it stays one row; a port's result is written once, whole, above them,
// its outcome in colour unless NO_COLOR is set. Plain: one line per event. Every text given is
// one line, shown with its control characters escaped (Shown), since port names and messages
// come from outside. Used from the main thread only.
class StatusDisplay {
 public:
  explicit StatusDisplay(Console& console);

  bool Live() const { return live_; }
  // A new line for a port; returns its index.
  int Add(const QString& label);
  // The port's phase ("connect", ...) while it runs.
  void SetPhase(int index, const QString& phase);
  // The port's result (the parts joined by "; "): written once, and the line leaves the live
  // lines, so that a long --watch neither redraws nor keeps every board.
  void SetResult(int index, const QList<ResultPart>& result);
  // A line of its own above the status lines.
  void Message(const QString& text);
  // Advice above the status lines: on a terminal broken at its spaces to the terminal's width,
  // the lines after the first indented by indent columns (at most a third of the width); its
  // own leading spaces count as that indent, and are cut to it. Plain: one line.
  void Hint(const QString& text, int indent);
  // How far a name of width columns may be padded so that the after columns that follow it on
  // its line stay within the terminal's width; width when plain.
  int PadWidth(int width, int after) const;
  // Results for standard output; the status lines make way when both go to one terminal.
  // 0, or the system's code of the write that failed; after a failure nothing more is written
  // and that code is returned.
  [[nodiscard]] int Out(const QByteArray& bytes);
  // Rewrites the live lines (for the elapsed time, and the terminal's width if it changed);
  // nothing when plain.
  void Refresh();
  bool AnyRunning() const { return !lines_.empty(); }
  // Leaves the live lines on the screen as they are; what follows goes below them.
  void Freeze() {
    drawn_.clear();
    lines_.clear();
  }

 private:
  struct Line {
    QString label;
    QString text;
    QElapsedTimer clock;
  };
  // The line in at most the columns: its phase and elapsed time whole, its name shortened in
  // the middle where the width asks for it.
  QString Render(const Line& line, int columns) const;
  void Erase();
  void Draw();

  Console& console_;
  bool live_;
  bool colour_;
  std::map<int, Line> lines_;  // the running ports' lines by index, in the order added
  int nextIndex_ = 0;
  // The columns each live line took when drawn, for the rows they take now.
  std::vector<int> drawn_;
  int labelWidth_ = 8;
  int outError_ = 0;
};

}  // namespace cli
