#include "tools/Replay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "tools/SimOptions.h"

namespace sim {

namespace {

enum class Tag { Tx, Rx, Info };

struct LogLine {
  long long ms = 0;
  std::string port;
  Tag tag = Tag::Info;
  std::vector<std::uint8_t> bytes;  // Tx, Rx
  std::string text;                 // Info
};

struct Field {
  std::size_t at = 0;  // where it begins in the line
  std::string text;
};

std::vector<Field> Fields(const std::string& line) {
  std::vector<Field> fields;
  std::size_t at = line.find_first_not_of(' ');
  while (at != std::string::npos) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back({at, line.substr(at, end - at)});
    at = line.find_first_not_of(' ', end);
  }
  return fields;
}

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
// after it that is one; the rest of an INFO line is its text, as written.
std::optional<LogLine> ParseLine(const std::string& text) {
  const std::vector<Field> fields = Fields(text);
  if (fields.size() < 3 || fields[0].text.find_first_not_of("0123456789") != std::string::npos ||
      fields[0].text.size() > 15)
    return std::nullopt;
  LogLine line;
  line.ms = std::stoll(fields[0].text);
  std::size_t tag = 2;
  for (; tag < fields.size(); ++tag)
    if (fields[tag].text == "TX" || fields[tag].text == "RX" || fields[tag].text == "INFO")
      break;
  if (tag == fields.size())
    return std::nullopt;
  line.port =
      text.substr(fields[1].at, fields[tag - 1].at + fields[tag - 1].text.size() - fields[1].at);
  if (fields[tag].text == "INFO") {
    line.tag = Tag::Info;
    if (tag + 1 < fields.size())
      line.text = text.substr(fields[tag + 1].at);
    return line;
  }
  line.tag = fields[tag].text == "TX" ? Tag::Tx : Tag::Rx;
  if (tag + 1 == fields.size())
    return std::nullopt;
  for (std::size_t i = tag + 1; i < fields.size(); ++i) {
    const std::string& hex = fields[i].text;
    if (hex.size() != 2 || HexDigit(hex[0]) < 0 || HexDigit(hex[1]) < 0)
      return std::nullopt;
    line.bytes.push_back(static_cast<std::uint8_t>(HexDigit(hex[0]) * 16 + HexDigit(hex[1])));
  }
  return line;
}

std::string Listed(const std::map<std::string, int>& ports) {
  std::string names;
  for (const auto& [name, lines] : ports)
    names += (names.empty() ? "" : ", ") + name;
  return names;
}

}  // namespace

ReplayScript LoadReplay(const std::string& path, const std::string& port) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw UsageError("cannot read the log '" + path + "': " + std::strerror(errno));
  std::vector<std::pair<int, LogLine>> lines;
  std::map<std::string, int> ports;  // sorted, for the messages
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    ++number;
    if (!text.empty() && text.back() == '\r')
      text.pop_back();
    if (text.find_first_not_of(' ') == std::string::npos)
      continue;
    std::optional<LogLine> line = ParseLine(text);
    if (!line)
      throw UsageError("the log '" + path + "' line " + std::to_string(number) +
                       " is not a pexilo --log line (\"<ms> <port> TX|RX|INFO ...\"): '" +
                       text.substr(0, 60) + "'");
    ++ports[line->port];
    lines.emplace_back(number, std::move(*line));
  }
  if (in.bad())
    throw UsageError("cannot read the log '" + path + "': " + std::strerror(errno));
  if (ports.empty())
    throw UsageError("the log '" + path + "' holds no lines");

  ReplayScript script;
  if (port.empty()) {
    if (ports.size() > 1)
      throw UsageError("the log '" + path + "' holds the ports " + Listed(ports) +
                       ": choose one with --replay-port");
    script.port = ports.begin()->first;
  } else {
    if (!ports.count(port))
      throw UsageError("the log '" + path + "' has no lines for the port '" + port +
                       "'; it holds " + Listed(ports));
    script.port = port;
  }

  long long stepMs = 0;
  for (auto& [lineNumber, line] : lines) {
    if (line.port != script.port)
      continue;
    switch (line.tag) {
      case Tag::Tx:
        script.steps.push_back({std::move(line.bytes), lineNumber, {}, std::nullopt});
        stepMs = line.ms;
        break;
      case Tag::Rx:
        if (script.steps.empty())
          script.leadingBytes += line.bytes.size();
        else
          script.steps.back().replies.push_back(
              {line.ms - stepMs, std::move(line.bytes), lineNumber});
        break;
      case Tag::Info:
        // The program's words for a line that went away under it: the device hung up then.
        if (!script.steps.empty() && !script.steps.back().hangUpAfterMs &&
            line.text.rfind("Port closed: ", 0) == 0)
          script.steps.back().hangUpAfterMs = line.ms - stepMs;
        break;
    }
  }
  if (script.steps.empty())
    throw UsageError("the log '" + path + "' holds no bytes sent on the port '" + script.port +
                     "': nothing to answer");
  return script;
}

ReplayCursor::Taken ReplayCursor::Take(std::uint8_t byte) {
  Taken taken;
  taken.step = step_;
  if (step_ >= script_.steps.size())
    return taken;
  const std::vector<std::uint8_t>& expected = script_.steps[step_].expected;
  taken.firstOfStep = byte_ == 0;
  taken.expected = expected[byte_];
  if (byte != expected[byte_]) {
    taken.match = Match::Unexpected;
    return taken;
  }
  if (++byte_ < expected.size()) {
    taken.match = Match::Expected;
    return taken;
  }
  byte_ = 0;
  ++step_;
  taken.match = Match::StepDone;
  return taken;
}

}  // namespace sim
