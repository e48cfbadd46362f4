#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tools/LineFormat.h"
#include "tools/SimOptions.h"
#include "tools/Transcript.h"

// What the simulator needs of the system: the device's end of the line, and the requests from
// outside to stop or to hang up. Each platform supplies this header in a unit of its own
// (Simulator_linux.cpp, Simulator_win.cpp), chosen by tools/CMakeLists.txt; the device itself
// (Simulator.cpp) is the same everywhere.
namespace sim {

// Throws UsageError for options the platform cannot serve: on Linux --link beside --port, on
// Windows --link, or no --port.
void CheckPortOptions(const SimOptions& options);

// The device's end of the line: a fresh pseudo-terminal (Linux without --port) or an existing
// port named by --port, the other half of a null-modem pair. Never blocks but in Wait.
class SimPort {
 public:
  // What ended a Wait; several may come at once.
  struct Wake {
    bool input = false;     // Read has bytes, or the line's failure, to give
    bool writable = false;  // Write has room again
    bool hangUp = false;    // asked from outside to hang the line up (SIGUSR1 on Linux)
    std::string stop;       // asked from outside to stop: the request's name; empty when not
  };
  // What one Read or Write did: the bytes it moved, or why the line failed.
  struct Io {
    std::size_t bytes = 0;
    std::string failure;  // the system's words; empty while the line works
  };

  // Takes the requests to stop (SIGINT and SIGTERM, Ctrl+C on Windows) and to hang up from now
  // on, for the whole run; opens nothing yet. Throws std::runtime_error.
  explicit SimPort(const SimOptions& options);
  ~SimPort();
  SimPort(const SimPort&) = delete;
  SimPort& operator=(const SimPort&) = delete;

  // Opens the line, the port set to --line's format or 9600,8N1 where the device sets it (an
  // existing port), and on Linux makes --link point to it. Throws std::runtime_error.
  void Open();
  // Lets the line go: the program's side sees a hang-up where the line can carry one (a
  // pseudo-terminal does; a null-modem pair only when it passes the closing on).
  void Close();
  bool IsOpen() const;
  // What the program opens: the pseudo-terminal's path, or the port's name.
  const std::string& Name() const;

  // The line's format as the port shows it now (for a pseudo-terminal: as the program has set
  // it); nullopt when it cannot be read.
  std::optional<LineFormat> Format() const;
  // What the port cannot show of --line, to be noted once; empty when it shows all of it.
  std::string Unseen() const;

  // Takes what has arrived, without waiting: no bytes and no failure when nothing has.
  Io Read(std::span<std::uint8_t> buffer);
  // Hands bytes to the line without waiting; takes none when it has no room (a Wait asked for
  // it reports when it has).
  Io Write(std::span<const std::uint8_t> bytes);
  // Sleeps until bytes arrive, room comes back (when wantWritable), a request comes from
  // outside, or deadline passes; with no deadline it may sleep for good.
  Wake Wait(std::optional<Clock::time_point> deadline, bool wantWritable);

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace sim
