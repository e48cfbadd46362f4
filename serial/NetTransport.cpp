// Network ports: a TCP connection to a serial server (ser2net and the like) in place of a
// device. With RFC 2217 the line settings go to the server and its answers are the check that
// they were applied; with a raw socket only the bytes travel.
#include "serial/NetTransport.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "serial/LinePace.h"
#include "serial/NetSocket.h"
#include "serial/NetworkName.h"
#include "serial/ReadableWatch.h"
#include "serial/Rfc2217.h"

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long connecting and the server's first answers may take before the open fails.
constexpr std::chrono::milliseconds kOpenTimeout = 5s;
// How long the server may take to answer the line settings.
constexpr std::chrono::milliseconds kSettingsTimeout = 5s;
// How long a closing waits for the server to take the last bytes sent; bytes it has not taken
// by then are dropped with the connection, so that they never reach the device later.
constexpr std::chrono::milliseconds kCloseTimeout = 1s;
// The server's acknowledgements are looked for at growing steps up to this: no event tells of
// them, and a server may hold one back for 40 ms.
constexpr std::chrono::milliseconds kLongestAckStep = 5ms;
// Bytes the server has taken go onto its serial line after what it still carries there; so
// much is added for the server's own handling of them.
constexpr std::chrono::milliseconds kServerQueueMargin = 5ms;
// Bytes the server has not acknowledged this much longer than a round trip (four, for the
// resends of a lossy link) are late for the device's timing: its pause before an image, its wait
// for the image, its quiet after it all count in seconds. The write fails rather than let them
// arrive when the device has moved on and takes them for commands.
constexpr std::chrono::milliseconds kLongestAckDelay = 1s;
// Answers some servers leave out (PURGE-DATA, SET-CONTROL) are waited for this much longer than
// the connection took to set up, then done without.
constexpr std::chrono::milliseconds kOptionalAnswer = 300ms;
// Unread data a port holds while it waits for the server: a server that sends more than this
// before the port is ready is not a serial line.
constexpr qsizetype kMostUnread = 1024 * 1024;
// A raw server that has the port in use says so and hangs up as soon as it accepts; so much
// longer than the connection took is waited for that, and no longer.
constexpr std::chrono::milliseconds kLeastSettle = 20ms;
constexpr std::chrono::milliseconds kLongestSettle = 250ms;
// Largest piece taken from the socket at once; also what a wait takes before it looks at its
// deadline again.
constexpr std::size_t kReceiveChunk = 64 * 1024;

// SET-CONTROL's values fall into groups (outbound flow, DTR, RTS, inbound flow, ...); an answer
// belongs to the request of its group.
int ControlGroup(unsigned char value) {
  if (value <= 3)
    return 0;
  if (value <= 6)
    return 1;  // BREAK
  if (value <= 9)
    return 2;  // DTR
  if (value <= 12)
    return 3;  // RTS
  if (value <= 16)
    return 4;  // inbound flow
  return 5;
}

// A line setting as messages name it.
QString SettingName(rfc2217::Command command) {
  switch (command) {
    case rfc2217::Command::SetBaudRate:
      return QStringLiteral("speed");
    case rfc2217::Command::SetDataSize:
      return QStringLiteral("data bits");
    case rfc2217::Command::SetParity:
      return QStringLiteral("parity");
    case rfc2217::Command::SetStopSize:
      return QStringLiteral("stop bits");
    default:
      return QStringLiteral("flow control");
  }
}

// SET-CONTROL 7 asks for the DTR state. The server answers the line settings in the order they
// came, and skips those it refuses: sent last, its answer says that every setting before it has
// been dealt with.
constexpr unsigned char kAskDtr = 7;

// The server's text before it hung up, as far as it is readable, for the error.
QString ServerText(const QByteArray& bytes) {
  QString text = QString::fromLatin1(bytes).simplified();
  text.removeIf([](QChar c) { return !c.isPrint(); });
  return text.left(200);
}

class NetTransport final : public Transport {
 public:
  NetTransport() = default;
  ~NetTransport() override;
  NetTransport(const NetTransport&) = delete;
  NetTransport& operator=(const NetTransport&) = delete;

  std::optional<PortError> Open(const QString& name) override;
  std::optional<PortError> Configure(const LineSettings& line) override;
  std::size_t Read(char* buffer, std::size_t size) override;
  std::optional<PortError> Write(const char* data, std::size_t size,
                                 std::chrono::milliseconds timeout) override;
  void Flush() override;
  void Close() override;
  void Abandon() override;
  std::chrono::milliseconds RoundTrip() const override { return roundTrip_; }

