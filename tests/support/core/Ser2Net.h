#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// The serial server ser2net as a child process, with a configuration written for the test:
// one RFC 2217 accepter and one raw TCP accepter on free loopback ports, both forwarding to
// device (a pseudo-terminal's path) at 9600 8N1. Every wait is bounded.
class Ser2Net {
 public:
  // Starts the server and waits until both ports listen; throws std::runtime_error (with what
  // the server wrote) when it does not come up within startTimeoutMs.
  explicit Ser2Net(const QString& device, int startTimeoutMs = 5000);
  ~Ser2Net();
  Ser2Net(const Ser2Net&) = delete;
  Ser2Net& operator=(const Ser2Net&) = delete;

  // Whether ser2net can be run here at all (in PATH or sbin); tests without it are skipped,
  // saying so.
  static bool Available();

  quint16 Rfc2217Port() const { return rfc2217Port_; }
  quint16 RawPort() const { return rawPort_; }
  QString Rfc2217Name() const;  // "rfc2217://127.0.0.1:PORT"
  QString RawName() const;      // "socket://127.0.0.1:PORT"

  // Ends the server with SIGTERM (its connections close) and waits for it. Safe to call twice.
  void Stop(int timeoutMs = 3000);

 private:
  QTemporaryDir dir_;
  QProcess process_;
  quint16 rfc2217Port_ = 0;
  quint16 rawPort_ = 0;
};

// A loopback TCP port that nothing listens on at the moment of asking.
quint16 FreeLoopbackPort();

// Whether something listens on the loopback TCP port (from /proc/net/tcp, without connecting).
bool Listening(quint16 port);

}  // namespace testsupport
