// The Linux side of the terminal: every terminal takes the control sequences, and the shell's
// COLUMNS says how wide it is where it is passed on.
#include <QtGlobal>

#include "cli/Terminal.h"

namespace cli {

int TerminalColumns() {
  // Without COLUMNS, the narrowest usual terminal.
  bool ok = false;
  const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
  return ok && columns > 10 ? columns : 80;
}

bool TakeControlSequences() {
  return true;
}

}  // namespace cli
