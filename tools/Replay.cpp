#include "tools/Replay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <string_view>

#include "tools/SimOptions.h"

namespace sim {

namespace {

// Far longer than any line pexilo writes (a read of 64 KiB), short enough to hold at once.
constexpr std::size_t kLongestLine = std::size_t{1} << 20;
// The script counts the log's lines and bytes in 32 bits.
constexpr std::uint64_t kLongestLog = std::numeric_limits<std::uint32_t>::max();
// Ports named when a log holds several: every name of a log with a port per line would take
// many times its size.
constexpr std::size_t kListedPorts = 10;
// Of a line that is no log line, this much is shown.
constexpr std::size_t kQuoted = 60;

enum class Tag { Tx, Rx, Info };

struct LogLine {
  long long ms = 0;
  std::string_view port;
  Tag tag = Tag::Info;
  std::string_view text;  // Info: the text, from its first character on
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// "   1234 ttyUSB0 TX AA 52": the port's name may hold spaces, so the tag is the first field
// after it that is one; the rest of an INFO line is its text, as written. The bytes of a TX or
// RX line go to bytes. Fields are taken where they stand: a line of a million bytes costs no
// more than the bytes.
std::optional<LogLine> ParseLine(std::string_view text, std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  const auto next = [&text, &at]() -> std::string_view {
    at = std::min(text.find_first_not_of(' ', at), text.size());
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view field = text.substr(at, end - at);
    at = end;
    return field;
  };
  const std::string_view ms = next();
  if (ms.empty() || ms.size() > 15 || ms.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  LogLine line;
  for (const char digit : ms)
    line.ms = line.ms * 10 + (digit - '0');
  const std::string_view first = next();
  if (first.empty())
    return std::nullopt;
  const std::size_t portBegin = at - first.size();
  std::size_t portEnd = at;
  for (std::string_view field = next();; field = next()) {
    if (field.empty())
      return std::nullopt;
    if (field == "TX" || field == "RX" || field == "INFO") {
      line.tag = field == "TX" ? Tag::Tx : field == "RX" ? Tag::Rx : Tag::Info;
      break;
    }
    portEnd = at;
  }
  line.port = text.substr(portBegin, portEnd - portBegin);
  if (line.tag == Tag::Info) {
    line.text = text.substr(std::min(text.find_first_not_of(' ', at), text.size()));
    return line;
  }
  bytes.clear();
  for (std::string_view hex = next(); !hex.empty(); hex = next()) {
    if (hex.size() != 2 || HexDigit(hex[0]) < 0 || HexDigit(hex[1]) < 0)
      return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(HexDigit(hex[0]) * 16 + HexDigit(hex[1])));
  }
  if (bytes.empty())
    return std::nullopt;
  return line;
}

// The log's lines one by one, read in blocks, never more than kLongestLine of one at a time.
class LogLines {
 public:
  LogLines(std::istream& in, const std::string& name) : in_(in), name_(name) {}

  // The next line, without its end (LF, or CR LF), in text; false at the log's end.
  bool Next(std::string& text) {
    text.clear();
    while (at_ < end_ || Fill()) {
      inLine_ = true;
      const char* begin = block_.data() + at_;
      const void* lineEnd = std::memchr(begin, '\n', end_ - at_);
      const std::size_t take = lineEnd ? static_cast<const char*>(lineEnd) - begin : end_ - at_;
      if (text.size() + take > kLongestLine)
        throw UsageError(Message() + " is longer than a pexilo --log line can be (" +
                         std::to_string(kLongestLine) + " characters)");
      text.append(begin, take);
      at_ += take;
      if (lineEnd) {
        ++at_;
        break;
      }
    }
    if (!inLine_)
      return false;
    inLine_ = false;
    ++number_;
    if (!text.empty() && text.back() == '\r')
      text.pop_back();
    return true;
  }

