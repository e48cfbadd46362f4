#include "cli/StatusDisplay.h"

#include <algorithm>

#include "cli/Output.h"
#include "cli/Terminal.h"
#include "fileio/FileIo.h"

namespace cli {

namespace {

QString Seconds(qint64 ms) {
  return QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000.0, 0, 'f', 1);
}

}  // namespace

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

void StatusDisplay::SetResult(int index, const QString& result) {
  const auto it = lines_.find(index);
  if (it == lines_.end())
    return;
  Finish(it->second, result);
  if (live_) {
    Erase();
    Draw();
  } else {
    console_.Err((Written(it->second) + QLatin1Char('\n')).toUtf8());
  }
}

void StatusDisplay::SetFinalResult(int index, const QString& result) {
  const auto it = lines_.find(index);
  if (it == lines_.end())
    return;
  Finish(it->second, result);
  if (live_)
    Erase();
  console_.Err((Written(it->second) + QLatin1Char('\n')).toUtf8());
  lines_.erase(it);
  if (live_)
    Draw();
}

void StatusDisplay::Finish(Line& line, const QString& result) {
  line.running = false;
  line.text =
      Shown(result) + QStringLiteral(" (") + Seconds(line.clock.elapsed()) + QLatin1Char(')');
}

QString StatusDisplay::Written(const Line& line) const {
  return live_ ? Render(line) : line.label + QStringLiteral(": ") + line.text;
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
  if (!live_ || !AnyRunning())
    return;
  Erase();
  Draw();
}

bool StatusDisplay::AnyRunning() const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [](const auto& entry) { return entry.second.running; });
}

QString StatusDisplay::Render(const Line& line) const {
  QString text = line.label.leftJustified(labelWidth_) + QStringLiteral("  ") + line.text;
  if (line.running)
    text += QStringLiteral("  ") + Seconds(line.clock.elapsed());
  return text.left(TerminalColumns() - 1);
}

void StatusDisplay::Erase() {
  if (drawn_ == 0)
    return;
  // Up to the first status line, then clear to the end of the screen.
  console_.Err("\x1b[" + QByteArray::number(drawn_) + "A\r\x1b[J");
  drawn_ = 0;
}

void StatusDisplay::Draw() {
  QByteArray text;
  for (const auto& [index, line] : lines_)
    text += Render(line).toUtf8() + '\n';
  console_.Err(text);
  drawn_ = static_cast<int>(lines_.size());
}

}  // namespace cli
