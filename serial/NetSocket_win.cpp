// The Windows side of network ports: resolving, connecting and the socket calls, with Winsock 2.
//
// The TCP state query (SIO_TCP_INFO) came with Windows 10 version 1703; the headers declare it
// only for that version on, and Qt 6 runs on Windows 10 alone.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif
// Winsock 2 comes before every other Windows header.
#include <winsock2.h>

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <QtGlobal>
#include <algorithm>
#include <climits>

#include "serial/NetSocket.h"
#include "serial/SystemErrors.h"

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;

// Winsock is started once for the process and stays up until it ends; the result is that of
// the one start.
int StartWinsock() {
  static const int result = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

// Milliseconds to the deadline: 0 once it has passed, at least 1 while any is left.
int MillisecondsTo(Deadline deadline) {
  const auto rest = deadline - Clock::now();
  if (rest <= Clock::duration::zero())
    return 0;
  return static_cast<int>(
      std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(rest).count(), INT_MAX));
}

// Waits for events on socket until the deadline; the events seen, 0 when it came first.
short WaitFor(SOCKET socket, short events, Deadline deadline) {
  WSAPOLLFD state{socket, events, 0};
  if (WSAPoll(&state, 1, MillisecondsTo(deadline)) > 0)
    return state.revents;
  return 0;
}

class WinSocket final : public NetSocket {
 public:
  explicit WinSocket(SOCKET socket) : socket_(socket) {}
  ~WinSocket() override { closesocket(socket_); }
  WinSocket(const WinSocket&) = delete;
  WinSocket& operator=(const WinSocket&) = delete;

  qintptr Handle() const override { return static_cast<qintptr>(socket_); }

  Received Receive(char* buffer, std::size_t size) override {
    Received received;
    const int got =
        recv(socket_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (got > 0) {
      received.count = static_cast<std::size_t>(got);
    } else if (got == 0) {
      received.closed = size > 0;
    } else if (const int error = WSAGetLastError(); error != WSAEWOULDBLOCK) {
      received.error = PortErrorOf(error);
    }
    return received;
  }

  std::optional<PortError> Send(const char* data, std::size_t size, Deadline deadline) override {
    std::size_t done = 0;
    while (done < size) {
      const int part = static_cast<int>(std::min<std::size_t>(size - done, INT_MAX));
      const int sent = send(socket_, data + done, part, 0);
      if (sent > 0) {
        done += static_cast<std::size_t>(sent);
        continue;
      }
      if (const int error = WSAGetLastError(); sent < 0 && error != WSAEWOULDBLOCK)
        return PortErrorOf(error);
      const short seen = WaitFor(socket_, POLLWRNORM, deadline);
      if (seen == 0)
        return WaitTimedOut();
      if (!(seen & POLLWRNORM))
        return ConnectionClosed();
    }
    return std::nullopt;
  }

  // Where the system cannot tell (Windows before 10 version 1703, Wine), nothing is known.
  Outstanding Unacknowledged() override {
    Outstanding outstanding;
    if (const std::optional<TCP_INFO_v0> info = Info()) {
      outstanding.unacknowledged = static_cast<qsizetype>(info->BytesInFlight);
      outstanding.failed = info->State == TCPSTATE_CLOSED;
    }
    return outstanding;
  }

  std::optional<std::chrono::microseconds> RoundTrip() override {
    const std::optional<TCP_INFO_v0> info = Info();
    if (!info || info->RttUs == 0)
      return std::nullopt;
    return std::chrono::microseconds(info->RttUs);
  }

  bool Resent() override {
    const std::optional<TCP_INFO_v0> info = Info();
    return info && info->BytesRetrans > 0;
  }

  void DiscardOnClose() override {
    const linger reset{1, 0};
    setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  }

  bool ConnectSettled() override { return SelectConnect().ready != 0; }

  std::optional<PortError> ConnectResult() override {
    const Connecting state = SelectConnect();
    if (state.ready == SOCKET_ERROR)
      return PortErrorOf(WSAGetLastError());
    if (state.failed || state.ready == 0) {
      int error = 0;
      int length = sizeof error;
      if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        error = WSAGetLastError();
      return PortErrorOf(error != 0 ? error : WSAECONNREFUSED);
    }
    return std::nullopt;
  }

 private:
  std::optional<TCP_INFO_v0> Info() const {
    TCP_INFO_v0 info{};
    DWORD version = 0;
    DWORD returned = 0;
    if (WSAIoctl(socket_, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned,
                 nullptr, nullptr) != 0)
      return std::nullopt;
    return info;
  }

  struct Connecting {
    int ready = 0;  // select's result: 0 while still connecting
    bool failed = false;
  };
  // select, not WSAPoll: WSAPoll does not report a refused connection on every Windows 10.
  Connecting SelectConnect() const {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket_, &writable);
    FD_SET(socket_, &failed);
    timeval now{0, 0};
    Connecting state;
    state.ready = select(0, nullptr, &writable, &failed, &now);
    state.failed = state.ready > 0 && FD_ISSET(socket_, &failed);
    return state;
  }

