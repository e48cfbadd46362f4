#include "tests/support/core/Ser2Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <stdexcept>

namespace testsupport {

quint16 FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  quint16 port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  if (port == 0)
    throw std::runtime_error("no free loopback port");
  return port;
}

namespace {

bool ListeningIn(const QString& table, const QString& address, quint16 port) {
  QFile file(table);
  if (!file.open(QIODevice::ReadOnly))
    return false;
  in_addr ip{};
  if (::inet_pton(AF_INET, address.toLatin1().constData(), &ip) != 1)
    return false;
  // "sl local_address rem_address st ...": the kernel prints the address as the number its
  // bytes in network order make on this machine, 127.0.0.1:8080 as 0100007F:1F90 here; 0A is a
  // listening socket.
  const QByteArray local = QByteArray::number(ip.s_addr, 16).toUpper().rightJustified(8, '0') +
                           ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
      return true;
  }
  return false;
}

}  // namespace

bool Listening(quint16 port) {
  return ListeningIn(QStringLiteral("/proc/net/tcp"), QStringLiteral("127.0.0.1"), port);
}

bool Listening(const QString& address, quint16 port, qint64 pid) {
  return ListeningIn(QStringLiteral("/proc/%1/net/tcp").arg(pid), address, port);
}

namespace {

// ser2net lives in sbin, which a user's PATH may lack.
QString Executable() {
  const QString inPath = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
  if (!inPath.isEmpty())
    return inPath;
  return QStandardPaths::findExecutable(
      QStringLiteral("ser2net"), {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/sbin")});
}

}  // namespace

bool Ser2Net::Available() {
  return !Executable().isEmpty();
}

Ser2Net::Ser2Net(const QString& device, int startTimeoutMs)
    : Ser2Net(device, Ser2NetPlace{}, startTimeoutMs) {}

Ser2Net::Ser2Net(const QString& device, const Ser2NetPlace& place, int startTimeoutMs)
    : address_(place.address) {
  rfc2217Port_ = place.rfc2217Port != 0 ? place.rfc2217Port : FreeLoopbackPort();
  rawPort_ = place.rawPort != 0 ? place.rawPort : FreeLoopbackPort();
  while (rawPort_ == rfc2217Port_)
    rawPort_ = FreeLoopbackPort();
  const QString config = dir_.filePath(QStringLiteral("ser2net.yaml"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write ser2net's configuration");
  // kickolduser off: a second client is refused ("Port already in use"), as a busy port is.
  file.write(QStringLiteral("connection: &rfc2217\n"
                            "  accepter: telnet(rfc2217),tcp,%4,%1\n"
                            "  connector: serialdev,%3,%5n81,local\n"
                            "  options:\n"
                            "    kickolduser: false\n"
                            "connection: &raw\n"
                            "  accepter: tcp,%4,%2\n"
                            "  connector: serialdev,%3,%5n81,local\n"
                            "  options:\n"
                            "    kickolduser: false\n")
                 .arg(rfc2217Port_)
                 .arg(rawPort_)
                 .arg(device, address_)
                 .arg(place.speed)
                 .toUtf8());
  file.close();

  process_.setProcessChannelMode(QProcess::MergedChannels);
  // A test killed at its time limit runs no destructor: the server goes with it all the same,
  // rather than keep the device and its ports.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  // -n: stay in the foreground; -d: messages to standard error; no pid file, no mDNS.
  QStringList command = place.wrapper;
  command << Executable() << QStringLiteral("-n") << QStringLiteral("-d") << QStringLiteral("-c")
          << config << QStringLiteral("-P") << dir_.filePath(QStringLiteral("ser2net.pid"));
  process_.start(command.takeFirst(), command);
  if (!process_.waitForStarted(startTimeoutMs))
    throw std::runtime_error("ser2net did not start: " + process_.errorString().toStdString());
  // ser2net says nothing when it listens; its sockets show it, in its own network namespace.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
  const qint64 pid = process_.processId();
  while (!(Listening(address_, rfc2217Port_, pid) && Listening(address_, rawPort_, pid))) {
    if (process_.state() != QProcess::Running || std::chrono::steady_clock::now() > deadline) {
      const QByteArray said = process_.readAll();
      Stop();
      throw std::runtime_error("ser2net did not come up: " + said.toStdString());
    }
    QThread::msleep(10);
  }
}

Ser2Net::~Ser2Net() {
  Stop();
}

QString Ser2Net::Rfc2217Name() const {
  return QStringLiteral("rfc2217://%1:%2").arg(address_).arg(rfc2217Port_);
}

QString Ser2Net::RawName() const {
  return QStringLiteral("socket://%1:%2").arg(address_).arg(rawPort_);
}

void Ser2Net::Stop(int timeoutMs) {
  if (process_.state() == QProcess::NotRunning)
    return;
  process_.terminate();
  if (!process_.waitForFinished(timeoutMs)) {
    process_.kill();
    process_.waitForFinished(timeoutMs);
  }
}

}  // namespace testsupport
