// The support for network faults, checked on its own: the delaying proxy between plain sockets,
// and the namespaced ser2net whose link loses packets or fails, from plain sockets and pexilo.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "../cli/PexiloRun.h"
#include "support/core/DelayProxy.h"
#include "support/core/NetFaults.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::DelayProxy;
using testsupport::NetFaults;
using testsupport::PexiloRun;
using testsupport::RunPexilo;
using testsupport::SimProcess;

// A socket closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in Address(const QString& ip, quint16 port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.toLatin1().constData(), &address.sin_addr);
  return address;
}

// How a connection attempt ended within its time.
enum class Connect { Made, Refused, NoAnswer, OtherError };

// Connects to ip:port, waiting at most timeoutMs; the socket, when made.
Connect TryConnect(const QString& ip, quint16 port, int timeoutMs, Fd* made = nullptr) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr_in address = Address(ip, port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == ECONNREFUSED)
      return Connect::Refused;
    if (errno != EINPROGRESS)
      return Connect::OtherError;
    pollfd wait{fd.get(), POLLOUT, 0};
    if (::poll(&wait, 1, timeoutMs) == 0)
      return Connect::NoAnswer;
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error == ECONNREFUSED)
      return Connect::Refused;
    if (error != 0)
      return Connect::OtherError;
  }
  // Blocking again, for the plain reads and writes below.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  if (made != nullptr)
    *made = std::move(fd);
  return Connect::Made;
}

Fd ConnectOrFail(quint16 port) {
  Fd fd;
  EXPECT_EQ(TryConnect(QStringLiteral("127.0.0.1"), port, 5000, &fd), Connect::Made);
  return fd;
}

void SendAll(int fd, const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    sent += n;
  }
}

// What fd gives until count bytes have come, its end, an error or timeoutMs without anything.
QByteArray Receive(int fd, qsizetype count, int timeoutMs = 5000) {
  QByteArray got;
  char buffer[65536];
  while (got.size() < count) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) <= 0)
      break;
    const ssize_t n = ::recv(fd, buffer, std::min<qsizetype>(sizeof buffer, count - got.size()), 0);
    if (n <= 0)
      break;
    got.append(buffer, n);
  }
  return got;
}

// How a connection looks to its reader after a while: bytes, an end, a reset, or nothing.
enum class Seen { Bytes, End, Reset, Nothing };

Seen Look(int fd, int timeoutMs) {
  pollfd wait{fd, POLLIN, 0};
  if (::poll(&wait, 1, timeoutMs) == 0)
    return Seen::Nothing;
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
  if (n > 0)
    return Seen::Bytes;
  return n == 0 ? Seen::End : (errno == ECONNRESET ? Seen::Reset : Seen::Nothing);
}

std::ostream& operator<<(std::ostream& out, Connect connect) {
  static const char* const kNames[] = {"Made", "Refused", "NoAnswer", "OtherError"};
  return out << kNames[static_cast<int>(connect)];
}

std::ostream& operator<<(std::ostream& out, Seen seen) {
  static const char* const kNames[] = {"Bytes", "End", "Reset", "Nothing"};
  return out << kNames[static_cast<int>(seen)];
}

QByteArray EveryByteValue() {
  QByteArray bytes;
  for (int i = 0; i < 256; ++i)
    bytes.append(static_cast<char>(i));
  return bytes;
}

// A loopback server that sends back what it gets, one connection at a time, and ends a
// connection when its client does. It counts what it saw, for the proxy's far side.
class EchoServer {
 public:
  EchoServer() {
    listen_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Address(QStringLiteral("127.0.0.1"), 0);
    socklen_t length = sizeof address;
    ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_.get(), 8);
    ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoServer() {
    stopping_ = true;
    // Wakes the blocked accept or recv.
    ::shutdown(listen_.get(), SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      if (client_ >= 0)
        ::shutdown(client_, SHUT_RDWR);
    }
    thread_.join();
  }
  quint16 Port() const { return port_; }
  int Accepted() const { return accepted_; }
  int Resets() const { return resets_; }