  SOCKET socket_;
};

}  // namespace

// Wine does not tell a socket's notifier of a refused connection, nor does every Windows 10 tell
// WSAPoll: select is asked that often as well.
const std::chrono::milliseconds kConnectLookEvery{20};

PortError ConnectionClosed() {
  return PortErrorOf(WSAECONNRESET);
}

PortError WaitTimedOut() {
  return PortErrorOf(WSAETIMEDOUT);
}

PortError PortInUse() {
  PortError error = PortErrorOf(ERROR_BUSY);
  error.kind = ErrorKind::Busy;
  return error;
}

PortError WaitAbandoned() {
  PortError error = PortErrorOf(WSAEINTR);
  error.kind = ErrorKind::Interrupted;
  return error;
}

std::vector<NetAddress> LookUpHost(const QString& host, quint16 port, bool numericOnly,
                                   PortError& error) {
  if (const int failed = StartWinsock(); failed != 0) {
    error = PortErrorOf(failed);
    return {};
  }
  // No AI_ADDRCONFIG: Windows does not count the loopback address as configured, so a machine
  // without a network could not reach a server on itself.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  const QByteArray service = QByteArray::number(port);
  if (const int failed =
          getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found)) {
    error = PortError{ErrorKind::NotFound, kHostNotFound, PortErrorOf(failed).text};
    return {};
  }
  std::vector<NetAddress> addresses;
  for (const addrinfo* a = found; a; a = a->ai_next)
    addresses.push_back({a->ai_family, a->ai_socktype, a->ai_protocol,
                         QByteArray(reinterpret_cast<const char*>(a->ai_addr),
                                    static_cast<qsizetype>(a->ai_addrlen))});
  freeaddrinfo(found);
  return addresses;
}

std::unique_ptr<NetSocket> StartConnecting(const NetAddress& address, PortError& error) {
  if (const int failed = StartWinsock(); failed != 0) {
    error = PortErrorOf(failed);
    return nullptr;
  }
  // Not inherited by child processes, as the Linux unit's SOCK_CLOEXEC.
  const SOCKET socket = WSASocketW(address.family, address.type, address.protocol, nullptr, 0,
                                   WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    error = PortErrorOf(WSAGetLastError());
    return nullptr;
  }
  auto connecting = std::make_unique<WinSocket>(socket);
  u_long nonBlocking = 1;
  if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    error = PortErrorOf(WSAGetLastError());
    return nullptr;
  }
  // Commands are single bytes, each to go at once.
  const BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  if (connect(socket, reinterpret_cast<const sockaddr*>(address.address.constData()),
              static_cast<int>(address.address.size())) != 0) {
    if (const int failed = WSAGetLastError(); failed != WSAEWOULDBLOCK) {
      error = PortErrorOf(failed);
      return nullptr;
    }
  }
  return connecting;
}

}  // namespace serial
