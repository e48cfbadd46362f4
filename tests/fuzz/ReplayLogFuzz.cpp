// pexilo-sim's reader of pexilo --log files, as its only port and as the port "p": any text is
// read or refused with a message that shows the log's text without a control character; what
// is read holds steps in the log's order within the clock's reach, and written back as a log
// it reads the same again.
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "tools/Replay.h"
#include "tools/SimOptions.h"
#include "tools/Transcript.h"

namespace fuzztargets {

namespace {

// Writes one log line: the time in ms, the port, the tag, then each byte as two capital hex
// digits, e.g. (5, "p", "TX", {0x0A, 0xFF}) gives "5 p TX 0A FF".
std::string HexLine(long long ms, const std::string& port, const char* tag,
                    const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line = std::to_string(ms) + ' ' + port + ' ' + tag;
  for (const std::uint8_t byte : bytes) {
    line += ' ';
    line += kDigits[byte >> 4];
    line += kDigits[byte & 0x0F];
  }
  return line + '\n';
}

// The script as a log that says the same: each step at a time from which none of its offsets
// reaches before 0.
std::string Written(const sim::ReplayScript& script) {
  const std::string& port = script.Port();
  std::string log;
  // The leading bytes become one RX line at time 0 holding that many zero bytes; the read-back
  // compares only their count.
  if (script.LeadingBytes())
    log += HexLine(0, port, "RX", std::vector<std::uint8_t>(script.LeadingBytes()));
  for (std::size_t i = 0; i < script.StepCount(); ++i) {
    const sim::ReplayStep step = script.Step(i);
    // The step's time is raised until no line's time is below 0: replies at -30 and 10 with a
    // hang-up at -50 give at = 50, and lines at 50 (TX), 20, 60 and 0 (close).
    long long at = std::max(0LL, -step.hangUpAfterMs.value_or(0));
    for (const sim::ReplayChunk& reply : step.replies)
      at = std::max(at, -reply.offsetMs);
    log += HexLine(at, port, "TX", step.expected);
    for (const sim::ReplayChunk& reply : step.replies)
      log += HexLine(at + reply.offsetMs, port, "RX", reply.bytes);
    if (step.hangUpAfterMs)
      log += std::to_string(at + *step.hangUpAfterMs) + ' ' + port + " INFO Port closed: gone\n";
  }
  return log;
}

// Reads the text with the given port filter. A refusal must name the log and show its text as
// Shown would; a script that is read must keep the rules below and read back the same once written
// out by Written.
void CheckRead(const std::string& text, const std::string& port) {
  std::istringstream in(text);
  std::optional<sim::ReplayScript> script;
  try {
    // If ReadReplay throws, script stays empty and the catch returns, so script is used only after
    // a successful read.
    script.emplace(sim::ReadReplay(in, "input", port));
  } catch (const sim::UsageError& error) {
    const std::string message = error.what();
    Require(message.starts_with("the log 'input' ") ||
                message.starts_with("cannot read the log 'input': "),
            "a refusal does not name the log");
    Require(sim::Shown(message) == message, "a refusal shows a control character as it is");
    return;
  }
  Require(script->StepCount() > 0, "a log without TX lines is read");
  Require(port.empty() || script->Port() == port, "another port is read than the one chosen");
  std::size_t line = 0;
  std::size_t replies = 0;
  std::size_t hangUps = 0;
  for (std::size_t i = 0; i < script->StepCount(); ++i) {
    const sim::ReplayStep step = script->Step(i);
    // Line numbers strictly increase, so steps keep the log's order and no two come from one line.
    Require(step.line > line, "steps out of the log's order");
    line = step.line;
    Require(!step.expected.empty(), "a step expects nothing");
    for (const sim::ReplayChunk& reply : step.replies) {
      Require(!reply.bytes.empty(), "a reply of no bytes");
      // max(x, -x) is the absolute value, so offsets of either sign are limited by
      // kLongestReplayOffsetMs.
      Require(std::max(reply.offsetMs, -reply.offsetMs) <= sim::kLongestReplayOffsetMs,
              "a reply past the clock's reach");
    }
    Require(!step.hangUpAfterMs ||
                std::max(*step.hangUpAfterMs, -*step.hangUpAfterMs) <= sim::kLongestReplayOffsetMs,
            "a hang-up past the clock's reach");
    replies += step.replies.size();
    hangUps += step.hangUpAfterMs ? 1 : 0;
  }
  // The totals the script keeps must equal the sums over its steps.
  Require(replies == script->ReplyCount() && hangUps == script->HangUpCount(),
          "the counts disagree with the steps");

  std::istringstream again(Written(*script));
  // No port filter is needed here, since Written puts the script's own port on every line.
  const sim::ReplayScript read = sim::ReadReplay(again, "again", {});
  Require(read.Port() == script->Port() && read.LeadingBytes() == script->LeadingBytes() &&
              read.StepCount() == script->StepCount(),
          "a script written as a log reads otherwise");
  for (std::size_t i = 0; i < read.StepCount(); ++i) {
    const sim::ReplayStep first = script->Step(i);
    const sim::ReplayStep second = read.Step(i);
    // Replies are compared one by one in order, on both offset and bytes.
    Require(first.expected == second.expected && first.hangUpAfterMs == second.hangUpAfterMs &&
                first.replies.size() == second.replies.size() &&
                std::equal(first.replies.begin(), first.replies.end(), second.replies.begin(),
                           [](const sim::ReplayChunk& a, const sim::ReplayChunk& b) {
                             return a.offsetMs == b.offsetMs && a.bytes == b.bytes;
                           }),
            "a step written as a log reads otherwise");
  }
}

}  // namespace

int ReplayLog(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The same text is read with no port chosen and then with the port "p", so both ways of choosing
  // a port get every input.
  CheckRead(text, {});
  CheckRead(text, "p");
  return 0;
}

}  // namespace fuzztargets
