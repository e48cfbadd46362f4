#pragma once

// What the console's handler does for Ctrl+C, Ctrl+Break and the console's close: counts a
// request and sets the stop handle's event, from any thread. For a test where Windows (or Wine)
// cannot be made to send the process a console event.
namespace cli {

void RequestStop();

}  // namespace cli
