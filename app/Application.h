#pragma once

namespace app {

// Start-up, message loop and shut-down; returns the process's exit code.
int RunApplication(int argc, char** argv);

}  // namespace app
