#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tools/LineFormat.h"
#include "tools/SimOptions.h"
#include "tools/SimProtocol.h"
#include "tools/Transcript.h"

namespace sim {

// The simulated device on the master side of a pseudo-terminal. Single-threaded: everything
// happens in Run(), which blocks in ppoll until a byte, a due reply chunk, a timer or a
// signal needs it.
class Simulator {
 public:
  // Opens the pseudo-terminal and makes the link; throws std::runtime_error on failure.
  Simulator(SimOptions options, std::vector<std::uint8_t> image, Transcript& transcript);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The path the program opens.
  const std::string& PortPath() const { return portPath_; }

  // Serves the line until SIGINT or SIGTERM shows up on signalFd (a signalfd that also carries
  // SIGUSR1, which hangs the line up). A signalFd of -1 means no signals.
  void Run(int signalFd);

 private:
  enum class Mode { Commands, AwaitImage, Image };
  struct Reply {
    std::vector<std::uint8_t> bytes;
    Clock::time_point startAt;
  };
  struct Chunk {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
  };

  void MakeLink();
  void RemoveLink();
  void OnInput(Clock::time_point now);
  void OnCommand(std::uint8_t command, Clock::time_point now);
  void OnTimers(Clock::time_point now);
  void QueueReply(std::vector<std::uint8_t> bytes, Clock::time_point now);
  void StartNextReply(Clock::time_point now);
  void SendDueChunks(Clock::time_point now);
  void StoreImage(Clock::time_point now);
  void HangUp(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const;

  SimOptions options_;
  std::vector<std::uint8_t> image_;
  Transcript& log_;
  Clock::time_point started_;
  int master_ = -1;
  int slaveKeep_ = -1;
  std::string portPath_;
  bool linked_ = false;

  Mode mode_ = Mode::Commands;
  std::vector<std::uint8_t> incoming_;
  Clock::time_point imageDeadline_;

  std::deque<Reply> replies_;
  std::deque<Chunk> chunks_;
  bool waitingToWrite_ = false;  // the pty's buffer was full: wait for POLLOUT
  std::optional<Clock::time_point> hangupAt_;
};

}  // namespace sim
