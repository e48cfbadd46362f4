#pragma once

#include <QByteArray>
#include <QString>

namespace cli {

// A program as text, one step per line; later read back, so the format is fixed:
//
//   # Pexilo program: 3 steps, 6 bytes
//   # PC  Code  Adr
//   0     01    0A
//   1     02    14
//   2     FF    00
//
// The PC in decimal, Code and Adr as two upper-case hex digits, each column padded with blanks
// to six characters (the last one not padded). An image of odd length ends with a line holding
// the PC and the Code only. Every line ends with "\n".
QString StepTableText(const QByteArray& image);

struct StepDiff {
  QString text;  // the header and one line per differing step; empty when none differ
  int differing = 0;
};

// The steps in which the two images differ, with both values ("01 0A", "01" for a half step,
// "-" for a step one image lacks):
//
//   # PC  a.pxo  b.pxo
//   2     FF 00  FE 00
StepDiff DiffSteps(const QByteArray& first, const QByteArray& second, const QString& firstName,
                   const QString& secondName);

}  // namespace cli
