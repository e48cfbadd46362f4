#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/Chaos.h"
#include "tools/LineFormat.h"
#include "tools/Replay.h"
#include "tools/SimOptions.h"
#include "tools/SimPort.h"
#include "tools/SimProtocol.h"
#include "tools/Transcript.h"

namespace sim {

// The simulated device on its end of the line (SimPort). Single-threaded: everything happens in
// Run(), which sleeps in the port's Wait until a byte, a due reply chunk, a timer or a request
// from outside needs it.
class Simulator {
 public:
  // Opens the port; throws std::runtime_error on failure. With a replay the device answers as
  // the script says, not as itself.
  Simulator(SimOptions options, std::vector<std::uint8_t> image, Transcript& transcript,
            std::optional<ReplayScript> replay = std::nullopt);
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The port the program opens.
  const std::string& PortPath() const { return port_.Name(); }

  // Serves the line until a request to stop comes (SIGINT, SIGTERM, Ctrl+C); a request to hang
  // up (SIGUSR1) hangs the line up.
  void Run();

 private:
  enum class Mode { Commands, AwaitImage, Image };
  struct Reply {
    std::vector<std::uint8_t> bytes;
    Clock::time_point startAt;
    int bursts = 1;
    int burstGapMs = 0;
    int paceFactor = 1;
    bool hangUpAfter = false;
  };
  struct Chunk {
    Clock::time_point due;
    std::vector<std::uint8_t> bytes;
    bool lastOfReply = false;
    bool hangUpAfter = false;    // lastOfReply only
    std::size_t replyBytes = 0;  // lastOfReply only
    // With --line-speed, the chunk's time on the line: it goes out no sooner than this after
    // the chunk before it, even when the device was late.
    std::chrono::nanoseconds lineTime{0};
  };
  // A byte taken from the port that is still on its way over the --line-speed line.
  struct LineByte {
    std::uint8_t byte;
    Clock::time_point due;  // its last bit has come off the line then
  };

  void OpenPort();
  // Takes what the port has: to the device at once, or onto the --line-speed line.
  void OnInput(Clock::time_point now);
  // Hands the device the bytes that have come off the --line-speed line by now.
  void TakeFromLine(Clock::time_point now);
  // Bytes that reach the device together, as they do.
  void OnArrival(std::span<const std::uint8_t> bytes, Clock::time_point now);
  // The --line-speed line: its speed with the frame of the port's format (8N1 when unknown).
  LineFormat SlowLine() const;
  void OnCommand(std::uint8_t command, Clock::time_point now);
  void OnReplayed(std::uint8_t byte, Clock::time_point now);
  // Queues a matched TX line's replies, and its hang-up, from when its first byte came.
  void PlayStep(const ReplayStep& step, Clock::time_point now);
  void OnTimers(Clock::time_point now);
  // Draws the command's misbehaviour under --chaos and records it; None without it.
  ChaosChoice ChooseChaos(std::uint8_t command, std::size_t replyLength, Clock::time_point now);
  void QueueReply(std::vector<std::uint8_t> bytes, Clock::time_point now,
                  const ChaosChoice& chaos = {});
  // Noise and hang-up for a command that has no reply; the partial image for Write.
  void MisbehaveWithoutReply(const ChaosChoice& chaos, Clock::time_point now);
  void ReplyDone(std::size_t bytes, bool hangUpAfter, Clock::time_point now);
  void StartNextReply(Clock::time_point now);
  void SendDueChunks(Clock::time_point now);
  void StoreImage(Clock::time_point now);
  void HangUp(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const;

  SimOptions options_;
  std::vector<std::uint8_t> image_;
  Transcript& log_;
  Clock::time_point started_;
  SimPort port_;

  std::deque<LineByte> onLine_;      // what the serial server's queue and the line hold
  Clock::time_point lineFreeAt_;     // the last byte on the line arrives then
  Clock::time_point lastArrival_;    // bytes last came off the line then
  Clock::time_point lastChunkSent_;  // the last reply chunk went out then

  Mode mode_ = Mode::Commands;
  std::vector<std::uint8_t> incoming_;
  Clock::time_point imageDeadline_;

  std::deque<Reply> replies_;
  std::deque<Chunk> chunks_;
  bool waitingToWrite_ = false;  // the port had no room: wait until it has
  std::optional<Clock::time_point> hangupAt_;

  std::optional<Chaos> chaos_;
  int commandCount_ = 0;
  std::optional<Clock::time_point> chaosHangupAt_;
  std::size_t imageKeep_ = kMaxImageBytes;  // image bytes the device keeps (partial-write)
  std::size_t imageTaken_ = 0;              // image bytes received, kept or not

  std::optional<ReplayScript> replay_;
  std::optional<ReplayCursor> cursor_;
  Clock::time_point stepStart_;  // the current TX line's first byte came then
  bool replayStopped_ = false;   // the program left the log: nothing is answered any more
  std::optional<Clock::time_point> replayHangupAt_;
};

}  // namespace sim
