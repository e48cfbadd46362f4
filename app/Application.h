#pragma once

namespace app {

// The command line handed to the window toolkit when the application object is made. It must
// outlive that object: the toolkit keeps a reference to the count.
class ToolkitCommandLine {
 public:
  ToolkitCommandLine(int argc, char** argv);
  int& Argc() { return argc_; }
  char** Argv() { return argv_; }

 private:
  int argc_;
  char** argv_;
};

// Start-up, message loop and shut-down; returns the process's exit code.
int RunApplication(int argc, char** argv);

}  // namespace app
