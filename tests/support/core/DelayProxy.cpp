#include "tests/support/core/DelayProxy.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// More open connections than any test makes; past it the proxy stops accepting for a while.
constexpr std::size_t kMaxLinks = 64;
constexpr std::size_t kReadSize = 16 * 1024;

// A chunk waiting for its time; an empty one with end set stands for the sender's end of stream.
struct Held {
  Clock::time_point due;
  std::string bytes;
  bool end = false;
};

// One way of a connection: from a source socket to a sink socket.
struct Direction {
  std::deque<Held> held;
  std::size_t bytes = 0;
  Clock::time_point lastDue{};
  bool readEnded = false;  // the source's end of stream has been read
  bool shut = false;       // and passed on to the sink
};

struct Link {
  int client = -1;
  int server = -1;
  Clock::time_point connectAt;
  bool connecting = false;
  bool connected = false;
  bool broken = false;
  Direction up;    // client to server
  Direction down;  // server to client
};

// Closing with SO_LINGER {on, 0} sends a reset and drops what the kernel still holds.
void Reset(int fd) {
  if (fd < 0)
    return;
  const linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(fd);
}

void Close(int fd) {
  if (fd >= 0)
    ::close(fd);
}

// Reads what the source has into the direction's queue; false when the connection broke.
bool Take(int source, Direction& direction, Clock::time_point now, int delayMs) {
  char buffer[kReadSize];
  const ssize_t n = ::recv(source, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  // Never before the chunk ahead of it, whatever the delay was then.
  const Clock::time_point due =
      std::max(now + std::chrono::milliseconds(delayMs), direction.lastDue);
  direction.lastDue = due;
  if (n == 0) {
    direction.readEnded = true;
    direction.held.push_back({due, {}, true});
    return true;
  }
  direction.held.push_back({due, std::string(buffer, static_cast<std::size_t>(n)), false});
  direction.bytes += static_cast<std::size_t>(n);
  return true;
}

// Writes the chunks that are due to the sink, until the sink's buffer is full; false when the
// connection broke.
bool Give(int sink, Direction& direction, Clock::time_point now) {
  while (!direction.held.empty() && direction.held.front().due <= now) {
    Held& front = direction.held.front();
    if (front.end) {
      ::shutdown(sink, SHUT_WR);
      direction.shut = true;
      direction.held.pop_front();
      continue;
    }
    const ssize_t n =
        ::send(sink, front.bytes.data(), front.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    direction.bytes -= static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < front.bytes.size()) {
      front.bytes.erase(0, static_cast<std::size_t>(n));
      return true;
    }
    direction.held.pop_front();
  }
  return true;
}

// Whether the direction has a chunk due now that could not be written (the sink is full).
bool Blocked(const Direction& direction, Clock::time_point now) {
  return !direction.held.empty() && direction.held.front().due <= now;
}

void Earliest(std::optional<Clock::time_point>& wake, Clock::time_point at) {
  if (!wake || at < *wake)
    wake = at;
}

}  // namespace

DelayProxy::DelayProxy(const QString& host, quint16 port, int delayMs) : delayMs_(delayMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const QByteArray service = QByteArray::number(port);
  if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found) != 0 ||
      found == nullptr)
    throw std::runtime_error("DelayProxy: cannot look up " + host.toStdString());
  sockaddr_storage target{};
  const socklen_t targetLength = found->ai_addrlen;
  std::memcpy(&target, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Close(listenFd_);
    throw std::runtime_error("DelayProxy: cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    Close(listenFd_);
    throw std::runtime_error("DelayProxy: no eventfd");
  }
  thread_ = std::thread([this, target, targetLength] { Run(target, targetLength); });
}

DelayProxy::~DelayProxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
  Close(listenFd_);
  Close(wakeFd_);
}

QString DelayProxy::Name(const QString& scheme) const {
  return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port_);
}

void DelayProxy::SetDelay(int ms) {
  {
    std::lock_guard lock(mutex_);
    delayMs_ = std::max(0, ms);
  }
  Wake();
}

int DelayProxy::Delay() const {
  std::lock_guard lock(mutex_);
  return delayMs_;
}

void DelayProxy::Stall(bool on) {
  {
    std::lock_guard lock(mutex_);
    stalled_ = on;
  }
  Wake();
}

bool DelayProxy::Stalled() const {
  std::lock_guard lock(mutex_);
  return stalled_;
}

void DelayProxy::Cut() {
  std::unique_lock lock(mutex_);
  const std::uint64_t asked = ++cutsAsked_;
  lock.unlock();
  Wake();
  lock.lock();
  cutDone_.wait_for(lock, std::chrono::seconds(5), [&] { return cutsDone_ >= asked; });
}

