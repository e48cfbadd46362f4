#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// Where ser2net runs and listens, and the line it opens.
struct Ser2NetPlace {
  // A command that runs the server in place (it must exec, as `ip netns exec NAME` does, so
  // that the child's process is the server's), or nothing.
  QStringList wrapper;
  QString address = QStringLiteral("127.0.0.1");  // an IPv4 address the accepters listen on
  quint16 rfc2217Port = 0;                        // 0: a free loopback port
  quint16 rawPort = 0;
  int speed = 9600;  // 8N1
};

// The serial server ser2net as a child process, with a configuration written for the test:
// one RFC 2217 accepter and one raw TCP accepter, both forwarding to device (a
// pseudo-terminal's path). Every wait is bounded. The server is killed when the thread that
// made it ends, so that a test killed at its time limit leaves none behind.
class Ser2Net {
 public:
  // Starts the server and waits until both ports listen; throws std::runtime_error (with what
  // the server wrote) when it does not come up within startTimeoutMs. The first form listens on
  // free loopback ports, at 9600 8N1.
  explicit Ser2Net(const QString& device, int startTimeoutMs = 5000);
  Ser2Net(const QString& device, const Ser2NetPlace& place, int startTimeoutMs = 5000);
  ~Ser2Net();
  Ser2Net(const Ser2Net&) = delete;
  Ser2Net& operator=(const Ser2Net&) = delete;

  // Whether ser2net can be run here at all (in PATH or sbin); tests without it are skipped,
  // saying so.
  static bool Available();

  quint16 Rfc2217Port() const { return rfc2217Port_; }
  quint16 RawPort() const { return rawPort_; }
  QString Address() const { return address_; }
  qint64 Pid() const { return process_.processId(); }  // 0 once stopped
  QString Rfc2217Name() const;                         // "rfc2217://ADDRESS:PORT"
  QString RawName() const;                             // "socket://ADDRESS:PORT"

  // Ends the server with SIGTERM (its connections close) and waits for it. Safe to call twice.
  void Stop(int timeoutMs = 3000);

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QString address_;
  quint16 rfc2217Port_ = 0;
  quint16 rawPort_ = 0;
};

// A loopback TCP port that nothing listens on at the moment of asking.
quint16 FreeLoopbackPort();

// Whether something listens on the loopback TCP port (from /proc/net/tcp, without connecting).
bool Listening(quint16 port);
// The same for an IPv4 address, in the network namespace of the process pid.
bool Listening(const QString& address, quint16 port, qint64 pid);

}  // namespace testsupport
