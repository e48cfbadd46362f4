/*
 * The simulated device's event loop and its handling of bytes. Run repeatedly moves bytes off the
 * --line-speed line, fires due timers and writes due reply chunks, then sleeps in the port's Wait
 * until NextDeadline. Arriving bytes go through OnArrival to the replay cursor, the command
 * handler, or the image collector, which stays in AwaitImage or Image mode until 200 bytes or a
 * quiet gap end the image. Replies wait as Reply entries in replies_, are cut into timed Chunk
 * pieces by StartNextReply once the chunk queue is empty, and are written by SendDueChunks. HangUp
 * clears the line, queue and image state together, and under chaos reopens the port.
 */
#include "tools/Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sim {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A paced reply is written in pieces that each take at least this long on the line, and bytes
// come off a --line-speed line no more often, so slow lines see a steady trickle and fast ones
// are not woken for every byte.
constexpr nanoseconds kMinChunkTime = milliseconds(4);

// Formats a byte as "0x" and two uppercase hex digits, e.g. 10 gives "0x0A"; eight chars hold the
// four characters and the terminator.
std::string Hex(std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

// Reads errno when called, so it belongs right after the failing operation.
std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void WriteFileReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // Written beside and renamed, so that a reader never sees half an image.
  const std::string temp = path + ".part";
  {
    // The stream is closed at the end of this block, before the rename below.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A file that failed to open fails the write too, so this one check covers both.
    if (!out)
      throw SystemError("cannot write '" + temp + "'");
  }
  // std::filesystem's rename replaces an existing file on Windows too.
  std::error_code error;
  // The error_code overload does not throw; its failure becomes the runtime_error below.
  std::filesystem::rename(temp, path, error);
  if (error)
    throw std::runtime_error("cannot replace '" + path + "': " + error.message());
}

}  // namespace

// port_ is built from options_ after the move, which works only because options_ is declared
// before port_ in the class.
Simulator::Simulator(SimOptions options, std::vector<std::uint8_t> image, Transcript& transcript,
                     std::optional<ReplayScript> replay)
    : options_(std::move(options)),
      image_(std::move(image)),
      log_(transcript),
      started_(Clock::now()),
      port_(options_),
      replay_(std::move(replay)) {
  // The cursor is built from the member copy of the script, so replay_ must be set first.
  if (replay_)
    cursor_.emplace(*replay_);
  if (options_.chaos)
    chaos_.emplace(options_.chaos->seed, options_.chaos->percent);
  OpenPort();
  // The hang-up timer counts from construction (started_), not from when the port opened.
  if (options_.hangupAfterMs >= 0)
    hangupAt_ = started_ + milliseconds(options_.hangupAfterMs);

  // Noted once at start-up; the port's format is not checked for this again.
  if (const std::string unseen = port_.Unseen(); !unseen.empty())
    log_.Info("note: " + unseen);
  // With a replay the summary describes the script, and the return skips the version and image
  // line, since the device's own answers are not used.
  if (replay_) {
    log_.Info("replay '" + Shown(options_.replayFile) + "', port '" + Shown(replay_->Port()) +
              "': " + std::to_string(replay_->StepCount()) + " TX lines, " +
              std::to_string(replay_->ReplyCount()) + " RX lines, " +
              std::to_string(replay_->HangUpCount()) + " hang-ups" +
              (replay_->LeadingBytes() ? ", " + std::to_string(replay_->LeadingBytes()) +
                                             " RX bytes before the first TX line left out"
                                       : "") +
              (options_.strictLine ? ", line " + options_.strictLine->ToString() : ""));
    return;
  }
  log_.Info("version '" + options_.version + "', image " + std::to_string(image_.size()) +
            " bytes" + (options_.strictLine ? ", line " + options_.strictLine->ToString() : "") +
            (options_.lineSpeed ? ", line speed " + std::to_string(*options_.lineSpeed) : "") +
            (options_.chaos ? ", chaos seed " + std::to_string(options_.chaos->seed) + " at " +
                                  std::to_string(options_.chaos->percent) + "%"
                            : ""));
}

void Simulator::OpenPort() {
  port_.Open();
  log_.Info("port " + port_.Name());
}