 private:
  void Serve() {
    while (!stopping_) {
      Fd client(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0)
        return;
      ++accepted_;
      {
        // Under the lock, so that the destructor either sees this connection or this sees it.
        std::lock_guard lock(mutex_);
        if (stopping_)
          return;
        client_ = client.get();
      }
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == ECONNRESET)
          ++resets_;
        if (n <= 0)
          break;
        SendAll(client.get(), QByteArray(buffer, n));
      }
      std::lock_guard lock(mutex_);
      client_ = -1;
    }
  }

  Fd listen_;
  quint16 port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> accepted_ = 0;
  std::atomic<int> resets_ = 0;
  std::mutex mutex_;
  int client_ = -1;
  std::thread thread_;
};

TEST(DelayProxy, EachWayIsHeldForTheDelayAndEveryByteValueCrossesUnchanged) {
  EchoServer echo;
  DelayProxy proxy(QStringLiteral("127.0.0.1"), echo.Port(), 200);
  const Fd client = ConnectOrFail(proxy.Port());
  const QByteArray bytes = EveryByteValue();

  // The first round trip also waits for the connection to the server.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QElapsedTimer clock;
    clock.start();
    SendAll(client.get(), bytes);
    EXPECT_EQ(Receive(client.get(), bytes.size()), bytes);
    EXPECT_GE(clock.elapsed(), 400);
  }
  EXPECT_EQ(proxy.Accepted(), 1);
  EXPECT_EQ(echo.Accepted(), 1);

  // A new delay holds for what is read from then on.
  proxy.SetDelay(0);
  QElapsedTimer clock;
  clock.start();
  SendAll(client.get(), "\xFF\xFE");
  EXPECT_EQ(Receive(client.get(), 2), "\xFF\xFE");
  EXPECT_LT(clock.elapsed(), 400);
}

// Far more than a socket buffer, so that reads and writes come in pieces and the proxy's sink
// fills; the stream's end comes last, after every byte.
TEST(DelayProxy, ALargeStreamArrivesWholeAndInOrderAndItsEndAfterIt) {
  EchoServer echo;
  DelayProxy proxy(QStringLiteral("127.0.0.1"), echo.Port(), 20);
  const Fd client = ConnectOrFail(proxy.Port());
  QByteArray bytes(3 * 1024 * 1024, Qt::Uninitialized);
  QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);

  std::thread writer([&] {
    SendAll(client.get(), bytes);
    ::shutdown(client.get(), SHUT_WR);
  });
  const QByteArray back = Receive(client.get(), bytes.size() + 1, 10000);
  writer.join();
  EXPECT_EQ(back.size(), bytes.size());
  EXPECT_TRUE(back == bytes);
  EXPECT_EQ(Look(client.get(), 5000), Seen::End);
}

TEST(DelayProxy, AStallHoldsBothWaysAndNewConnectionsUntilItEnds) {
  EchoServer echo;
  DelayProxy proxy(QStringLiteral("127.0.0.1"), echo.Port());
  const Fd early = ConnectOrFail(proxy.Port());
  SendAll(early.get(), "x");
  ASSERT_EQ(Receive(early.get(), 1), "x");

  proxy.Stall(true);
  EXPECT_TRUE(proxy.Stalled());
  const QByteArray bytes = EveryByteValue();
  SendAll(early.get(), bytes);
  const Fd late = ConnectOrFail(proxy.Port());
  SendAll(late.get(), "late");
  EXPECT_EQ(Look(early.get(), 300), Seen::Nothing);
  EXPECT_EQ(Look(late.get(), 0), Seen::Nothing);
  // Not even the connection to the server was made.
  EXPECT_EQ(echo.Accepted(), 1);

  proxy.Stall(false);
  EXPECT_EQ(Receive(early.get(), bytes.size()), bytes);
  ::shutdown(early.get(), SHUT_WR);
  EXPECT_EQ(Look(early.get(), 5000), Seen::End);
  // The echo server takes one connection at a time: the late one's turn comes now.
  EXPECT_EQ(Receive(late.get(), 4), "late");
}

