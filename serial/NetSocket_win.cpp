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

  // Windows does not tell how many bytes sent are still queued on this machine: Send has handed
  // every byte to the system, and that is as far as this can see.
  std::optional<PortError> WaitSent(Deadline) override { return std::nullopt; }

  // Waits while the system counts bytes in flight. Where it cannot tell (Windows before 10
  // version 1703, Wine), the bytes count as acknowledged at once.
  std::optional<PortError> WaitAcknowledged(Deadline deadline) override {
    int stepMs = 1;
    for (;;) {
      TCP_INFO_v0 info{};
      DWORD version = 0;
      DWORD returned = 0;
      if (WSAIoctl(socket_, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned,
                   nullptr, nullptr) != 0 ||
          info.BytesInFlight == 0)
        return std::nullopt;
      // A connection that was reset keeps its count of bytes in flight for good.
      if (info.State == TCPSTATE_CLOSED)
        return ConnectionClosed();
      const int left = MillisecondsTo(deadline);
      if (left == 0)
        return WaitTimedOut();
      Sleep(static_cast<DWORD>(std::min(stepMs, left)));
      stepMs = std::min(stepMs * 2, 20);
    }
  }

  bool WaitReadable(Deadline deadline) override {
    return WaitFor(socket_, POLLRDNORM, deadline) != 0;
  }

 private:
  SOCKET socket_;
};

// Connects socket to address without waiting past the deadline; 0 or the error. select, not
// WSAPoll: WSAPoll does not report a refused connection on every Windows 10.
int ConnectWithin(SOCKET socket, const addrinfo& address, Deadline deadline) {
  if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0)
    return 0;
  if (const int error = WSAGetLastError(); error != WSAEWOULDBLOCK)
    return error;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  const int wait = MillisecondsTo(deadline);
  timeval limit{wait / 1000, (wait % 1000) * 1000};
  const int ready = select(0, nullptr, &writable, &failed, &limit);
  if (ready == SOCKET_ERROR)
    return WSAGetLastError();
  if (ready == 0)
    return WSAETIMEDOUT;
  int error = 0;
  int length = sizeof error;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
    return WSAGetLastError();
  return error;
}

}  // namespace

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

std::unique_ptr<NetSocket> ConnectTcp(const QString& host, quint16 port,
                                      std::chrono::milliseconds timeout, PortError& error) {
  const Deadline deadline = Clock::now() + timeout;
  if (const int failed = StartWinsock(); failed != 0) {
    error = PortErrorOf(failed);
    return nullptr;
  }
  // No AI_ADDRCONFIG: Windows does not count the loopback address as configured, so a machine
  // without a network could not reach a server on itself.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const QByteArray service = QByteArray::number(port);
  if (const int failed =
          getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &addresses)) {
    error = PortError{ErrorKind::NotFound, kHostNotFound, PortErrorOf(failed).text};
    return nullptr;
  }

  int lastError = WSAECONNREFUSED;
  std::unique_ptr<NetSocket> connected;
  for (const addrinfo* address = addresses; address && !connected; address = address->ai_next) {
    // Not inherited by child processes, as the Linux unit's SOCK_CLOEXEC.
    const SOCKET socket = WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol,
                                     nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
      lastError = WSAGetLastError();
      continue;
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0)
      lastError = WSAGetLastError();
    else
      lastError = ConnectWithin(socket, *address, deadline);
    if (lastError != 0) {
      closesocket(socket);
      continue;
    }
    // Commands are single bytes, each to go at once.
    const BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    connected = std::make_unique<WinSocket>(socket);
  }
  freeaddrinfo(addresses);
  if (!connected)
    error = PortErrorOf(lastError);
  return connected;
}

}  // namespace serial
