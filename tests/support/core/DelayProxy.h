#pragma once

#include <sys/socket.h>

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace testsupport {

// A TCP proxy on a free loopback port that forwards every connection to a target, as a slow or
// stuck network between a program and its server would. It runs on a thread of its own; its
// settings may change from any thread while connections are open.
//
// Delay: every chunk read from either side is held for the delay before it is written to the
// other side, in order, so that a request and its reply take twice the delay. A new connection
// is accepted at once, but its connection to the target is made only after the delay, as the
// first packets of a slow link would be. An end of stream is delayed as the bytes before it.
//
// Stall: while stalled nothing is forwarded either way, nor is a target connection made; what
// arrives meanwhile is held (up to a bound per direction, after which the proxy stops reading,
// so that the sender's own buffers fill as they would behind a stuck link) and flows again, in
// order, once the stall ends.
//
// Bytes pass unchanged. Every connection ends when the proxy is destroyed.
class DelayProxy {
 public:
  // Listens on 127.0.0.1 (a free port) and forwards to host:port (a numeric address or a name
  // looked up now); throws std::runtime_error when either cannot be had.
  DelayProxy(const QString& host, quint16 port, int delayMs = 0);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  quint16 Port() const { return port_; }
  // "SCHEME://127.0.0.1:PORT", e.g. Name("rfc2217").
  QString Name(const QString& scheme) const;

  // The delay for chunks read from now on (those already held keep theirs, but never overtake
  // one another).
  void SetDelay(int ms);
  int Delay() const;
  void Stall(bool on);
  bool Stalled() const;
  // Resets every open connection on both sides (SO_LINGER 0: the peers see ECONNRESET) and
  // drops what was held for them; the proxy goes on accepting new ones. Returns once done.
  void Cut();

  // Connections accepted so far (including ones that have ended).
  int Accepted() const;

  // At most this much is held per direction of a connection.
  static constexpr std::size_t kHeldLimit = 1 << 20;

 private:
  void Run(sockaddr_storage target, socklen_t targetLength);
  void Wake() const;

  int listenFd_ = -1;
  int wakeFd_ = -1;  // an eventfd: settings changed, or the end
  quint16 port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable cutDone_;
  int delayMs_ = 0;
  bool stalled_ = false;
  bool stopping_ = false;
  std::uint64_t cutsAsked_ = 0;
  std::uint64_t cutsDone_ = 0;
  int accepted_ = 0;

  std::thread thread_;
};

}  // namespace testsupport