int DelayProxy::Accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void DelayProxy::Wake() const {
  const std::uint64_t one = 1;
  // A full counter already means "look again".
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void DelayProxy::Run(sockaddr_storage target, socklen_t targetLength) {
  std::list<Link> links;
  const auto resetAll = [&] {
    for (Link& link : links) {
      Reset(link.client);
      Reset(link.server);
    }
    links.clear();
  };

  for (;;) {
    int delayMs = 0;
    bool stalled = false;
    bool cut = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_)
        break;
      delayMs = delayMs_;
      stalled = stalled_;
      cut = cutsDone_ < cutsAsked_;
    }
    if (cut) {
      resetAll();
      {
        std::lock_guard lock(mutex_);
        cutsDone_ = cutsAsked_;
      }
      cutDone_.notify_all();
    }

    // Connections to the target that are due, and chunks that are due.
    Clock::time_point now = Clock::now();
    if (!stalled) {
      for (Link& link : links) {
        if (!link.connecting && !link.connected && link.connectAt <= now) {
          link.server = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
          link.connecting = link.server >= 0;
          if (link.server < 0 || (::connect(link.server, reinterpret_cast<const sockaddr*>(&target),
                                            targetLength) != 0 &&
                                  errno != EINPROGRESS))
            link.broken = true;
        }
        if (link.connected && !link.broken)
          link.broken = !Give(link.server, link.up, now) || !Give(link.client, link.down, now);
      }
    }
    // A broken connection is reset on both sides, as the network would show it; one that ended
    // both ways is closed.
    for (auto it = links.begin(); it != links.end();) {
      if (it->broken) {
        Reset(it->client);
        Reset(it->server);
        it = links.erase(it);
      } else if (it->up.shut && it->down.shut) {
        Close(it->client);
        Close(it->server);
        it = links.erase(it);
      } else {
        ++it;
      }
    }

    // What to wait for, and until when.
    std::vector<pollfd> fds;
    std::vector<std::pair<Link*, bool>> owners;  // per fd from the third on: link, is its server
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({links.size() < kMaxLinks ? listenFd_ : -1, POLLIN, 0});
    std::optional<Clock::time_point> wake;
    for (Link& link : links) {
      short clientEvents = 0;
      if (!link.up.readEnded && link.up.bytes < kHeldLimit)
        clientEvents |= POLLIN;
      short serverEvents = 0;
      if (link.connecting) {
        serverEvents |= POLLOUT;
      } else if (link.connected) {
        if (!link.down.readEnded && link.down.bytes < kHeldLimit)
          serverEvents |= POLLIN;
      } else if (!stalled) {
        Earliest(wake, link.connectAt);
      }
      if (!stalled && link.connected) {
        if (Blocked(link.up, now))
          serverEvents |= POLLOUT;
        else if (!link.up.held.empty())
          Earliest(wake, link.up.held.front().due);
        if (Blocked(link.down, now))
          clientEvents |= POLLOUT;
        else if (!link.down.held.empty())
          Earliest(wake, link.down.held.front().due);
      }
      // A socket with nothing to wait for is left out: a closed one would report a hang-up on
      // every call.
      fds.push_back({clientEvents != 0 ? link.client : -1, clientEvents, 0});
      owners.emplace_back(&link, false);
      fds.push_back({serverEvents != 0 ? link.server : -1, serverEvents, 0});
      owners.emplace_back(&link, true);
    }
    int timeoutMs = -1;
    if (wake) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now());
      timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
      break;

    now = Clock::now();
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0)
        continue;
      Link& link = *owners[i - 2].first;
      if (link.broken)
        continue;
      if (!owners[i - 2].second) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && (fds[i].events & POLLIN) != 0)
          link.broken = !Take(link.client, link.up, now, delayMs);
      } else if (link.connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(link.server, SOL_SOCKET, SO_ERROR, &error, &size);
        link.connecting = false;
        link.connected = error == 0;
        link.broken = error != 0;
      } else if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                 (fds[i].events & POLLIN) != 0) {
        link.broken = !Take(link.server, link.down, now, delayMs);
      }
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) != 0) {
      for (;;) {
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
          break;
        Link& link = links.emplace_back();
        link.client = client;
        link.connectAt = now + std::chrono::milliseconds(delayMs);
        std::lock_guard lock(mutex_);
        ++accepted_;
        if (links.size() >= kMaxLinks)
          break;
      }
    }
  }
  // The end: every connection closes as it is.
  for (Link& link : links) {
    Close(link.client);
    Close(link.server);
  }
}

}  // namespace testsupport
