#include "cli/StepText.h"

#include <algorithm>

namespace cli {

namespace {

constexpr int kColumnWidth = 6;

QString Hex(char byte) {
  return QStringLiteral("%1").arg(static_cast<uchar>(byte), 2, 16, QLatin1Char('0')).toUpper();
}

// A step's bytes as "01 0A", "01" for a half step, "-" when the image has none there.
QString StepValue(const QByteArray& image, qsizetype step) {
  const qsizetype at = 2 * step;
  if (at >= image.size())
    return QStringLiteral("-");
  if (at + 1 == image.size())
    return Hex(image[at]);
  return Hex(image[at]) + QLatin1Char(' ') + Hex(image[at + 1]);
}

}  // namespace

StepDiff DiffSteps(const QByteArray& first, const QByteArray& second, const QString& firstName,
                   const QString& secondName) {
  StepDiff diff;
  const qsizetype steps = (std::max(first.size(), second.size()) + 1) / 2;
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
  if (diff.differing > 0)
    diff.text.prepend(QStringLiteral("# PC  ") + firstName.leftJustified(width) + secondName +
                      QLatin1Char('\n'));
  return diff;
}

}  // namespace cli
