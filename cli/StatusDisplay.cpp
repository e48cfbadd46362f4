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

int TextColumns(const QString& text) {
  int columns = 0;
  for (const uint code : text.toUcs4())
    columns += CharColumns(code);
  return columns;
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

constexpr QChar kEllipsis(0x2026);

// The text in at most the columns, its middle left out and marked with "…": the start and the
// end of a port's name tell it apart (usb-FTDI_..._A12345-if00-port0).
QString MiddleCut(const QString& text, int columns) {
  if (TextColumns(text) <= columns)
    return text;
  if (columns < 1)
    return QString();
  const QList<uint> chars = text.toUcs4();
  const int headColumns = columns / 2;
  const int tailColumns = columns - 1 - headColumns;
  QString head;
  int taken = 0;
  qsizetype first = 0;
  for (; first < chars.size(); ++first) {
    const char32_t c = chars[first];
    if (taken + CharColumns(c) > headColumns)
      break;
    taken += CharColumns(c);
    head += QString::fromUcs4(&c, 1);
  }
  QString tail;
  taken = 0;
  for (qsizetype i = chars.size() - 1; i >= first; --i) {
    const char32_t c = chars[i];
    if (taken + CharColumns(c) > tailColumns)
      break;
    taken += CharColumns(c);
    tail.prepend(QString::fromUcs4(&c, 1));
  }
  return head + kEllipsis + tail;
}

// The text in at most the columns, its end left out and marked with "…".
QString EndCut(const QString& text, int columns) {
  if (TextColumns(text) <= columns)
    return text;
  if (columns < 1)
    return QString();
  int taken = 0;
  return Fitted(text, columns - 1, taken) + kEllipsis;
}

// The text broken into lines of at most the columns at its spaces, each line after the first
// begun with indent spaces. A word longer than a line keeps a line of its own, for the terminal
// to wrap: a name or a path cut in two could not be copied.
QStringList WordWrapped(const QString& text, int columns, int indent) {
  qsizetype start = 0;
  while (start < text.size() && text[start] == QLatin1Char(' '))
    ++start;
  QStringList lines;
  QString line = text.left(start);
  bool lineHasWord = false;
  for (const QString& word : text.mid(start).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    if (lineHasWord && TextColumns(line) + 1 + TextColumns(word) > columns) {
      lines << line;
      line = QString(indent, QLatin1Char(' '));
      lineHasWord = false;
    }
    line += (lineHasWord ? QStringLiteral(" ") : QString()) + word;
    lineHasWord = true;
  }
  lines << line;
  return lines;
}

// A live line gives up its port's name, down to this many columns, before its phase.
constexpr int kShortestLabel = 7;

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
  // Written whole: the terminal wraps it as it wraps any line, and it is never rewritten. Its
  // name is lined up with the others' only as far as the terminal is wide.
  const QString written =
      live_ ? line.label.leftJustified(PadWidth(labelWidth_, 3)) + QStringLiteral("  ") + text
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

void StatusDisplay::Hint(const QString& text, int indent) {
  if (!live_) {
    console_.Err((Shown(text) + QLatin1Char('\n')).toUtf8());
    return;
  }
  const int columns = std::max(1, TerminalColumns() - 1);
  // A deep indent on a narrow terminal would leave a word per line.
  const int shownIndent = std::min(indent, columns / 3);
  QString shown = Shown(text);
  qsizetype leading = 0;
  while (leading < shown.size() && shown[leading] == QLatin1Char(' '))
    ++leading;
  if (leading > shownIndent)
    shown.remove(0, leading - shownIndent);
  Erase();
  console_.Err(
      (WordWrapped(shown, columns, shownIndent).join(QLatin1Char('\n')) + QLatin1Char('\n'))
          .toUtf8());
  Draw();
}

int StatusDisplay::PadWidth(int width, int after) const {
  if (!live_)
    return width;
  return std::max(0, std::min(width, TerminalColumns() - 1 - after));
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

QString StatusDisplay::Render(const Line& line, int columns) const {
  const QString time = Seconds(line.clock.elapsed());
  const QString tail = QStringLiteral("  ") + line.text + QStringLiteral("  ") + time;
  const QString padded = line.label.leftJustified(labelWidth_);
  if (TextColumns(padded) + TextColumns(tail) <= columns)
    return padded + tail;
  // Too narrow: the phase and the time stay whole, the name is shortened in its middle.
  const int forLabel = columns - TextColumns(tail);
  if (forLabel >= std::min(kShortestLabel, TextColumns(line.label)))
    return MiddleCut(line.label, forLabel) + tail;
  const QString label = MiddleCut(line.label, kShortestLabel);
  const int forPhase = columns - TextColumns(label) - 4 - TextColumns(time);
  return label + QStringLiteral("  ") + EndCut(line.text, std::max(1, forPhase)) +
         QStringLiteral("  ") + time;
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
    // Fitted too, for a terminal narrower than even the shortened line.
    text += Fitted(Render(line, columns), columns, taken).toUtf8() + '\n';
    drawn_.push_back(taken);
  }
  console_.Err(text);
}

}  // namespace cli
