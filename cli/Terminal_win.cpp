// The Windows side of the terminal: the console tells the width of its window, and takes the
// control sequences once asked to (Windows 10 and later).
#include <windows.h>

#include "cli/Terminal.h"

namespace cli {

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 10)
      return columns;
  }
  return 80;
}

bool TakeControlSequences() {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(error, &mode))
    return false;
  return ::SetConsoleMode(error,
                          mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace cli