 private:
  // A checked setting waiting for the server's answer.
  struct Pending {
    rfc2217::Command command;
    QByteArray value;
    bool last = false;  // the DTR question that closes a round of settings
  };
  enum class Wait { Done, TimedOut, Closed, Failed, Abandoned };

  bool Rfc2217() const { return scheme_ == NetworkName::Scheme::Rfc2217; }
  std::optional<PortError> OpenRfc2217(Deadline deadline);
  std::optional<PortError> SettleRaw(std::chrono::milliseconds connecting);
  // Receives one piece of what is there: data into received_, the server's negotiation and
  // answers taken in. Returns how the connection stands.
  Wait ReceiveAvailable();
  // Receives until done() or the deadline, the connection's end or failure, a stop request or
  // more unread data than a port holds. The thread's events run meanwhile.
  template <typename Done>
  Wait ReceiveUntil(Deadline deadline, Done done);
  // How long to wait for an answer that some servers leave out.
  Deadline OptionalAnswerDeadline(Deadline limit) const;
  void Note(const QString& text) const;
  void Answer(unsigned char command, const QByteArray& value);
  // Takes what came from an RFC 2217 server apart, and answers its negotiation.
  void Feed(const char* data, std::size_t size);
  std::optional<PortError> Send(const QByteArray& bytes, Deadline deadline);
  // Until the server has acknowledged every byte sent, the connection fails, the deadline
  // passes or the wait is abandoned.
  std::optional<PortError> WaitAcknowledged(Deadline deadline);
  // Until the bytes just acknowledged have had their time on the server's line.
  std::optional<PortError> WaitOnLine(std::size_t bytes);
  // Sleeps until the moment, unless the wait is abandoned first.
  bool SleepUntil(Clock::time_point moment) const;
  void Release(bool discard);
  PortError RefusedAtOpen(Wait how, const QString& unanswered) const;
  // A raw port whose server speaks Telnet: its negotiation would be taken for the device's data.
  bool TelnetOnRawPort(const QByteArray& firstBytes) const;

  NetworkName::Scheme scheme_ = NetworkName::Scheme::Raw;
  std::unique_ptr<NetSocket> socket_;
  rfc2217::Decoder decoder_;
  rfc2217::Options options_;
  QByteArray raw_;       // what came from the socket, before Telnet's commands are taken out
  QByteArray received_;  // data taken from the socket, not yet read
  qsizetype readFrom_ = 0;
  std::optional<PortError> failure_;  // why the connection ended, once it has
  bool closedByServer_ = false;
  bool purged_ = false;
  // A raw port's first bytes, until there are enough to tell Telnet from data.
  QByteArray rawStart_;
  bool rawChecked_ = false;
  Clock::duration connecting_{};  // how long the connection took to set up
  Clock::duration answering_{};   // from the first request to the server's answer
  std::chrono::milliseconds roundTrip_{};
  // The server's serial line, as set, or as assumed behind a raw port.
  LinePace line_;
  EventWait wait_{[this] { return StopRequested && StopRequested(); }};
  QByteArray answers_;  // to the server's negotiation, not yet sent
  std::deque<Pending> pending_;
  QString refused_;  // the settings the server did not apply in this round
  // What Read found of the connection's end, until reported; gone_ stays once it has ended.
  std::optional<PortError> lost_;
  bool gone_ = false;
  ReadableWatch watch_;
};

NetTransport::~NetTransport() {
  Close();
}