void Simulator::Run() {
  for (;;) {
    const auto now = Clock::now();
    // Bytes off the line first, then timers, so a hang-up due now clears the queues before
    // SendDueChunks can write more of them.
    TakeFromLine(now);
    OnTimers(now);
    SendDueChunks(now);

    // Writability is asked for only while a write was refused; otherwise a ready port would wake
    // the loop at once.
    const SimPort::Wake wake = port_.Wait(NextDeadline(), waitingToWrite_);
    if (!wake.stop.empty()) {
      log_.Info("stopping on " + wake.stop);
      return;
    }
    if (wake.hangUp) {
      // What the old line had to say is gone with it.
      HangUp(Clock::now());
      // The port is closed or fresh now, so the old wake's input flag is not acted on.
      continue;
    }
    // Clearing the flag lets the next pass's SendDueChunks retry the front chunk.
    if (wake.writable)
      waitingToWrite_ = false;
    // The time is taken again because Wait may have slept long.
    if (wake.input)
      OnInput(Clock::now());
  }
}

void Simulator::OnInput(Clock::time_point now) {
  // At most 512 bytes per wake; anything more is left for the next Wait to report.
  std::uint8_t buffer[512];
  const SimPort::Io read = port_.Read(buffer);
  if (!read.failure.empty()) {
    // A line that fails for good is let go rather than read in a spin.
    log_.Info("line failed: " + read.failure, now);
    HangUp(now);
    return;
  }
  if (read.bytes == 0)
    return;
  const std::span<const std::uint8_t> bytes(buffer, read.bytes);
  if (!options_.lineSpeed) {
    OnArrival(bytes, now);
    return;
  }
  // The server in front takes everything at once; its line carries one byte after the other.
  const nanoseconds byteTime(SlowLine().NanosPerByte());
  for (const std::uint8_t b : bytes) {
    // Each byte is due one byteTime after the byte before it, or after now when the line is idle:
    // three bytes onto an idle line are due at now+t, now+2t and now+3t.
    lineFreeAt_ = std::max(lineFreeAt_, now) + byteTime;
    onLine_.push_back({b, lineFreeAt_});
  }
}

void Simulator::TakeFromLine(Clock::time_point now) {
  // An image whose quiet gap ended before a byte came off the line ends first (when the
  // device was late to look), so that the byte is a command as it would have been.
  Clock::time_point until = now;
  if (mode_ != Mode::Commands)
    until = std::min(until, imageDeadline_);
  std::vector<std::uint8_t> arrived;
  while (!onLine_.empty() && onLine_.front().due <= until) {
    arrived.push_back(onLine_.front().byte);
    onLine_.pop_front();
  }
  if (arrived.empty())
    return;
  // NextDeadline groups later bytes against this time.
  lastArrival_ = now;
  OnArrival(arrived, now);
}

LineFormat Simulator::SlowLine() const {
  // The frame comes from the port; only the speed is replaced, and 8N1 stands in when the port
  // cannot be read.
  LineFormat line = port_.Format().value_or(LineFormat{});
  line.speed = *options_.lineSpeed;
  return line;
}

void Simulator::OnArrival(std::span<const std::uint8_t> bytes, Clock::time_point now) {
  log_.Received(bytes, now);

  // A line the device does not expect drops the whole batch, after it has been logged as received.
  if (options_.strictLine) {
    const auto actual = port_.Format();
    if (!actual || !LineAgrees(*options_.strictLine, *actual)) {
      log_.Info("line mismatch: program uses " + (actual ? actual->ToString() : "unknown") +
                    ", device expects " + options_.strictLine->ToString() + ": not understood",
                now);
      return;
    }
  }

  for (std::uint8_t b : bytes) {
    if (replay_) {
      OnReplayed(b, now);
      continue;
    }
    if (mode_ == Mode::Commands) {
      OnCommand(b, now);
      continue;
    }
    // Bytes past what the device keeps still belong to the image: they are not commands.
    ++imageTaken_;
    // imageKeep_ is 200 unless a chaos PartialWrite lowered it; imageTaken_ counts on regardless.
    if (incoming_.size() < imageKeep_)
      incoming_.push_back(b);
    // The first image byte moves AwaitImage to Image, which swaps the 3000 ms first-byte wait for
    // the 300 ms quiet gap.
    mode_ = Mode::Image;
    imageDeadline_ = now + milliseconds(kImageQuietGapMs);
    // At exactly 200 bytes the image ends at once, so the next byte is read as a command.
    if (imageTaken_ == kMaxImageBytes)
      StoreImage(now);
  }
}

