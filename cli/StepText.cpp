/*
 * Compares two byte images step by step, a step being two bytes: StepValue shows one step as
 * upper-case hex, or "-" past an image's end; DifferingSteps only counts the steps that differ;
 * DiffSteps also lists each one under a header naming both images.
 */
#include "cli/StepText.h"

#include <algorithm>

namespace cli {

namespace {

constexpr int kColumnWidth = 6;

}  // namespace

QString StepValue(const QByteArray& image, qsizetype step) {
  const QByteArray bytes = image.mid(2 * step, 2);
  return bytes.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(bytes.toHex(' ').toUpper());
}

int DifferingSteps(const QByteArray& first, const QByteArray& second) {
  int differing = 0;
  // Rounded up, so a trailing odd byte is a step of its own: sizes 5 and 3 give 3 steps.
  const qsizetype steps = (std::max(first.size(), second.size()) + 1) / 2;
  for (qsizetype step = 0; step < steps; ++step)
    if (first.mid(2 * step, 2) != second.mid(2 * step, 2))
      ++differing;
  return differing;
}

StepDiff DiffSteps(const QByteArray& first, const QByteArray& second, const QString& firstName,
                   const QString& secondName) {
  StepDiff diff;
  const qsizetype steps = (std::max(first.size(), second.size()) + 1) / 2;
  // The first value column is as wide as firstName, at least 5, plus two spaces: "board" gives 7.
  const int width = static_cast<int>(std::max<qsizetype>(firstName.size(), 5)) + 2;
  for (qsizetype step = 0; step < steps; ++step) {
    const QString a = StepValue(first, step);
    const QString b = StepValue(second, step);
    if (a == b)
      continue;
    ++diff.differing;
    diff.text += QString::number(step).leftJustified(kColumnWidth) + a.leftJustified(width) + b +
                 QLatin1Char('\n');
  }
  // The header is added only when some step differs, so equal images give empty text.
  if (diff.differing > 0)
    diff.text.prepend(QStringLiteral("# PC  ") + firstName.leftJustified(width) + secondName +
                      QLatin1Char('\n'));
  return diff;
}

}  // namespace cli
