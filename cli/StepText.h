#pragma once

#include <QByteArray>
#include <QString>

// How two programs differ, step by step; the program itself as text is
// program::FormatProgramText.
namespace cli {

struct StepDiff {
  QString text;  // the header and one line per differing step; empty when none differ
  int differing = 0;
};

// A step's bytes as "01 0A", "01" for a half step, "-" when the image has none there.
QString StepValue(const QByteArray& image, qsizetype step);

// How many steps the two images differ in; a step one of them lacks differs.
int DifferingSteps(const QByteArray& first, const QByteArray& second);

// The steps in which the two images differ, with both values ("01 0A", "01" for a half step,
// "-" for a step one image lacks):
//
//   # PC  a.pxo  b.pxo
//   2     FF 00  FE 00
StepDiff DiffSteps(const QByteArray& first, const QByteArray& second, const QString& firstName,
                   const QString& secondName);

}  // namespace cli