  // "the log 'NAME' line N" of the line Next returned last, or of the one it is reading.
  std::string Message() const {
    return "the log '" + Shown(name_) + "' line " + std::to_string(number_ + (inLine_ ? 1 : 0));
  }
  std::size_t Number() const { return number_; }

 private:
  bool Fill() {
    in_.read(block_.data(), static_cast<std::streamsize>(block_.size()));
    at_ = 0;
    end_ = static_cast<std::size_t>(in_.gcount());
    read_ += end_;
    if (read_ > kLongestLog)
      throw UsageError("the log '" + Shown(name_) +
                       "' is 4 GiB or longer: too long to replay; cut it to the run that went "
                       "wrong");
    return end_ > 0;
  }

  std::istream& in_;
  const std::string& name_;
  std::vector<char> block_ = std::vector<char>(64 * 1024);
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::uint64_t read_ = 0;
  std::size_t number_ = 0;
  bool inLine_ = false;  // a line has begun that Next has not returned yet
};

// The log's ports for messages: the first kListedPorts in order, and whether there are more.
class PortList {
 public:
  void Add(std::string_view port) {
    if (names_.count(port))
      return;
    if (names_.size() == kListedPorts) {
      more_ = true;
      if (port > *names_.rbegin())
        return;
      names_.erase(std::prev(names_.end()));
    }
    names_.emplace(port);
  }
  bool Empty() const { return names_.empty(); }
  bool Several() const { return names_.size() > 1; }

  std::string Listed() const {
    std::string text;
    for (const std::string& name : names_)
      text += (text.empty() ? "" : ", ") + Shown(name);
    return more_ ? text + " and more" : text;
  }