void Simulator::OnCommand(std::uint8_t command, Clock::time_point now) {
  switch (command) {
    case kCommandConnect: {
      log_.Info("Connect", now);
      // The version text goes out as is, with no terminator.
      std::vector<std::uint8_t> reply(options_.version.begin(), options_.version.end());
      const ChaosChoice chaos = ChooseChaos(command, reply.size(), now);
      QueueReply(std::move(reply), now, chaos);
      break;
    }
    case kCommandRead: {
      log_.Info("Read", now);
      std::vector<std::uint8_t> reply = image_;
      // Sets the reply to kMaxImageBytes + 1 = 201 bytes, padding with zeros.
      if (options_.oversize)
        reply.resize(kMaxImageBytes + 1, 0x00);
      const ChaosChoice chaos = ChooseChaos(command, reply.size(), now);
      QueueReply(std::move(reply), now, chaos);
      break;
    }
    case kCommandWrite:
      log_.Info("Write: waiting for the image", now);
      mode_ = Mode::AwaitImage;
      incoming_.clear();
      imageTaken_ = 0;
      // Reset before the chaos draw, so a PartialWrite choice can lower it for this image.
      imageKeep_ = kMaxImageBytes;
      imageDeadline_ = now + milliseconds(kImageFirstByteWaitMs);
      MisbehaveWithoutReply(ChooseChaos(command, 0, now), now);
      break;
    // Disconnect changes no state; the device goes on taking commands.
    case kCommandDisconnect:
      log_.Info("Disconnect", now);
      MisbehaveWithoutReply(ChooseChaos(command, 0, now), now);
      break;
    default:
      log_.Info("ignored " + Hex(command), now);
      break;
  }
}

void Simulator::OnReplayed(std::uint8_t byte, Clock::time_point now) {
  // Once stopped, every later byte is dropped for the rest of the run; HangUp does not clear this.
  if (replayStopped_)
    return;
  const ReplayCursor::Taken taken = cursor_->Take(byte);
  switch (taken.match) {
    case ReplayCursor::Match::Expected:
    case ReplayCursor::Match::StepDone:
      // Replies and the hang-up of a step are timed from its first byte, not its last.
      if (taken.firstOfStep)
        stepStart_ = now;
      if (taken.match == ReplayCursor::Match::StepDone)
        PlayStep(replay_->Step(taken.step), now);
      return;
    case ReplayCursor::Match::Unexpected:
      log_.Info("replay: unexpected " + Hex(byte) + " where the log's line " +
                    std::to_string(replay_->Step(taken.step).line) + " has " + Hex(taken.expected) +
                    ": no more replies",
                now);
      break;
    case ReplayCursor::Match::PastTheEnd:
      log_.Info("replay: " + Hex(byte) + " after all the log holds: no more replies", now);
      break;
  }
  // Reached only for Unexpected and PastTheEnd; the matching cases return above.
  replayStopped_ = true;
}

void Simulator::PlayStep(const ReplayStep& step, Clock::time_point now) {
  std::size_t bytes = 0;
  for (const ReplayChunk& reply : step.replies) {
    bytes += reply.bytes.size();
    // The offset counts from the step's first byte, so a reply due in the past goes out at once.
    Chunk chunk{stepStart_ + milliseconds(reply.offsetMs), reply.bytes};
    // In the order they fall due: a late reply to one command may come after the next one's.
    // A chunk that is going out already keeps its place.
    auto from = chunks_.begin();
    // The front chunk may be half written already, so nothing is put before it.
    if (from != chunks_.end() && from->due <= now)
      ++from;
    // upper_bound puts a chunk after those with the same due time: with chunks due at 10, 20 and
    // 40 ms, a new one at 20 goes after the 20.
    const auto at =
        std::upper_bound(from, chunks_.end(), chunk.due,
                         [](Clock::time_point due, const Chunk& c) { return due < c.due; });
    chunks_.insert(at, std::move(chunk));
  }
  // When several steps ask for a hang-up, the earliest one wins.
  if (step.hangUpAfterMs) {
    const auto at = stepStart_ + milliseconds(*step.hangUpAfterMs);
    if (!replayHangupAt_ || at < *replayHangupAt_)
      replayHangupAt_ = at;
  }
  log_.Info("replay: line " + std::to_string(step.line) + " matched, " +
                std::to_string(step.replies.size()) + " RX lines (" + std::to_string(bytes) +
                " bytes) follow" +
                (step.hangUpAfterMs ? ", hang-up at +" + std::to_string(*step.hangUpAfterMs) + " ms"
                                    : ""),
            now);
}

