#include "cli/StatusDisplay.h"

#include <algorithm>

#include "cli/Output.h"
#include "cli/Terminal.h"

namespace cli {

namespace {

QString Seconds(qint64 ms) {
  return QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
}

QString OutcomeWord(bool ok) {
  return ok ? QStringLiteral("ok") : QStringLiteral("FAILED");
}

// The columns a character takes on a terminal: none for a combining mark, two for the wide
// characters of East Asian scripts and for emoji, else one.
int CharColumns(char32_t c) {
  if (QChar::category(c) == QChar::Mark_NonSpacing || QChar::category(c) == QChar::Mark_Enclosing)
    return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The text cut to at most the columns; columnsTaken is what the cut text takes.
QString Fitted(const QString& text, int columns, int& columnsTaken) {
  columnsTaken = 0;
  QString fitted;
  for (const uint code : text.toUcs4()) {
    const char32_t c = code;
    const int width = CharColumns(c);
    if (columnsTaken + width > columns)
      break;
    columnsTaken += width;
    fitted += QString::fromUcs4(&c, 1);
  }
  return fitted;
}

}  // namespace

QString PlainResult(const ResultPart& part) {
  return part.command + QLatin1Char(' ') + OutcomeWord(part.ok) + part.details;
}

StatusDisplay::StatusDisplay(Console& console)
    : console_(console),
      live_(console.ErrIsTerminal()),
      // no-color.org: set to anything but empty, NO_COLOR turns colour off.
      colour_(live_ && qEnvironmentVariable("NO_COLOR").isEmpty()) {}

int StatusDisplay::Add(const QString& label) {
  Line line;
  line.label = Shown(label);
  line.text = QStringLiteral("waiting");
  line.clock.start();
  const int index = nextIndex_++;
  lines_.emplace(index, line);
  labelWidth_ = std::max(labelWidth_, static_cast<int>(line.label.size()));
  if (live_) {
    Erase();
    Draw();
  }
  return index;
}

void StatusDisplay::SetPhase(int index, const QString& phase) {
  const auto it = lines_.find(index);
  if (it == lines_.end())
    return;
  Line& line = it->second;
  line.text = Shown(phase);
  if (live_) {
    Erase();
    Draw();
  } else {
    console_.Err((line.label + QStringLiteral(": ") + line.text + QLatin1Char('\n')).toUtf8());
  }
}

void StatusDisplay::SetResult(int index, const QList<ResultPart>& result) {
  const auto it = lines_.find(index);
  if (it == lines_.end())
    return;
  const Line& line = it->second;
  QStringList parts;
  for (const ResultPart& part : result) {
    const QString word = OutcomeWord(part.ok);
    const QString shownWord =
        colour_ ? (part.ok ? QStringLiteral("\x1b[32m") : QStringLiteral("\x1b[31m")) + word +
                      QStringLiteral("\x1b[0m")
                : word;
    parts << Shown(part.command) + QLatin1Char(' ') + shownWord + Shown(part.details);
  }
  const QString text = parts.join(QStringLiteral("; ")) + QStringLiteral(" (") +
                       Seconds(line.clock.elapsed()) + QLatin1Char(')');
  // Written whole: the terminal wraps it as it wraps any line, and it is never rewritten.
  const QString written = live_
                              ? line.label.leftJustified(labelWidth_) + QStringLiteral("  ") + text
                              : line.label + QStringLiteral(": ") + text;
  if (live_)
    Erase();
  console_.Err((written + QLatin1Char('\n')).toUtf8());
  lines_.erase(it);
  if (live_)
    Draw();
}

void StatusDisplay::Message(const QString& text) {
  if (live_)
    Erase();
  console_.Err((Shown(text) + QLatin1Char('\n')).toUtf8());
  if (live_)
    Draw();
}

int StatusDisplay::Out(const QByteArray& bytes) {
  if (outError_ != 0)
    return outError_;
  if (live_ && console_.OutIsTerminal())
    Erase();
  outError_ = console_.Out(bytes);
  if (live_ && console_.OutIsTerminal())
    Draw();
  return outError_;
}

void StatusDisplay::Refresh() {
  if (!live_ || lines_.empty())
    return;
  Erase();
  Draw();
}

QString StatusDisplay::Render(const Line& line) const {
  return line.label.leftJustified(labelWidth_) + QStringLiteral("  ") + line.text +
         QStringLiteral("  ") + Seconds(line.clock.elapsed());
}

void StatusDisplay::Erase() {
  if (drawn_.empty())
    return;
  // A terminal made narrower since may have wrapped the lines onto more rows each (most rewrap
  // on a resize); the cursor goes up to the first of them all.
  const int columns = TerminalColumns();
  int rows = 0;
  for (const int taken : drawn_)
    rows += std::max(1, (taken + columns - 1) / columns);
  console_.Err("\x1b[" + QByteArray::number(rows) + "A\r\x1b[J");
  drawn_.clear();
}

void StatusDisplay::Draw() {
  // One column short of the width: a line that fills the last column leaves some terminals
  // waiting to wrap, and the next line would start a row lower.
  const int columns = std::max(1, TerminalColumns() - 1);
  QByteArray text;
  for (const auto& [index, line] : lines_) {
    int taken = 0;
    text += Fitted(Render(line), columns, taken).toUtf8() + '\n';
    drawn_.push_back(taken);
  }
  console_.Err(text);
}

}  // namespace cli
