// pexilo-sim: a Pexilo device on a serial line, for trying and testing the program without
// hardware. See --help.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "tools/Replay.h"
#include "tools/SimImage.h"
#include "tools/SimOptions.h"
#include "tools/SimPort.h"
#include "tools/Simulator.h"
#include "tools/Transcript.h"

using namespace sim;

int main(int argc, char** argv) {
  // Taken before parsing and handed to the transcript, so its times count from the program's
  // start.
  const auto start = Clock::now();
  SimOptions options;
  std::vector<std::uint8_t> image;
  std::optional<ReplayScript> replay;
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
    CheckPortOptions(options);
    // With no program file named, the simulator runs the built-in image.
    image = options.programFile.empty() ? BuiltInImage() : LoadProgramFile(options.programFile);
    if (!options.replayFile.empty())
      replay = LoadReplay(options.replayFile, options.replayPort);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pexilo-sim: %s\nTry 'pexilo-sim --help'.\n", e.what());
    return 2;
  }

  // The fclose deleter closes the log on every return below; it is not called while the pointer
  // stays null.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, &std::fclose);
  if (!options.logFile.empty()) {
    // Binary: the same lines, ended by LF alone, on every system.
    logFile.reset(std::fopen(options.logFile.c_str(), "wb"));
    if (!logFile) {
      std::fprintf(stderr, "pexilo-sim: cannot write the log '%s': %s\n", options.logFile.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  // Without a log file, the transcript goes to stderr.
  Transcript transcript(logFile ? logFile.get() : stderr, start);

  try {
    Simulator simulator(options, std::move(image), transcript, std::move(replay));
    std::printf("%s\n", simulator.PortPath().c_str());
    // stdout may be buffered when piped, so the port path is flushed out before Run starts.
    std::fflush(stdout);
    simulator.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pexilo-sim: %s\n", e.what());
    // The failure is recorded in the transcript as well as on stderr.
    transcript.Info(std::string("failed: ") + e.what());
    return 1;
  }
  return 0;
}
