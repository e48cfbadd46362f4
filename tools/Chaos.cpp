/*
 * Picks, reproducibly from a seed, how a simulated device misbehaves on each command, and names
 * the choices and commands for a transcript. Choose always makes two draws first: one deciding
 * whether to misbehave, one picking the kind. After that, each kind draws its own parameters. The
 * kinds on offer depend on the command, and parameters are scaled to the program's wait and the
 * well-behaved reply length.
 */
#include "tools/Chaos.h"

#include <algorithm>
#include <iterator>

#include "tools/SimProtocol.h"

namespace sim {

std::string ChaosChoice::Describe() const {
  switch (kind) {
    case Misbehaviour::None:
      return "none";
    case Misbehaviour::LateReply:
      return "late-reply " + std::to_string(delayMs);
    case Misbehaviour::NoReply:
      return "no-reply";
    case Misbehaviour::Bursts:
      return "bursts " + std::to_string(bursts) + " " + std::to_string(gapMs);
    case Misbehaviour::Short:
      return "short " + std::to_string(length);
    case Misbehaviour::Long:
      return "long " + std::to_string(length);
    case Misbehaviour::Noise:
      return "noise " + std::to_string(extra.size());
    case Misbehaviour::HangUp:
      return "hangup " + std::to_string(length);
    case Misbehaviour::SlowPacing:
      return "slow-pacing " + std::to_string(paceFactor);
    case Misbehaviour::PartialWrite:
      return "partial-write " + std::to_string(length);
  }
  // Reached only for a kind outside the listed enumerators.
  return "none";
}

std::string CommandName(int command) {
  switch (command) {
    case kCommandConnect:
      return "Connect";
    case kCommandRead:
      return "Read";
    case kCommandWrite:
      return "Write";
    case kCommandDisconnect:
      return "Disconnect";
    default:
      // Any byte other than the four known commands.
      return "Other";
  }
}

Chaos::Chaos(std::uint64_t seed, int percent) : rng_(seed), percent_(percent) {}

std::uint64_t Chaos::Below(std::uint64_t n) {
  // Below(0) returns 0 without consuming a draw. Otherwise the value is the 64-bit draw modulo n.
  return n == 0 ? 0 : rng_() % n;
}

std::vector<std::uint8_t> Chaos::RandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // Each byte is the low eight bits of one 64-bit draw, so count bytes use count draws.
  std::generate(bytes.begin(), bytes.end(), [this] { return static_cast<std::uint8_t>(rng_()); });
  return bytes;
}

ChaosChoice Chaos::Choose(int command, std::size_t replyLength) {
  using M = Misbehaviour;
  static constexpr M kWithReply[] = {M::LateReply, M::NoReply, M::Bursts, M::Short,
                                     M::Long,      M::Noise,   M::HangUp, M::SlowPacing};
  static constexpr M kWrite[] = {M::Noise, M::HangUp, M::PartialWrite};
  static constexpr M kDisconnect[] = {M::Noise, M::HangUp};

  ChaosChoice choice;
  // With percent_ 20, draws 0 to 19 of 0 to 99 misbehave. Values of 100 or more make every command
  // misbehave; 0 or less makes none.
  const bool misbehave = static_cast<int>(Below(100)) < percent_;
  // Drawn even when not misbehaving, so the generator advances by the same two draws on every
  // call.
  const std::uint64_t pick = rng_();
  if (!misbehave)
    return choice;
  switch (command) {
    case kCommandConnect:
    case kCommandRead:
      choice.kind = kWithReply[pick % std::size(kWithReply)];
      break;
    case kCommandWrite:
      choice.kind = kWrite[pick % std::size(kWrite)];
      break;
    case kCommandDisconnect:
      choice.kind = kDisconnect[pick % std::size(kDisconnect)];
      break;
    default:
      // Unknown commands never misbehave and draw no parameters.
      return choice;
  }

  // Write and Disconnect also get the read wait, but only Connect and Read can be given LateReply.
  const int waitMs = command == kCommandConnect ? kProgramConnectWaitMs : kProgramReadWaitMs;
  switch (choice.kind) {
    case M::None:
    case M::NoReply:
      break;
    case M::LateReply:
      // Delay lies from waitMs + kLateMarginMinMs to waitMs + kLateMarginMaxMs inclusive, hence
      // the + 1.
      choice.delayMs = waitMs + kLateMarginMinMs +
                       static_cast<int>(Below(kLateMarginMaxMs - kLateMarginMinMs + 1));
      break;
    case M::Bursts:
      // Two or three bursts, with gaps from 50 to 200 ms.
      choice.bursts = 2 + static_cast<int>(Below(2));
      choice.gapMs = 50 + static_cast<int>(Below(151));
      break;
    case M::Short:
      // An empty reply stays empty rather than wrapping below zero.
      choice.length = replyLength == 0 ? 0 : replyLength - 1;
      break;
    case M::Long:
      choice.length = replyLength + 1;
      choice.extra = RandomBytes(1);
      break;
    case M::Noise:
      choice.extra = RandomBytes(1 + Below(8));
      break;
    case M::HangUp: {
      // Somewhere inside the reply: at least one byte goes out and at least one does not. One
      // draw whatever the length, so that lengths change values but never the sequence.
      const std::uint64_t at = Below(std::max<std::size_t>(replyLength, 2) - 1);
      // For a 200-byte reply, Below(199) gives 0 to 198, so 1 to 199 bytes go out. Replies of 0 or
      // 1 bytes still draw Below(1) but hang up at 0.
      choice.length = replyLength < 2 ? 0 : 1 + at;
      break;
    }
    case M::SlowPacing:
      // Each byte takes two or three line byte times.
      choice.paceFactor = 2 + static_cast<int>(Below(2));
      break;
    case M::PartialWrite:
      // Keeps from 0 to kMaxImageBytes - 1 bytes of the written image.
      choice.length = Below(kMaxImageBytes);
      break;
  }
  return choice;
}

}  // namespace sim
