// pexilo-sim: a Pexilo device on a pseudo-terminal, for trying and testing the program
// without hardware. See --help.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "tools/SimImage.h"
#include "tools/SimOptions.h"
#include "tools/Simulator.h"
#include "tools/Transcript.h"

using namespace sim;

int main(int argc, char** argv) {
  const auto start = Clock::now();
  SimOptions options;
  std::vector<std::uint8_t> image;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    }
    if (options.programVersion) {
      std::printf("pexilo-sim %s\n", PEXILO_VERSION);
      return 0;
    }
    image = options.programFile.empty() ? BuiltInImage() : LoadProgramFile(options.programFile);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pexilo-sim: %s\nTry 'pexilo-sim --help'.\n", e.what());
    return 2;
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, &std::fclose);
  if (!options.logFile.empty()) {
    logFile.reset(std::fopen(options.logFile.c_str(), "w"));
    if (!logFile) {
      std::fprintf(stderr, "pexilo-sim: cannot write the log '%s': %s\n", options.logFile.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  Transcript transcript(logFile ? logFile.get() : stderr, start);

  // Signals arrive through a descriptor that the main loop polls, so nothing is done inside a
  // handler and no flag has to be shared with one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::fprintf(stderr, "pexilo-sim: cannot watch signals: %s\n", std::strerror(errno));
    return 1;
  }
  // Whoever started us may stop reading our standard output.
  signal(SIGPIPE, SIG_IGN);

  try {
    Simulator simulator(options, std::move(image), transcript);
    std::printf("%s\n", simulator.PortPath().c_str());
    std::fflush(stdout);
    simulator.Run(signalFd);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pexilo-sim: %s\n", e.what());
    transcript.Info(std::string("failed: ") + e.what());
    return 1;
  }
  ::close(signalFd);
  return 0;
}