 private:
  std::set<std::string, std::less<>> names_;
  bool more_ = false;
};

}  // namespace

std::vector<std::uint8_t> ReplayScript::Expected(std::size_t index) const {
  return Bytes(steps_[index].bytes);
}

ReplayStep ReplayScript::Step(std::size_t index) const {
  const StoredStep& stored = steps_[index];
  ReplayStep step{Expected(index), stored.line, {}, std::nullopt};
  const std::size_t end =
      index + 1 < steps_.size() ? steps_[index + 1].firstReply : replies_.size();
  for (std::size_t reply = stored.firstReply; reply < end; ++reply)
    step.replies.push_back({replies_[reply].offsetMs, Bytes(replies_[reply].bytes)});
  const auto hangUp =
      std::lower_bound(hangUps_.begin(), hangUps_.end(), index,
                       [](const StoredHangUp& h, std::size_t step) { return h.step < step; });
  if (hangUp != hangUps_.end() && hangUp->step == index)
    step.hangUpAfterMs = hangUp->afterMs;
  return step;
}

void ReplayScript::AddStep(std::span<const std::uint8_t> expected, std::size_t line) {
  steps_.push_back({Store(expected), static_cast<std::uint32_t>(line),
                    static_cast<std::uint32_t>(replies_.size())});
}

void ReplayScript::AddReply(long long offsetMs, std::span<const std::uint8_t> bytes) {
  if (steps_.empty())
    leadingBytes_ += bytes.size();
  else
    replies_.push_back({offsetMs, Store(bytes)});
}

void ReplayScript::SetHangUp(long long afterMs) {
  hangUps_.push_back({static_cast<std::uint32_t>(steps_.size() - 1), afterMs});
}

ReplayScript::Stored ReplayScript::Store(std::span<const std::uint8_t> bytes) {
  const Stored stored{static_cast<std::uint32_t>(bytes_.size()),
                      static_cast<std::uint32_t>(bytes.size())};
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return stored;
}

std::vector<std::uint8_t> ReplayScript::Bytes(Stored stored) const {
  const auto begin = bytes_.begin() + stored.first;
  return std::vector<std::uint8_t>(begin, begin + stored.size);
}

ReplayScript ReadReplay(std::istream& in, const std::string& name, const std::string& port) {
  const std::string log = "the log '" + Shown(name) + "'";
  LogLines lines(in, name);
  PortList ports;
  // The port played: the one chosen, else the first line's, which must then be the only one.
  std::optional<ReplayScript> script;
  if (!port.empty())
    script.emplace(port);
  bool chosenSeen = false;
  long long stepMs = 0;  // the latest TX line's
  std::size_t stepLine = 0;
  // A line too far from its TX line is refused once the port is known to be the right one.
  std::string farLine;
  const auto offset = [&](long long ms, std::size_t line) {
    const long long offsetMs = ms - stepMs;
    if (farLine.empty() &&
        (offsetMs > kLongestReplayOffsetMs || -offsetMs > kLongestReplayOffsetMs))
      farLine = log + " line " + std::to_string(line) + " is " +
                std::to_string(offsetMs < 0 ? -offsetMs : offsetMs) + " ms " +
                (offsetMs < 0 ? "before" : "after") + " its TX line " + std::to_string(stepLine) +
                ": more than a replay can wait (" + std::to_string(kLongestReplayOffsetMs) + " ms)";
    return offsetMs;
  };

  std::string text;
  std::vector<std::uint8_t> bytes;
  while (lines.Next(text)) {
    if (text.find_first_not_of(' ') == std::string::npos)
      continue;
    const std::optional<LogLine> line = ParseLine(text, bytes);
    if (!line)
      throw UsageError(lines.Message() + " is not a pexilo --log line (\"<ms> <port> TX|RX|INFO " +
                       "...\"): '" + Shown(std::string_view(text).substr(0, kQuoted)) + "'");
    ports.Add(line->port);
    if (!script)
      script.emplace(std::string(line->port));
    if (line->port != script->Port())
      continue;
    chosenSeen = true;
    switch (line->tag) {
      case Tag::Tx:
        script->AddStep(bytes, lines.Number());
        stepMs = line->ms;
        stepLine = lines.Number();
        break;
      case Tag::Rx:
        script->AddReply(script->StepCount() ? offset(line->ms, lines.Number()) : 0, bytes);
        break;
      case Tag::Info:
        // The program's words for a line that went away under it: the device hung up then.
        if (script->StepCount() && !script->LatestStepHasHangUp() &&
            line->text.starts_with("Port closed: "))
          script->SetHangUp(offset(line->ms, lines.Number()));
        break;
    }
  }
  if (in.bad())
    throw UsageError("cannot read " + log + ": " + std::strerror(errno));
  if (ports.Empty())
    throw UsageError(log + " holds no lines");
  if (port.empty() && ports.Several())
    throw UsageError(log + " holds the ports " + ports.Listed() +
                     ": choose one with --replay-port");
  if (!chosenSeen)
    throw UsageError(log + " has no lines for the port '" + Shown(port) + "'; it holds " +
                     ports.Listed());
  if (!farLine.empty())
    throw UsageError(farLine);
  if (!script->StepCount())
    throw UsageError(log + " holds no bytes sent on the port '" + Shown(script->Port()) +
                     "': nothing to answer");
  return std::move(*script);
}

ReplayScript LoadReplay(const std::string& path, const std::string& port) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw UsageError("cannot read the log '" + Shown(path) + "': " + std::strerror(errno));
  return ReadReplay(in, path, port);
}

ReplayCursor::Taken ReplayCursor::Take(std::uint8_t byte) {
  Taken taken;
  taken.step = step_;
  if (step_ >= script_.StepCount())
    return taken;
  if (byte_ == 0)
    expected_ = script_.Expected(step_);
  taken.firstOfStep = byte_ == 0;
  taken.expected = expected_[byte_];
  if (byte != expected_[byte_]) {
    taken.match = Match::Unexpected;
    return taken;
  }
  if (++byte_ < expected_.size()) {
    taken.match = Match::Expected;
    return taken;
  }
  byte_ = 0;
  ++step_;
  taken.match = Match::StepDone;
  return taken;
}

}  // namespace sim