std::optional<PortError> NetTransport::Open(const QString& name) {
  const std::optional<NetworkName> parsed = ParseNetworkName(name);
  if (!parsed)
    return PortError{ErrorKind::NotFound, kBadNetworkName,
                     QStringLiteral("expected rfc2217://HOST:PORT or socket://HOST:PORT")};
  scheme_ = parsed->scheme;
  // Answers go out once per piece received: a server that negotiates without end gets one send
  // per piece, not one per request.
  decoder_.OnNegotiation = [this](unsigned char verb, unsigned char option) {
    answers_ += options_.Answer(verb, option);
  };
  decoder_.OnComPort = [this](unsigned char command, const QByteArray& value) {
    Answer(command, value);
  };

  const Clock::time_point start = Clock::now();
  const Deadline deadline = start + kOpenTimeout;
  PortError error;
  socket_ = ConnectTcp(parsed->host, parsed->port, deadline, wait_, error);
  if (!socket_)
    return error;
  connecting_ = Clock::now() - start;
  const std::optional<PortError> refused =
      Rfc2217() ? OpenRfc2217(deadline)
                : SettleRaw(std::chrono::duration_cast<std::chrono::milliseconds>(connecting_));
  if (refused) {
    socket_->DiscardOnClose();
    socket_.reset();
    return refused;
  }
  // The system's estimate reaches the next hop only: a tunnel or a relay in between answers
  // for the server. The server's own first answer (RFC 2217) tells the whole way, unless a
  // packet was lost and sent again on the way; without either, the set-up's time (the name's
  // look-up included) is the longer guess.
  const std::optional<std::chrono::microseconds> estimate = socket_->RoundTrip();
  const Clock::duration system = estimate ? Clock::duration(*estimate) : connecting_;
  roundTrip_ = std::chrono::ceil<std::chrono::milliseconds>(
      socket_->Resent() ? system : std::max(system, answering_));
  watch_.Start(
      socket_->Handle(),
      [this] {
        if (const auto readable = OnReadable)  // a copy: the handler may destroy this transport
          readable();
      },
      [this] { return std::exchange(lost_, std::nullopt); },
      [this](const PortError& why) {
        if (const auto report = OnLost)
          report(why);
      });
  if (readFrom_ < received_.size())
    watch_.RaiseLater();
  return std::nullopt;
}

std::optional<PortError> NetTransport::OpenRfc2217(Deadline deadline) {
  // Bytes the server kept from before are dropped, as a local port's queues are.
  QByteArray hello = options_.Offer();
  hello += rfc2217::ComPortCommand(rfc2217::Command::PurgeData,
                                   QByteArray(1, static_cast<char>(rfc2217::kPurgeBoth)));
  const Clock::time_point asked = Clock::now();
  if (std::optional<PortError> error = Send(hello, deadline))
    return error;
  Wait how = ReceiveUntil(
      deadline, [this] { return options_.ComPortRefused() || options_.ComPortAccepted(); });
  answering_ = Clock::now() - asked;
  if (how != Wait::Done)
    return RefusedAtOpen(how, QStringLiteral("take up RFC 2217's COM-port option"));
  if (options_.ComPortRefused())
    return PortError{ErrorKind::Other, kNoComPortOption,
                     QStringLiteral("the server does not take RFC 2217's COM-port option")};

  // Binary mode's answers and the purge's come with the option's or soon after; some servers
  // never acknowledge the purge (ser2net before 4.3.1, and 4.6.0).
  how = ReceiveUntil(OptionalAnswerDeadline(deadline),
                     [this] { return purged_ && options_.BinaryAnswered(); });
  if (how != Wait::Done && how != Wait::TimedOut)
    return RefusedAtOpen(how, QStringLiteral("acknowledge PURGE-DATA"));
  if (options_.BinaryRefused())
    return PortError{ErrorKind::Other, kNoBinaryMode,
                     QStringLiteral("refuses Telnet's binary mode, in which a server may change "
                                    "the bytes sent (CR NUL to CR)")};
  if (!purged_) {
    Note(
        QStringLiteral("the server did not acknowledge PURGE-DATA; what it sent before is "
                       "dropped here"));
    received_.clear();
    readFrom_ = 0;
    purged_ = true;
  }
  return std::nullopt;
}

std::optional<PortError> NetTransport::SettleRaw(std::chrono::milliseconds connecting) {
  const auto settle = std::clamp(3 * connecting, kLeastSettle, kLongestSettle);
  const Wait how = ReceiveUntil(Clock::now() + settle, [] { return false; });
  if (how != Wait::TimedOut)
    return RefusedAtOpen(how, QString());
  rawStart_ = received_.mid(readFrom_, 2);
  rawChecked_ = rawStart_.size() >= 2;
  if (rawChecked_ && TelnetOnRawPort(rawStart_))
    return PortError{ErrorKind::Other, kTelnetOnRawPort,
                     QStringLiteral("the server speaks Telnet (RFC 2217)")};
  return std::nullopt;
}

bool NetTransport::TelnetOnRawPort(const QByteArray& firstBytes) const {
  if (firstBytes.size() < 2 || static_cast<unsigned char>(firstBytes[0]) != rfc2217::kIac)
    return false;
  const auto verb = static_cast<unsigned char>(firstBytes[1]);
  return verb == rfc2217::kSb || (verb >= rfc2217::kWill && verb <= rfc2217::kDont);
}