ChaosChoice Simulator::ChooseChaos(std::uint8_t command, std::size_t replyLength,
                                   Clock::time_point now) {
  if (!chaos_)
    return {};
  const ChaosChoice choice = chaos_->Choose(command, replyLength);
  // commandCount_ numbers the chaos draws from 1; commands without chaos are not counted.
  log_.Info("chaos " + std::to_string(++commandCount_) + " " + CommandName(command) + " " +
                choice.Describe(),
            now);
  return choice;
}

// Commands without a reply can only misbehave this way; the other kinds have nothing to act on and
// are left alone.
void Simulator::MisbehaveWithoutReply(const ChaosChoice& chaos, Clock::time_point now) {
  switch (chaos.kind) {
    case Misbehaviour::Noise:
      // Noise goes out as a reply of its own, so silent and delay apply to it too.
      QueueReply(chaos.extra, now);
      break;
    case Misbehaviour::HangUp:
      chaosHangupAt_ = now + milliseconds(kHangUpPauseMs);
      break;
    case Misbehaviour::PartialWrite:
      imageKeep_ = chaos.length;
      break;
    default:
      break;
  }
}

// Called when 200 bytes arrive, or from OnTimers when the first-byte wait or the quiet gap runs
// out.
void Simulator::StoreImage(Clock::time_point now) {
  if (imageTaken_ > incoming_.size())
    log_.Info("partial write: kept " + std::to_string(incoming_.size()) + " of " +
                  std::to_string(imageTaken_) + " bytes",
              now);
  // An image that never began stores an empty image over the old one.
  image_ = incoming_;
  incoming_.clear();
  imageTaken_ = 0;
  imageKeep_ = kMaxImageBytes;
  mode_ = Mode::Commands;
  // The file first, so that whoever waits for the transcript line finds it complete.
  if (!options_.saveFile.empty()) {
    try {
      WriteFileReplacing(options_.saveFile, image_);
    } catch (const std::exception& e) {
      log_.Info(std::string("save failed: ") + e.what(), now);
    }
  }
  log_.Info("image stored " + std::to_string(image_.size()) + " bytes", now);
}

void Simulator::QueueReply(std::vector<std::uint8_t> bytes, Clock::time_point now,
                           const ChaosChoice& chaos) {
  // Silence holds for every reply, chaos noise included.
  if (options_.silent) {
    log_.Info("silent: no answer", now);
    return;
  }
  Reply reply{std::move(bytes), now + milliseconds(options_.delayMs), options_.bursts,
              options_.burstGapMs};
  switch (chaos.kind) {
    case Misbehaviour::None:
    case Misbehaviour::PartialWrite:
      break;
    case Misbehaviour::LateReply:
      // The chaos delay replaces --delay rather than adding to it.
      reply.startAt = now + milliseconds(chaos.delayMs);
      break;
    case Misbehaviour::NoReply:
      // Returns before the push, so nothing is queued and ReplyDone is never logged.
      return;
    case Misbehaviour::Bursts:
      reply.bursts = chaos.bursts;
      reply.burstGapMs = chaos.gapMs;
      break;
    case Misbehaviour::Short:
      // Cuts the reply to the drawn length.
      reply.bytes.resize(chaos.length);
      break;
    case Misbehaviour::Long:
      reply.bytes.insert(reply.bytes.end(), chaos.extra.begin(), chaos.extra.end());
      break;
    case Misbehaviour::Noise:
      reply.bytes.insert(reply.bytes.begin(), chaos.extra.begin(), chaos.extra.end());
      break;
    case Misbehaviour::HangUp:
      // The cut reply goes out first; its last chunk then schedules the hang-up through ReplyDone.
      reply.bytes.resize(chaos.length);
      reply.hangUpAfter = true;
      break;
    case Misbehaviour::SlowPacing:
      reply.paceFactor = chaos.paceFactor;
      break;
  }
  replies_.push_back(std::move(reply));
}

