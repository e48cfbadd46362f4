#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "program/ProgramFormats.h"

namespace cli {

class StopRequests;

// The names messages give the standard streams.
inline const QString kStdinName = QStringLiteral("<stdin>");
inline const QString kStdoutName = QStringLiteral("<stdout>");

// Raised by ReadProgram when a stop signal came while it waited for standard input.
struct InputInterrupted {};

// The image in file (standard input for "-") read in format. Standard input is read to its end
// but at most kMaxProgramTextBytes of it; while it waits for more, a request of stops (when
// given) ends the wait with InputInterrupted. Raises program::EInOutError when the file cannot
// be read, program::EFormatError when it is malformed or the image too long.
QByteArray ReadProgram(const QString& file, program::ProgramFormat format,
                       const StopRequests* stops);

}  // namespace cli
