// The Linux side of the terminal: every terminal takes the control sequences, and the terminal
// itself says how wide it is now; the shell's COLUMNS, fixed when pexilo started, only where it
// cannot be asked.
#include <sys/ioctl.h>
#include <unistd.h>

#include <QtGlobal>

#include "cli/Terminal.h"

namespace cli {

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  // Without COLUMNS, the narrowest usual terminal.
  bool ok = false;
  const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
  return ok && columns > 0 ? columns : 80;
}

bool TakeControlSequences() {
  return true;
}

}  // namespace cli