Deadline NetTransport::OptionalAnswerDeadline(Deadline limit) const {
  return std::min(limit, Clock::now() + kOptionalAnswer + 2 * connecting_);
}

void NetTransport::Note(const QString& text) const {
  if (OnNote)
    OnNote(text);
}

PortError NetTransport::RefusedAtOpen(Wait how, const QString& unanswered) const {
  if (how == Wait::Abandoned)
    return WaitAbandoned();
  if (how == Wait::TimedOut) {
    PortError error = WaitTimedOut();
    error.text = QStringLiteral("did not %1 in time").arg(unanswered);
    return error;
  }
  // A server that hangs up on bytes it has not read resets the connection.
  if (how == Wait::Failed && failure_ && failure_->kind != ErrorKind::LineLost)
    return *failure_;
  // A server that has the port in use, or cannot open its device, says why and hangs up.
  const QString said = ServerText(received_.mid(readFrom_));
  PortError error = said.contains(QLatin1String("in use"), Qt::CaseInsensitive)
                        ? PortInUse()
                        : ConnectionClosed();
  if (!said.isEmpty())
    error.text = QStringLiteral("the server said: %1").arg(said);
  return error;
}

std::optional<PortError> NetTransport::Configure(const LineSettings& line) {
  // A raw port's server keeps its own settings: the speed asked for is the best guess of them.
  line_.SetLine(line);
  if (!Rfc2217())
    return std::nullopt;
  const std::optional<std::vector<rfc2217::Request>> requests = rfc2217::LineRequests(line);
  if (!requests)
    return PortError{ErrorKind::UnsupportedSetting, kSettingNotApplied,
                     QStringLiteral("cannot be given this setting through RFC 2217 (DTR or DSR "
                                    "handshake, RTS toggle, parity checking, own XON/XOFF "
                                    "characters)")};
  QByteArray bytes;
  pending_.clear();
  refused_.clear();
  for (const rfc2217::Request& request : *requests) {
    bytes += rfc2217::ComPortCommand(request.command, request.value);
    if (request.checked)
      pending_.push_back({request.command, request.value});
  }
  const QByteArray ask(1, static_cast<char>(kAskDtr));
  bytes += rfc2217::ComPortCommand(rfc2217::Command::SetControl, ask);
  pending_.push_back({rfc2217::Command::SetControl, ask, true});

  const Deadline deadline = Clock::now() + kSettingsTimeout;
  if (std::optional<PortError> error = Send(bytes, deadline))
    return error;
  const qsizetype unread = received_.size() - readFrom_;
  const auto controlsOnly = [this] {
    return std::all_of(pending_.begin(), pending_.end(),
                       [](const Pending& p) { return p.command == rfc2217::Command::SetControl; });
  };
  Wait how = ReceiveUntil(deadline, controlsOnly);
  // Some servers never answer SET-CONTROL (sredird): its answers are waited for a little, then
  // the flow control and modem lines are taken as set.
  if (how == Wait::Done && !pending_.empty()) {
    how = ReceiveUntil(OptionalAnswerDeadline(deadline), [this] { return pending_.empty(); });
    if (how == Wait::TimedOut) {
      Note(
          QStringLiteral("the server did not answer SET-CONTROL; the flow control and modem "
                         "lines are taken as set"));
      pending_.clear();
      how = Wait::Done;
    }
  }
  // Data that came with the answers was taken from the socket: its notifier will not tell.
  if (received_.size() - readFrom_ > unread)
    watch_.RaiseLater();
  switch (how) {
    case Wait::Done:
      break;
    case Wait::TimedOut: {
      QStringList unanswered;
      for (const Pending& p : pending_)
        if (!unanswered.contains(SettingName(p.command)))
          unanswered << SettingName(p.command);
      PortError error = WaitTimedOut();
      error.text =
          QStringLiteral("did not answer the line settings (%1)").arg(unanswered.join(", "));
      return error;
    }
    case Wait::Abandoned:
      return WaitAbandoned();
    case Wait::Closed:
    case Wait::Failed:
      return failure_.value_or(ConnectionClosed());
  }
  if (!refused_.isEmpty())
    return PortError{
        ErrorKind::UnsupportedSetting, kSettingNotApplied,
        QStringLiteral("did not apply the %1; its port may not support it").arg(refused_)};
  return std::nullopt;
}

