// TComPort over a transport that is no terminal: a stream socket pair whose far end the test
// holds as the device, the way a network port will come. What the component asks of the
// transport is recorded; a refusal set beforehand is given back instead.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "ComPortTestSupport.h"
#include "serial/ComPort.h"
#include "serial/Transport.h"
#include "support/core/Printers.h"

namespace {

using serial::EComPort;
using serial::ErrorKind;
using serial::PortError;
using serial::TComPort;
using testsupport::EventLog;
using testsupport::RunEventsUntil;

// The test's side of the transports a port makes: what they were asked, and the refusals to
// give.
struct Bench {
  QStringList calls;  // "Open <name>", "Configure", "Flush", "Close", in order
  std::vector<serial::LineSettings> lines;
  std::vector<std::chrono::milliseconds> writeTimeouts;
  std::optional<PortError> refuseOpen;
  std::optional<PortError> refuseConfigure;
  std::optional<PortError> refuseWrite;
  // How the transport tells of the far end's closing.
  PortError lostAs{ErrorKind::LineLost, ECONNRESET, qt_error_string(ECONNRESET)};
  int device = -1;  // the far end of the last opening

  ~Bench() { CloseDevice(); }
  void CloseDevice() {
    if (device >= 0)
      ::close(device);
    device = -1;
  }
  void Send(const QByteArray& bytes) const {
    ASSERT_EQ(::send(device, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
  }
  QByteArray Receive(qsizetype count) const {
    QByteArray got(count, Qt::Uninitialized);
    qsizetype done = 0;
    pollfd state{device, POLLIN, 0};
    while (done < count) {
      if (::poll(&state, 1, 2000) <= 0)
        break;
      const ssize_t n = ::recv(device, got.data() + done, count - done, MSG_DONTWAIT);
      if (n <= 0)
        break;
      done += n;
    }
    got.resize(done);
    return got;
  }
};

PortError SocketError(int code) {
  return PortError{ErrorKind::Other, code, qt_error_string(code)};
}

class SocketTransport final : public serial::Transport {
 public:
  explicit SocketTransport(Bench& bench) : bench_(bench) {}
  ~SocketTransport() override { Close(); }

  std::optional<PortError> Open(const QString& name) override {
    bench_.calls << "Open " + name;
    if (bench_.refuseOpen)
      return bench_.refuseOpen;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
      return SocketError(errno);
    fd_ = ends[0];
    bench_.CloseDevice();
    bench_.device = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, depth = depth_] {
      const std::shared_ptr<int> held = depth;  // the handlers may destroy this transport
      ++*held;
      Activated();
      --*held;
    });
    return std::nullopt;
  }
  std::optional<PortError> Configure(const serial::LineSettings& line) override {
    bench_.calls << "Configure";
    if (bench_.refuseConfigure)
      return bench_.refuseConfigure;
    bench_.lines.push_back(line);
    return std::nullopt;
  }
  std::size_t Read(char* buffer, std::size_t size) override {
    const ssize_t got = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  std::optional<PortError> Write(const char* data, std::size_t size,
                                 std::chrono::milliseconds timeout) override {
    bench_.writeTimeouts.push_back(timeout);
    if (bench_.refuseWrite)
      return bench_.refuseWrite;
    // The tests write less than a socket's buffer holds: it goes at once or not at all.
    const ssize_t sent = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(size))
      return SocketError(sent < 0 ? errno : EAGAIN);
    return std::nullopt;
  }
  void Flush() override {
    bench_.calls << "Flush";
    char scrap[256];
    while (::recv(fd_, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
  }
  void Close() override {
    if (fd_ < 0)
      return;
    bench_.calls << "Close";
    StopWatching();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  // Like a network connection, the end of the line is told apart from bytes before any read:
  // the far end closed is "lost", anything else "readable". Each is the last thing done here.
  void Activated() {
    char next = 0;
    if (::recv(fd_, &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
      StopWatching();
      if (const auto lost = OnLost)
        lost(bench_.lostAs);
      return;
    }
    if (const auto readable = OnReadable)
      readable();
  }
  void StopWatching() {
    if (!notifier_)
      return;
    notifier_->setEnabled(false);
    QObject::disconnect(notifier_.get(), nullptr, nullptr, nullptr);
    if (*depth_ > 0)
      notifier_.release()->deleteLater();  // still on the call stack
    else
      notifier_.reset();
  }

  Bench& bench_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::shared_ptr<int> depth_ = std::make_shared<int>(0);
};

class ComPortOverTransport : public ::testing::Test {
 protected:
  ComPortOverTransport() {
    port.SetPort("socket://bench:2217");
    port.SetBaudRate(serial::TBaudRate::br115200);
  }

  Bench bench;
  TComPort port{[this](const QString&) { return std::make_unique<SocketTransport>(bench); }};
  EventLog log{port};
};

TEST_F(ComPortOverTransport, OpensByNameConfiguresAndClosesWithItsEventsInOrder) {
  port.Open();
  ASSERT_TRUE(port.Connected());
  ASSERT_EQ(bench.lines.size(), 1u);
  EXPECT_EQ(bench.lines[0].speed, 115200u);
  port.SetParityBits(serial::TParityBits::prEven);
  ASSERT_EQ(bench.lines.size(), 2u);
  EXPECT_EQ(bench.lines[1].parity, serial::TParityBits::prEven);
  port.Close();
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(log.events, QStringList({"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}));
  // Queues are dropped on closing, not on opening.
  EXPECT_EQ(bench.calls,
            QStringList({"Open socket://bench:2217", "Configure", "Configure", "Flush", "Close"}));
}

TEST_F(ComPortOverTransport, BytesGoBothWaysAndArriveAsCounts) {
  port.Open();
  const QByteArray all = testsupport::AllByteValues();
  bench.Send(all);
  ASSERT_TRUE(RunEventsUntil([&] { return log.received.size() >= all.size(); }));
  EXPECT_EQ(log.received, QString::fromLatin1(all));
  EXPECT_EQ(log.reportedCount, all.size());

  EXPECT_EQ(port.WriteStr(QString::fromLatin1(all)), all.size());
  EXPECT_EQ(bench.Receive(all.size()), all);
  // The write time-out: 1000 ms + 100 ms per byte.
  ASSERT_EQ(bench.writeTimeouts.size(), 1u);
  EXPECT_EQ(bench.writeTimeouts[0], std::chrono::milliseconds(1000 + 100 * all.size()));
}

TEST_F(ComPortOverTransport, ZeroBytesAreDroppedByTheComponentWhenAsked) {
  port.SetDiscardNull(true);
  port.Open();
  bench.Send(QByteArray("\0A\0B\0", 5));
  bench.Send("!");
  ASSERT_TRUE(RunEventsUntil([&] { return log.received.endsWith('!'); }));
  EXPECT_EQ(log.received, "AB!");
  EXPECT_EQ(log.reportedCount, 3);
}

struct LossCase {
  const char* what;
  ErrorKind kind;
  const char* message;
};

void PrintTo(const LossCase& c, std::ostream* os) {
  *os << c.what;
}

class ComPortTransportLoss : public ComPortOverTransport,
                             public ::testing::WithParamInterface<LossCase> {};

TEST_P(ComPortTransportLoss, ClosesThePortAndIsReportedAfterTheCloseEvents) {
  bench.lostAs = PortError{GetParam().kind, 77, "gone"};
  std::optional<EComPort> lost;
  port.OnLineLost = [&](const EComPort& why) {
    log.events << "LineLost";
    lost.emplace(why);
  };
  port.Open();
  bench.Send("last");
  ASSERT_TRUE(RunEventsUntil([&] { return log.received == "last"; }));
  bench.CloseDevice();
  ASSERT_TRUE(RunEventsUntil([&] { return lost.has_value(); }));
  EXPECT_EQ(log.events,
            QStringList({"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose", "LineLost"}));
  EXPECT_EQ(QString::fromUtf8(lost->what()),
            QStringLiteral("%1 (Error: 77)").arg(GetParam().message));
  EXPECT_EQ(lost->Kind(), GetParam().kind);
  EXPECT_EQ(lost->SystemText(), "gone");
  EXPECT_FALSE(port.Connected());
  testsupport::RunEventsFor(50);
  EXPECT_EQ(log.events.count("LineLost"), 1);
  port.OnLineLost = nullptr;
}

// The text tells a line that hung up from one that failed otherwise.
INSTANTIATE_TEST_SUITE_P(
    Transport, ComPortTransportLoss,
    ::testing::Values(LossCase{"HungUp", ErrorKind::LineLost, "Port closed: the line hung up"},
                      LossCase{"Failed", ErrorKind::Other, "Port closed: read failed"}),
    [](const auto& info) { return std::string(info.param.what); });

// The owner opens again from inside the report: the lost transport goes from inside its own
// event, and the new one works.
TEST_F(ComPortOverTransport, ThePortOpensAgainFromInsideTheLossReport) {
  port.OnLineLost = [&](const EComPort&) { port.Open(); };
  port.Open();
  bench.CloseDevice();
  ASSERT_TRUE(RunEventsUntil([&] { return log.events.size() == 6; }));
  EXPECT_EQ(log.events, QStringList({"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose",
                                     "BeforeOpen", "AfterOpen"}));
  ASSERT_TRUE(port.Connected());
  bench.Send("again");
  EXPECT_TRUE(RunEventsUntil([&] { return log.received == "again"; }));
  port.OnLineLost = nullptr;
}

struct RefusalCase {
  const char* what;
  std::optional<PortError> Bench::*refusal;
  serial::ConfigureStep step;  // the part of a configuration refused
  const char* message;
  QStringList calls;  // of the transport, once the port is open and has tried to write
  QStringList events;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.what;
}

class ComPortTransportRefusal : public ComPortOverTransport,
                                public ::testing::WithParamInterface<RefusalCase> {};

// The transport's error leaves as EComPort with the step's text, the transport's code, kind and
// text; a refused line closes the transport again without the close events.
TEST_P(ComPortTransportRefusal, LeavesAsTheStepsErrorWithTheTransportsCodeAndKind) {
  const RefusalCase& c = GetParam();
  bench.*c.refusal = PortError{ErrorKind::Busy, 4321, "held elsewhere", c.step};
  const auto error = testsupport::Caught<EComPort>([&] {
    port.Open();
    port.WriteStr("x");
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(QString::fromUtf8(error->what()), QStringLiteral("%1 (Error: 4321)").arg(c.message));
  EXPECT_EQ(error->Code(), 4321);
  EXPECT_EQ(error->Kind(), ErrorKind::Busy);
  EXPECT_EQ(error->SystemText(), "held elsewhere");
  EXPECT_EQ(bench.calls, c.calls);
  EXPECT_EQ(log.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Transport, ComPortTransportRefusal,
    ::testing::Values(RefusalCase{"Open",
                                  &Bench::refuseOpen,
                                  serial::ConfigureStep::Line,
                                  "Unable to open com port",
                                  {"Open socket://bench:2217"},
                                  {"BeforeOpen"}},
                      RefusalCase{"QueueSizes",
                                  &Bench::refuseConfigure,
                                  serial::ConfigureStep::QueueSizes,
                                  "SetupComm function failed",
                                  {"Open socket://bench:2217", "Configure", "Close"},
                                  {"BeforeOpen"}},
                      RefusalCase{"Line",
                                  &Bench::refuseConfigure,
                                  serial::ConfigureStep::Line,
                                  "SetCommState function failed",
                                  {"Open socket://bench:2217", "Configure", "Close"},
                                  {"BeforeOpen"}},
                      RefusalCase{"Timeouts",
                                  &Bench::refuseConfigure,
                                  serial::ConfigureStep::Timeouts,
                                  "SetCommTimeouts failed",
                                  {"Open socket://bench:2217", "Configure", "Close"},
                                  {"BeforeOpen"}},
                      RefusalCase{"Write",
                                  &Bench::refuseWrite,
                                  serial::ConfigureStep::Line,
                                  "WriteFile function failed",
                                  {"Open socket://bench:2217", "Configure"},
                                  {"BeforeOpen", "AfterOpen"}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
