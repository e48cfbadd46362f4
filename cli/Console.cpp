/*
 * Sends the process's standard output and error through fileio and asks fileio whether each is a
 * terminal.
 */
#include "cli/Console.h"

#include "cli/Terminal.h"
#include "fileio/FileIo.h"

namespace cli {

int StandardConsole::Out(const QByteArray& bytes) {
  return fileio::WriteStandard(fileio::StandardStream::Output, bytes);
}

void StandardConsole::Err(const QByteArray& bytes) {
  fileio::WriteStandard(fileio::StandardStream::Error, bytes);
}

bool StandardConsole::OutIsTerminal() const {
  return fileio::IsTerminal(fileio::StandardStream::Output);
}

bool StandardConsole::ErrIsTerminal() const {
  // TakeControlSequences is consulted only when standard error is a terminal.
  return fileio::IsTerminal(fileio::StandardStream::Error) && TakeControlSequences();
}

}  // namespace cli
