#pragma once

namespace app {

// The command line handed to the window toolkit: the program's name alone. The program reads
// no arguments and ignores any given; left in, the toolkit would act on its own options
// (-reverse, -qwindowtitle, -platform, ...). The environment still reaches the toolkit. The
// object must outlive the application object, which keeps a reference to the count.
class ToolkitCommandLine {
 public:
  ToolkitCommandLine(int argc, char** argv);
  int& Argc() { return argc_; }
  char** Argv() { return argv_; }

 private:
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
};

// Start-up, message loop and shut-down; returns the process's exit code.
int RunApplication(int argc, char** argv);

}  // namespace app
