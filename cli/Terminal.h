#pragma once

// What the live status lines need of the terminal that standard error shows in. Each platform
// supplies this header in a unit of its own (Terminal_linux.cpp, Terminal_win.cpp), chosen by
// cli/CMakeLists.txt.
namespace cli {

// Its width in columns, asked of the terminal on every call so that a resized window counts at
// the next redraw: a line wider than that would wrap and throw off the rewriting in place.
int TerminalColumns();

// Readies it for the lines' control sequences (cursor up, clear to the end of the screen);
// false where it cannot take them, and the lines are then written one per event.
bool TakeControlSequences();

}  // namespace cli
