#include "cli/ProgramIo.h"

#include "cli/Options.h"
#include "cli/StopRequests.h"
#include "fileio/FileIo.h"
#include "program/ProgramFile.h"
#include "program/ProgramImage.h"

namespace cli {

QByteArray ReadProgram(const QString& file, program::ProgramFormat format,
                       const StopRequests* stops) {
  if (!IsStandardStream(file))
    return program::LoadProgramAs(file, format);

  // The stop requests are held back until the event loop runs, so a plain read from a pipe or
  // a terminal that sends nothing could only be ended by SIGKILL: the read also watches them.
  const fileio::ReadResult read = fileio::ReadStandardInput(
      program::kMaxProgramTextBytes, stops ? stops->Handle() : fileio::StopHandle());
  if (read.stopped)
    throw InputInterrupted{};
  if (read.error != 0)
    throw program::EInOutError(read.error, kStdinName);
  if (read.more) {
    const QString found =
        QStringLiteral("found more than %1 bytes, ").arg(program::kMaxProgramTextBytes);
    if (format == program::ProgramFormat::Pxo) {
      throw program::EFormatError(
          kStdinName, 0, 0,
          found + QStringLiteral("expected at most %1 bytes").arg(program::kMaxImageBytes),
          program::EFormatError::Kind::ImageTooLong);
    }
    throw program::EFormatError(kStdinName, 0, 0,
                                found + QStringLiteral("expected a program text of at most 1 MiB"));
  }
  return program::DecodeProgram(read.bytes, format, kStdinName);
}

}  // namespace cli