void NetTransport::Answer(unsigned char command, const QByteArray& value) {
  using rfc2217::Command;
  if (command < rfc2217::kServerOffset)
    return;
  const auto asked = static_cast<Command>(command - rfc2217::kServerOffset);
  if (asked == Command::PurgeData) {
    if (!purged_) {
      // What came before the purge is what it dropped.
      received_.clear();
      readFrom_ = 0;
      purged_ = true;
    }
    return;
  }
  if (asked < Command::SetBaudRate || asked > Command::SetControl || value.isEmpty())
    return;  // notifications and answers to nothing we wait for
  // Answers are matched by their command. SET-CONTROL's values fall into groups: an answer
  // belongs to the request of its group, and one from another group (sredird answers each with
  // 1) to the first control request, whose value it then cannot judge.
  const auto group = [](const QByteArray& v) { return ControlGroup(static_cast<uchar>(v[0])); };
  auto match = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
    return p.command == asked && (asked != Command::SetControl || group(p.value) == group(value));
  });
  bool judged = true;
  if (match == pending_.end() && asked == Command::SetControl) {
    match = std::find_if(pending_.begin(), pending_.end(),
                         [&](const Pending& p) { return p.command == asked; });
    judged = false;
  }
  if (match == pending_.end())
    return;
  // The server answers in order and skips what it refuses.
  const auto refuse = [this](Command c) {
    refused_ += (refused_.isEmpty() ? QString() : QStringLiteral(", ")) + SettingName(c);
  };
  for (auto skipped = pending_.begin(); skipped != match; ++skipped)
    refuse(skipped->command);
  // Some servers send more than the value (sredird after a speed): the value leads.
  if (judged && !match->last && !value.startsWith(match->value))
    refuse(match->command);
  pending_.erase(pending_.begin(), match + 1);
}

NetTransport::Wait NetTransport::ReceiveAvailable() {
  char chunk[kReceiveChunk];
  const NetSocket::Received got = socket_->Receive(chunk, sizeof chunk);
  if (got.error) {
    failure_ = got.error;
    return Wait::Failed;
  }
  if (got.closed) {
    closedByServer_ = true;
    failure_ = ConnectionClosed();
    return Wait::Closed;
  }
  if (Rfc2217())
    Feed(chunk, got.count);
  else
    received_.append(chunk, static_cast<qsizetype>(got.count));
  if (received_.size() - readFrom_ > kMostUnread) {
    failure_ = PortError{ErrorKind::Other, kServerFlood,
                         QStringLiteral("sent more than %1 KiB while the port was being set up")
                             .arg(kMostUnread / 1024)};
    return Wait::Failed;
  }
  return Wait::Done;
}

template <typename Done>
NetTransport::Wait NetTransport::ReceiveUntil(Deadline deadline, Done done) {
  // This waits in a loop of its own and reads the socket itself.
  watch_.Hold();
  Wait how = Wait::Done;
  for (;;) {
    how = ReceiveAvailable();
    if (how != Wait::Done || done())
      break;
    const WaitEnd end = wait_.ForReadable(socket_->Handle(), deadline);
    if (end != WaitEnd::Ready) {
      how = end == WaitEnd::TimedOut ? Wait::TimedOut : Wait::Abandoned;
      break;
    }
  }
  watch_.Release();
  return how;
}

void NetTransport::Feed(const char* data, std::size_t size) {
  decoder_.Feed(data, size, received_);
  if (!answers_.isEmpty())
    Send(std::exchange(answers_, {}), Clock::now() + kSettingsTimeout);
}

std::optional<PortError> NetTransport::Send(const QByteArray& bytes, Deadline deadline) {
  return socket_->Send(bytes.constData(), static_cast<std::size_t>(bytes.size()), deadline);
}

