#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sim {

// What the device does wrong with one command. None is a well-behaved command.
enum class Misbehaviour {
  None,
  LateReply,     // the reply starts only after the program's wait has ended
  NoReply,       // no reply at all
  Bursts,        // the reply in bursts with gaps, all inside the program's wait
  Short,         // the reply one byte short
  Long,          // the reply one byte long
  Noise,         // random bytes before the reply (after the command when it has no reply)
  HangUp,        // the line hangs up in the middle of the reply (at the command when none)
  SlowPacing,    // the reply paced slower than the line, still inside the wait at 9600 bit/s
  PartialWrite,  // the device keeps only the first bytes of a written image
};

// One command's misbehaviour and its parameters; Describe() gives them as the transcript
// names them.
struct ChaosChoice {
  Misbehaviour kind = Misbehaviour::None;
  int delayMs = 0;                  // LateReply: from the command to the reply's start
  int bursts = 1;                   // Bursts
  int gapMs = 0;                    // Bursts
  std::size_t length = 0;           // Short, Long: reply bytes sent; HangUp: bytes before it;
                                    // PartialWrite: image bytes kept at most
  int paceFactor = 1;               // SlowPacing: each byte takes this many line byte times
  std::vector<std::uint8_t> extra;  // Noise: the noise bytes; Long: the added byte

  // "none", "late-reply 1700", "no-reply", "bursts 3 120", "short 199", "long 201",
  // "noise 3", "hangup 57", "slow-pacing 3", "partial-write 120".
  std::string Describe() const;
};

// The command's name in the transcript: Connect, Read, Write, Disconnect.
std::string CommandName(int command);

// Picks a misbehaviour for a share of the commands, reproducibly: the same seed and the same
// sequence of commands give the same choices (reply lengths change parameters, not which
// misbehaviour comes when). Its numbers come
// from std::mt19937_64 alone, reduced by modulo, because the standard distributions may differ
// between library versions.
class Chaos {
 public:
  Chaos(std::uint64_t seed, int percent);

  // command: the command byte; replyLength: the bytes a well-behaved reply would have (0 for
  // Write and Disconnect).
  ChaosChoice Choose(int command, std::size_t replyLength);

 private:
  // A number from 0 to n - 1.
  std::uint64_t Below(std::uint64_t n);
  std::vector<std::uint8_t> RandomBytes(std::size_t count);

  std::mt19937_64 rng_;
  int percent_;
};

}  // namespace sim