TEST(DelayProxy, ACutResetsBothSidesAndLaterConnectionsWork) {
  EchoServer echo;
  DelayProxy proxy(QStringLiteral("127.0.0.1"), echo.Port());
  {
    const Fd client = ConnectOrFail(proxy.Port());
    SendAll(client.get(), "a");
    ASSERT_EQ(Receive(client.get(), 1), "a");
    // Held bytes are dropped, not delivered late.
    proxy.Stall(true);
    SendAll(client.get(), "held");
    proxy.Cut();
    EXPECT_EQ(Look(client.get(), 5000), Seen::Reset);
    proxy.Stall(false);
  }
  const Fd again = ConnectOrFail(proxy.Port());
  SendAll(again.get(), "b");
  EXPECT_EQ(Receive(again.get(), 1), "b");
  EXPECT_EQ(echo.Resets(), 1);
  EXPECT_EQ(echo.Accepted(), 2);
}

TEST(DelayProxy, ItsEndClosesWhatIsOpenEvenWhileStalled) {
  EchoServer echo;
  std::optional<DelayProxy> proxy(std::in_place, QStringLiteral("127.0.0.1"), echo.Port(), 50);
  const Fd client = ConnectOrFail(proxy->Port());
  SendAll(client.get(), "a");
  ASSERT_EQ(Receive(client.get(), 1), "a");
  proxy->Stall(true);
  SendAll(client.get(), "b");
  const quint16 port = proxy->Port();
  proxy.reset();
  const Seen seen = Look(client.get(), 5000);
  EXPECT_TRUE(seen == Seen::End || seen == Seen::Reset);
  EXPECT_EQ(TryConnect(QStringLiteral("127.0.0.1"), port, 5000), Connect::Refused);
}

// The namespace, the simulated device in this one, and ser2net for it in that one.
class NetFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString why = NetFaults::Unavailable(); !why.isEmpty())
      GTEST_SKIP() << why.toStdString() << " (scripts/install-deps.sh installs the tools)";
    sim.emplace(simArgs);
    net.emplace();
    net->StartSer2Net(sim->PortPath());
  }

  // Connects to a port of the namespace's address.
  Connect Reach(quint16 port, int timeoutMs = 5000) const {
    return TryConnect(net->ServerAddress(), port, timeoutMs);
  }

  QStringList simArgs;
  std::optional<SimProcess> sim;
  std::optional<NetFaults> net;
};

// A port nothing listens on inside the namespace: its refusals show that packets pass.
constexpr quint16 kClosedPort = 9;
// Long enough for a SYN and its answer on the link many times over, short enough to wait.
constexpr int kNoAnswerMs = 500;

// One scheme per test: ser2net refuses a client for a moment after the last one has gone.
class NetFaultsScheme : public NetFaultsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NetFaultsScheme, PexiloReachesTheDeviceThroughTheNamespacedServer) {
  const QString port = GetParam() ? net->Rfc2217Name() : net->RawName();
  EXPECT_TRUE(port.contains(net->ServerAddress()));
  const PexiloRun info = RunPexilo({"info", "-p", port});
  EXPECT_EQ(info.exitCode, 0) << info.Err().toStdString();
  EXPECT_EQ(info.out, "PX1.0\n");
  EXPECT_EQ(sim->Received(), QByteArray("\xAA\xFF"));
}