std::size_t NetTransport::Read(char* buffer, std::size_t size) {
  if (!socket_ || gone_)
    return 0;
  if (readFrom_ == received_.size()) {
    received_.clear();
    readFrom_ = 0;
    // At most what fits: decoding never makes more bytes than it takes. A raw port's bytes go
    // straight to the caller; Telnet's are taken apart first.
    const std::size_t want = std::min(size, kReceiveChunk);
    if (Rfc2217() && raw_.isEmpty())
      raw_.resize(static_cast<qsizetype>(kReceiveChunk));
    char* into = Rfc2217() ? raw_.data() : buffer;
    const NetSocket::Received got = socket_->Receive(into, want);
    if (got.error || got.closed) {
      lost_ = got.error.value_or(ConnectionClosed());
      gone_ = true;
      return 0;
    }
    if (!Rfc2217()) {
      if (!rawChecked_ && got.count > 0) {
        rawStart_.append(buffer, static_cast<qsizetype>(std::min<std::size_t>(got.count, 2)));
        rawChecked_ = rawStart_.size() >= 2;
        if (rawChecked_ && TelnetOnRawPort(rawStart_)) {
          lost_ = PortError{ErrorKind::Other, kTelnetOnRawPort,
                            QStringLiteral("the server speaks Telnet (RFC 2217)")};
          gone_ = true;
          return 0;
        }
      }
      return got.count;
    }
    Feed(raw_.constData(), got.count);
  }
  const std::size_t taken = std::min(size, static_cast<std::size_t>(received_.size() - readFrom_));
  std::copy_n(received_.constData() + readFrom_, taken, buffer);
  readFrom_ += static_cast<qsizetype>(taken);
  if (readFrom_ < received_.size())
    watch_.RaiseLater();
  return taken;
}

std::optional<PortError> NetTransport::Write(const char* data, std::size_t size,
                                             std::chrono::milliseconds timeout) {
  const Deadline deadline = Clock::now() + std::max(timeout, decltype(timeout)::zero());
  std::optional<PortError> error;
  if (Rfc2217()) {
    QByteArray escaped;
    escaped.reserve(static_cast<qsizetype>(size) + 8);
    rfc2217::AppendEscaped(data, size, escaped);
    error = Send(escaped, deadline);
  } else {
    error = socket_->Send(data, size, deadline);
  }
  if (!error)
    error = WaitAcknowledged(std::min(deadline, Clock::now() + kLongestAckDelay + 4 * roundTrip_));
  if (!error)
    error = WaitOnLine(size);
  return error;
}

std::optional<PortError> NetTransport::WaitAcknowledged(Deadline deadline) {
  auto step = 1ms;
  for (;;) {
    const NetSocket::Outstanding outstanding = socket_->Unacknowledged();
    if (outstanding.failed)
      return ConnectionClosed();
    // Where the system cannot tell, what has been sent counts as taken.
    if (outstanding.unacknowledged.value_or(0) == 0)
      return std::nullopt;
    if (wait_.Abandoned())
      return WaitAbandoned();
    const Clock::time_point now = Clock::now();
    if (now >= deadline)
      return WaitTimedOut();
    if (!SleepUntil(std::min<Clock::time_point>(deadline, now + step)))
      return WaitAbandoned();
    step = std::min(step * 2, kLongestAckStep);
  }
}

std::optional<PortError> NetTransport::WaitOnLine(std::size_t bytes) {
  // The server has the bytes: only a second request to stop ends this.
  if (!serial::SleepUntil(line_.Carry(bytes, Clock::now()) + kServerQueueMargin, StopForced))
    return WaitAbandoned();
  return std::nullopt;
}

bool NetTransport::SleepUntil(Clock::time_point moment) const {
  return serial::SleepUntil(moment, [this] { return wait_.Abandoned(); });
}

void NetTransport::Flush() {
  received_.clear();
  readFrom_ = 0;
  if (socket_ && Rfc2217() && !gone_)
    Send(rfc2217::ComPortCommand(rfc2217::Command::PurgeData,
                                 QByteArray(1, static_cast<char>(rfc2217::kPurgeBoth))),
         Clock::now() + kSettingsTimeout);
}

void NetTransport::Close() {
  Release(false);
}

void NetTransport::Abandon() {
  Release(true);
}

void NetTransport::Release(bool discard) {
  if (!socket_)
    return;
  watch_.Stop();
  // Closing with bytes unread would reset the connection and could drop the last bytes sent
  // (a Disconnect): let them be acknowledged and take what came.
  if (!gone_ && !discard) {
    WaitAcknowledged(Clock::now() + kCloseTimeout);
    ReceiveAvailable();
  }
  // Bytes the server has not taken by now are dropped: a normal close would leave the system
  // sending them for minutes, and a link that comes back would deliver them to a device that
  // has long given up on them.
  const NetSocket::Outstanding outstanding = socket_->Unacknowledged();
  if (discard || outstanding.failed || outstanding.unacknowledged.value_or(0) > 0)
    socket_->DiscardOnClose();
  socket_.reset();
  lost_.reset();
  gone_ = false;
  received_.clear();
  readFrom_ = 0;
}

}  // namespace

std::unique_ptr<Transport> MakeNetworkTransport() {
  return std::make_unique<NetTransport>();
}

}  // namespace serial
