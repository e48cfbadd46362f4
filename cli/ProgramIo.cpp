#include "cli/ProgramIo.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cli/Options.h"
#include "fileio/FileIo.h"
#include "program/ProgramFile.h"
#include "program/ProgramImage.h"

namespace cli {

namespace {

// Standard input to its end, as fileio::ReadAtMost reads a file. The stop signals are held back
// until the event loop runs, so a plain read() from a pipe or a terminal that sends nothing
// could only be ended by SIGKILL: each read waits in poll() beside the signals' descriptor.
fileio::ReadResult ReadStandardInput(qsizetype limit, int signalFd) {
  fileio::ReadResult result;
  char chunk[65536];
  for (;;) {
    // A descriptor of -1 is left out by poll().
    pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      result.error = errno;
      return result;
    }
    if ((watched[1].revents & POLLIN) != 0)
      throw InputInterrupted{};
    // Once the limit is reached, one more byte tells whether the input went on.
    const qsizetype left = limit - result.bytes.size();
    const size_t want = left > 0 ? static_cast<size_t>(std::min<qsizetype>(left, sizeof chunk)) : 1;
    const ssize_t got = ::read(STDIN_FILENO, chunk, want);
    if (got < 0) {
      // EAGAIN: an input left non-blocking by whoever shares it.
      if (errno == EINTR || errno == EAGAIN)
        continue;
      result.error = errno;
      return result;
    }
    if (got == 0)
      return result;
    if (left <= 0) {
      result.more = true;
      return result;
    }
    result.bytes.append(chunk, static_cast<qsizetype>(got));
  }
}

}  // namespace

QByteArray ReadProgram(const QString& file, program::ProgramFormat format, int signalFd) {
  if (!IsStandardStream(file))
    return program::LoadProgramAs(file, format);

  const fileio::ReadResult read = ReadStandardInput(program::kMaxProgramTextBytes, signalFd);
  if (read.error != 0)
    throw program::EInOutError(read.error, kStdinName);
  if (read.more) {
    const QString found =
        QStringLiteral("found more than %1 bytes, ").arg(program::kMaxProgramTextBytes);
    throw program::EFormatError(
        kStdinName, 0, 0,
        format == program::ProgramFormat::Pxo
            ? program::ImageTooLongText() + QStringLiteral(": ") + found +
                  QStringLiteral("expected at most %1 bytes").arg(program::kMaxImageBytes)
            : found + QStringLiteral("expected a program text of at most 1 MiB"));
  }
  return program::DecodeProgram(read.bytes, format, kStdinName);
}

}  // namespace cli
