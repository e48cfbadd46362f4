// The Linux side of network ports: resolving, connecting and the socket calls.
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <climits>

#include "serial/NetSocket.h"
#include "serial/SystemErrors.h"

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds to the deadline for poll: 0 once it has passed, at least 1 while any is left.
int MillisecondsTo(Deadline deadline) {
  const auto rest = deadline - Clock::now();
  // Once the deadline has passed, poll gets 0 and only looks without waiting.
  if (rest <= Clock::duration::zero())
    return 0;
  // Rounding up keeps a remainder such as 0.3 ms at 1 rather than 0, so poll does not return early
  // and spin; INT_MAX caps a far deadline.
  return static_cast<int>(
      std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(rest).count(), INT_MAX));
}

// Waits for events on fd until the deadline; the events seen, 0 when it came first.
short WaitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd state{fd, events, 0};
    const int ready = ::poll(&state, 1, MillisecondsTo(deadline));
    if (ready > 0)
      return state.revents;
    // An interrupted poll is retried with the time recomputed, so the deadline still holds.
    if (ready == 0 || errno != EINTR)
      return 0;
  }
}

// Owns a non-blocking descriptor and closes it on destruction; copying is deleted so it is closed
// only once.
class LinuxSocket final : public NetSocket {
 public:
  explicit LinuxSocket(int fd) : fd_(fd) {}
  ~LinuxSocket() override { ::close(fd_); }
  LinuxSocket(const LinuxSocket&) = delete;
  LinuxSocket& operator=(const LinuxSocket&) = delete;

  qintptr Handle() const override { return fd_; }

  Received Receive(char* buffer, std::size_t size) override {
    Received received;
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, size, 0);
      if (got > 0) {
        received.count = static_cast<std::size_t>(got);
      } else if (got == 0) {
        // recv also returns 0 for a zero-length buffer, which says nothing about the peer, so only
        // a real read counts as a close.
        received.closed = size > 0;
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        received.error = PortErrorOf(errno);
      }
      return received;
    }
  }

  std::optional<PortError> Send(const char* data, std::size_t size, Deadline deadline) override {
    std::size_t done = 0;
    while (done < size) {
      // MSG_NOSIGNAL: a closed connection is an error here, not a SIGPIPE for the process.
      const ssize_t sent = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR)
        continue;
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return PortErrorOf(errno);
      // The send queue is full, so wait for room.
      const short seen = WaitFor(fd_, POLLOUT, deadline);
      if (seen == 0)
        return PortErrorOf(ETIMEDOUT);
      // poll reported something other than room (hang-up or error), so the connection is treated
      // as closed.
      if (!(seen & POLLOUT))
        return ConnectionClosed();
    }
    return std::nullopt;
  }

  Outstanding Unacknowledged() override {
    Outstanding outstanding;
    int queued = 0;
    // The kernel's count of bytes still in the socket's send queue.
    if (ioctl(fd_, SIOCOUTQ, &queued) == 0)
      outstanding.unacknowledged = std::max(queued, 0);
    pollfd state{fd_, 0, 0};
    // poll reports POLLHUP and POLLERR even with no events asked for; timeout 0 keeps this from
    // waiting.
    outstanding.failed = ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR));
    return outstanding;
  }

  std::optional<std::chrono::microseconds> RoundTrip() override {
    tcp_info info{};
    socklen_t length = sizeof info;
    // tcpi_rtt is 0 until the kernel has measured a round trip.
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_rtt == 0)
      return std::nullopt;
    return std::chrono::microseconds(info.tcpi_rtt);
  }

  bool Resent() override {
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_total_retrans > 0;
  }

  void DiscardOnClose() override {
    // Linger on with a zero timeout makes close send a reset and drop unsent data.
    const linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }

  bool ConnectSettled() override {
    pollfd state{fd_, POLLOUT, 0};
    return ::poll(&state, 1, 0) > 0;
  }

  std::optional<PortError> ConnectResult() override {
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR gives the connect's outcome and clears it; if getsockopt itself fails, its errno is
    // reported instead.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      error = errno;
    if (error != 0)
      return PortErrorOf(error);
    return std::nullopt;
  }

 private:
  int fd_;
};

}  // namespace

// A refused connection makes the socket writable, which its notifier tells.
const std::chrono::milliseconds kConnectLookEvery{0};

PortError ConnectionClosed() {
  return PortErrorOf(ECONNRESET);
}

PortError WaitTimedOut() {
  return PortErrorOf(ETIMEDOUT);
}

PortError PortInUse() {
  PortError error = PortErrorOf(EBUSY);
  // The kind is set so that callers can tell a busy port from other failures.
  error.kind = ErrorKind::Busy;
  return error;
}

PortError WaitAbandoned() {
  PortError error = PortErrorOf(EINTR);
  // The kind is set so that callers can tell a stop request from a failure.
  error.kind = ErrorKind::Interrupted;
  return error;
}

std::vector<NetAddress> LookUpHost(const QString& host, quint16 port, bool numericOnly,
                                   PortError& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_ADDRCONFIG returns only families this host has an address for; AI_NUMERICHOST skips name
  // resolution.
  hints.ai_flags = AI_ADDRCONFIG | (numericOnly ? AI_NUMERICHOST : 0);
  addrinfo* found = nullptr;
  const QByteArray service = QByteArray::number(port);
  if (const int failed =
          getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found)) {
    // getaddrinfo returns its own EAI codes, not errno values, so our own code is used, with
    // gai_strerror's text.
    error =
        PortError{ErrorKind::NotFound, kHostNotFound, QString::fromLocal8Bit(gai_strerror(failed))};
    return {};
  }
  std::vector<NetAddress> addresses;
  // Each address is copied out so the list can be freed below.
  for (const addrinfo* a = found; a; a = a->ai_next)
    addresses.push_back({a->ai_family, a->ai_socktype, a->ai_protocol,
                         QByteArray(reinterpret_cast<const char*>(a->ai_addr),
                                    static_cast<qsizetype>(a->ai_addrlen))});
  freeaddrinfo(found);
  return addresses;
}

std::unique_ptr<NetSocket> StartConnecting(const NetAddress& address, PortError& error) {
  // Non-blocking, so connect returns at once and waiting happens in the caller's event loop.
  const int fd =
      ::socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
  if (fd < 0) {
    error = PortErrorOf(errno);
    return nullptr;
  }
  // Wrapped at once so that the descriptor is closed on the failure returns below.
  auto socket = std::make_unique<LinuxSocket>(fd);
  // Commands are single bytes, each to go at once.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.address.constData()),
                static_cast<socklen_t>(address.address.size())) != 0 &&
      errno != EINPROGRESS && errno != EINTR) {
    error = PortErrorOf(errno);
    return nullptr;
  }
  return socket;
}

}  // namespace serial
