#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <map>

#include "cli/Console.h"

namespace cli {

// Progress on the console's standard error. Live (standard error is a terminal): one status line
// per port, rewritten in place as its phase and elapsed time change. Plain: one line per event.
// Every text given is one line, shown with its control characters escaped (Shown), since port names
// and messages come from outside. Used from the main thread only.
class StatusDisplay {
 public:
  explicit StatusDisplay(Console& console) : console_(console), live_(console.ErrIsTerminal()) {}

  bool Live() const { return live_; }
  // A new line for a port; returns its index.
  int Add(const QString& label);
  // The port's phase ("connect", ...) while it runs.
  void SetPhase(int index, const QString& phase);
  // The port's result; the line stops counting time.
  void SetResult(int index, const QString& result);
  // The port's result, as SetResult, after which the line leaves the live lines: written once
  // above them and forgotten, so that a long --watch neither redraws nor keeps every board.
  void SetFinalResult(int index, const QString& result);
  // A line of its own above the status lines.
  void Message(const QString& text);
  // Results for standard output; the status lines make way when both go to one terminal.
  // 0, or the system's code of the write that failed; after a failure nothing more is written
  // and that code is returned.
  [[nodiscard]] int Out(const QByteArray& bytes);
  // Rewrites the live lines (for the elapsed time); nothing when plain.
  void Refresh();
  bool AnyRunning() const;
  // Leaves the live lines on the screen as they are; what follows goes below them.
  void Freeze() {
    drawn_ = 0;
    lines_.clear();
  }

 private:
  struct Line {
    QString label;
    QString text;
    bool running = true;
    QElapsedTimer clock;
  };
  static void Finish(Line& line, const QString& result);
  // A line as it stays written: as drawn (live), or "label: text" (plain).
  QString Written(const Line& line) const;
  QString Render(const Line& line) const;
  void Erase();
  void Draw();

  Console& console_;
  bool live_;
  std::map<int, Line> lines_;  // by index, in the order added
  int nextIndex_ = 0;
  int drawn_ = 0;  // live lines on the screen below the cursor's line
  int labelWidth_ = 8;
  int outError_ = 0;
};

}  // namespace cli