// The hang-up comes kHangUpPauseMs after the last byte, so the program can take those bytes in
// first.
void Simulator::ReplyDone(std::size_t bytes, bool hangUpAfter, Clock::time_point now) {
  log_.Info("reply done " + std::to_string(bytes) + " bytes", now);
  if (hangUpAfter)
    chaosHangupAt_ = now + milliseconds(kHangUpPauseMs);
}

void Simulator::StartNextReply(Clock::time_point now) {
  Reply reply = std::move(replies_.front());
  replies_.pop_front();
  // The line's speed is taken as the program has it now, when the reply goes out, unless the
  // device sits behind a line of its own.
  const auto format = options_.lineSpeed ? SlowLine() : port_.Format();
  // paceFactor stretches the time per byte; an unreadable format gives zero, meaning no pacing.
  const nanoseconds perByte(format ? format->NanosPerByte() * reply.paceFactor : 0);
  log_.Info("reply " + std::to_string(reply.bytes.size()) + " bytes at " +
                (format ? format->ToString() : "unknown line"),
            now);
  // With pacing, a chunk holds as many bytes as fill 4 ms, at least one: 1 ms per byte gives 4, 10
  // ms gives 1. Unpaced, 201 bytes fit, so any reply up to that is one chunk per burst.
  const std::size_t perChunk =
      perByte.count() > 0
          ? std::max<std::size_t>(1, static_cast<std::size_t>(kMinChunkTime / perByte))
          : kMaxImageBytes + 1;

  const std::size_t total = reply.bytes.size();
  const std::size_t bursts = static_cast<std::size_t>(reply.bursts);
  Clock::time_point burstStart = now;
  for (std::size_t b = 0; b < bursts; ++b) {
    // Splits the bytes evenly: 10 bytes in 3 bursts give [0,3), [3,6) and [6,10); with more bursts
    // than bytes some are empty and skipped.
    const std::size_t from = total * b / bursts;
    const std::size_t to = total * (b + 1) / bursts;
    if (from == to)
      continue;
    // This is called only with no chunks queued, so the first burst starts now and each later one
    // a gap after the previous burst's last chunk.
    if (!chunks_.empty())
      burstStart = chunks_.back().due + milliseconds(reply.burstGapMs);
    // Each piece goes out when its last byte would have arrived on a real line.
    for (std::size_t at = from; at < to; at += perChunk) {
      const std::size_t end = std::min(to, at + perChunk);
      // Due times add up within the burst: at 1 ms per byte and 4 bytes per chunk, a 10-byte burst
      // goes out at +4, +8 and +10 ms.
      Chunk chunk{burstStart + perByte * static_cast<long>(end - from),
                  std::vector<std::uint8_t>(reply.bytes.begin() + static_cast<long>(at),
                                            reply.bytes.begin() + static_cast<long>(end))};
      if (options_.lineSpeed)
        chunk.lineTime = perByte * static_cast<long>(end - at);
      chunks_.push_back(std::move(chunk));
    }
  }
  // An empty reply, such as an empty image or a cut to zero, is done at once, and its hang-up
  // still applies.
  if (chunks_.empty()) {
    ReplyDone(0, reply.hangUpAfter, now);
    return;
  }
  // Only the last chunk carries the reply's totals, for ReplyDone when it is written.
  chunks_.back().lastOfReply = true;
  chunks_.back().hangUpAfter = reply.hangUpAfter;
  chunks_.back().replyBytes = total;
}

