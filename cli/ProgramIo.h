#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "program/ProgramFormats.h"

namespace cli {

// The names messages give the standard streams.
inline const QString kStdinName = QStringLiteral("<stdin>");
inline const QString kStdoutName = QStringLiteral("<stdout>");

// The image in file (standard input for "-") read in format. Standard input is read to its end
// but at most kMaxProgramTextBytes of it. Raises program::EInOutError when the file cannot be
// read, program::EFormatError when it is malformed or the image too long.
QByteArray ReadProgram(const QString& file, program::ProgramFormat format);

}  // namespace cli