INSTANTIATE_TEST_SUITE_P(Schemes, NetFaultsScheme, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Rfc2217" : "Raw"; });

TEST_F(NetFaultsTest, AnOutageSilencesTheServersPortsOnlyAndEndsWhenLifted) {
  net->Outage(true);
  EXPECT_EQ(Reach(NetFaults::kRfc2217Port, kNoAnswerMs), Connect::NoAnswer);
  EXPECT_EQ(Reach(NetFaults::kRawPort, kNoAnswerMs), Connect::NoAnswer);
  EXPECT_EQ(Reach(kClosedPort), Connect::Refused);

  // The attempts above never reached the server, which is free for pexilo at once.
  net->Outage(false);
  const PexiloRun info = RunPexilo({"info", "-p", net->Rfc2217Name()});
  EXPECT_EQ(info.exitCode, 0) << info.Err().toStdString();
}

// A device that answers a second late, so that its answer is sent while the link is down.
class NetFaultsSlowDevice : public NetFaultsTest {
 protected:
  NetFaultsSlowDevice() { simArgs = {"--delay", "1000"}; }
};

TEST_F(NetFaultsSlowDevice, AnOutageHoldsAnOpenConnectionsBytesBothWaysUntilItEnds) {
  Fd raw;
  ASSERT_EQ(TryConnect(net->ServerAddress(), NetFaults::kRawPort, 5000, &raw), Connect::Made);
  // The device's Connect command does not reach it while the link is down.
  net->Outage(true);
  SendAll(raw.get(), QByteArray("\xAA"));
  EXPECT_FALSE(sim->WaitForReceived(1, kNoAnswerMs));
  // TCP sends it again by itself once the link is back; the first resend waits a moment.
  net->Outage(false);
  ASSERT_TRUE(sim->WaitForReceived(1, 10000));
  // Its answer, a second later, does not come back while the link is down again.
  net->Outage(true);
  ASSERT_TRUE(sim->WaitForSent(1, 5000));
  EXPECT_EQ(Look(raw.get(), kNoAnswerMs), Seen::Nothing);
  net->Outage(false);
  const QByteArray reply = sim->Sent();
  EXPECT_EQ(Receive(raw.get(), reply.size(), 10000), reply);
}

TEST_F(NetFaultsTest, FullLossDropsEverythingAndPartialLossSome) {
  net->Loss(100);
  EXPECT_EQ(Reach(NetFaults::kRawPort, kNoAnswerMs), Connect::NoAnswer);
  EXPECT_EQ(Reach(kClosedPort, kNoAnswerMs), Connect::NoAnswer);
  net->Clear();
  EXPECT_EQ(Reach(kClosedPort), Connect::Refused);

  // Datagrams to a socket inside: none resent, so what arrives is what the rules let pass.
  Fd inside;
  net->RunInside([&] { inside = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); });
  const int buffer = 4 << 20;
  ::setsockopt(inside.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  const sockaddr_in address = Address(net->ServerAddress(), 5000);
  ASSERT_EQ(::bind(inside.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const Fd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const auto arriving = [&](int count) {
    for (int i = 0; i < count; ++i)
      ::sendto(sender.get(), "d", 1, 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof address);
    int arrived = 0;
    char byte = 0;
    pollfd wait{inside.get(), POLLIN, 0};
    while (::poll(&wait, 1, 300) > 0 && ::recv(inside.get(), &byte, 1, 0) == 1)
      ++arrived;
    return arrived;
  };
  const int sent = 400;
  EXPECT_EQ(arriving(sent), sent);
  net->Loss(50);
  // Half of them on average; these bounds are more than six standard deviations away.
  const int halved = arriving(sent);
  EXPECT_GT(halved, sent / 4);
  EXPECT_LT(halved, sent * 3 / 4);
}

TEST(NetFaults, EachInstanceHasItsOwnSubnetAndLeavesNothingBehind) {
  if (const QString why = NetFaults::Unavailable(); !why.isEmpty())
    GTEST_SKIP() << why.toStdString();
  SimProcess sim;
  QStringList names;
  QStringList links;
  qint64 serverPid = 0;
  {
    NetFaults one;
    NetFaults two;
    EXPECT_NE(one.ServerAddress(), two.ServerAddress());
    EXPECT_NE(one.Name(), two.Name());
    one.StartSer2Net(sim.PortPath());
    one.Loss(30);
    serverPid = one.Server()->Pid();
    for (const NetFaults* net : {&one, &two}) {
      names << net->Name();
      links << "pxf" + net->HostAddress().section('.', 2, 2) + "h";
    }
    for (const QString& link : links)
      EXPECT_TRUE(QFileInfo::exists("/sys/class/net/" + link)) << link.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(serverPid)));
  for (const QString& name : names)
    EXPECT_FALSE(QFileInfo::exists("/run/netns/" + name)) << name.toStdString();
  for (const QString& link : links)
    EXPECT_FALSE(QFileInfo::exists("/sys/class/net/" + link)) << link.toStdString();
}

// The two together: a slow link to a namespaced server, as a program sees it.
TEST_F(NetFaultsTest, PexiloWorksThroughTheProxyInFrontOfTheNamespacedServer) {
  DelayProxy proxy(net->ServerAddress(), NetFaults::kRfc2217Port, 100);
  const PexiloRun info = RunPexilo({"info", "-p", proxy.Name(QStringLiteral("rfc2217"))});
  EXPECT_EQ(info.exitCode, 0) << info.Err().toStdString();
  EXPECT_EQ(info.out, "PX1.0\n");
  EXPECT_EQ(proxy.Accepted(), 1);
}

}  // namespace