void Simulator::SendDueChunks(Clock::time_point now) {
  // Nothing is written to a closed port.
  if (!port_.IsOpen())
    return;
  for (;;) {
    // The next reply is cut into chunks only when every chunk of the one before has gone.
    if (chunks_.empty()) {
      if (replies_.empty() || replies_.front().startAt > now)
        return;
      StartNextReply(now);
      continue;
    }
    if (waitingToWrite_)
      return;
    Chunk& chunk = chunks_.front();
    // A line of its own does not catch up: its bytes follow the last ones at its pace.
    if (chunk.lineTime > nanoseconds::zero())
      chunk.due = std::max(chunk.due, lastChunkSent_ + chunk.lineTime);
    if (chunk.due > now)
      return;
    // Write may take only part of the chunk.
    const SimPort::Io written = port_.Write(chunk.bytes);
    if (!written.failure.empty()) {
      log_.Info("write failed: " + written.failure, now);
      HangUp(now);
      return;
    }
    // No room: the flag makes Run ask Wait for writability.
    if (written.bytes == 0) {
      waitingToWrite_ = true;
      return;
    }
    // Logged at the time of writing, not the loop's now.
    const auto sentAt = Clock::now();
    log_.Sent(std::span<const std::uint8_t>(chunk.bytes.data(), written.bytes), sentAt);
    // What the port did not take stays at the front and is tried again on the next pass.
    chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<long>(written.bytes));
    if (chunk.bytes.empty()) {
      lastChunkSent_ = sentAt;
      // Moved out before the pop, which invalidates the reference.
      const Chunk done = std::move(chunk);
      chunks_.pop_front();
      if (done.lastOfReply)
        ReplyDone(done.replyBytes, done.hangUpAfter, Clock::now());
    }
  }
}

void Simulator::OnTimers(Clock::time_point now) {
  // Each timer is cleared before it fires, so it fires once.
  if (hangupAt_ && *hangupAt_ <= now) {
    hangupAt_.reset();
    HangUp(now);
  }
  if (replayHangupAt_ && *replayHangupAt_ <= now) {
    replayHangupAt_.reset();
    // What the log shows before the hang-up goes out first.
    SendDueChunks(now);
    HangUp(now);
  }
  if (chaosHangupAt_ && *chaosHangupAt_ <= now) {
    chaosHangupAt_.reset();
    HangUp(now);
  }
  // In AwaitImage incoming_ is empty, so the image stored is empty; in Image the bytes so far are
  // stored.
  if (mode_ != Mode::Commands && imageDeadline_ <= now) {
    if (mode_ == Mode::AwaitImage)
      log_.Info("Write: no image arrived", now);
    StoreImage(now);
  }
}

// The earliest time the loop must wake; nullopt lets Wait sleep until a byte or a request.
std::optional<Clock::time_point> Simulator::NextDeadline() const {
  std::optional<Clock::time_point> next = hangupAt_;
  auto consider = [&next](Clock::time_point t) {
    if (!next || t < *next)
      next = t;
  };
  if (chaosHangupAt_)
    consider(*chaosHangupAt_);
  if (replayHangupAt_)
    consider(*replayHangupAt_);
  if (mode_ != Mode::Commands)
    consider(imageDeadline_);
  // Bytes close behind one another come off the line together, as a reply's chunks go out.
  if (!onLine_.empty())
    consider(std::max(onLine_.front().due, lastArrival_ + kMinChunkTime));
  // While a write is refused, chunk deadlines are left out; Wait reports the room instead.
  if (port_.IsOpen() && !waitingToWrite_) {
    if (!chunks_.empty())
      consider(chunks_.front().due);
    else if (!replies_.empty())
      consider(replies_.front().startAt);
  }
  return next;
}

void Simulator::HangUp(Clock::time_point now) {
  // A second hang-up on a closed port does nothing, which keeps the timers from closing twice.
  if (!port_.IsOpen())
    return;
  port_.Close();
  onLine_.clear();
  lineFreeAt_ = {};
  replies_.clear();
  chunks_.clear();
  waitingToWrite_ = false;
  mode_ = Mode::Commands;
  incoming_.clear();
  imageTaken_ = 0;
  imageKeep_ = kMaxImageBytes;
  // The --hangup-after timer and the replay state are kept; only the chaos hang-up belongs to the
  // old line.
  chaosHangupAt_.reset();
  log_.Info("hung up", now);
  // Under chaos a long run goes on: the device comes back on a fresh line (the same port with
  // --port), and --link follows.
  if (chaos_)
    OpenPort();
}

}  // namespace sim
