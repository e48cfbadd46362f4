#include "tests/support/core/Ser2Net.h"

#include <netinet/in.h>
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

bool Listening(quint16 port) {
  QFile table(QStringLiteral("/proc/net/tcp"));
  if (!table.open(QIODevice::ReadOnly))
    return false;
  // "sl local_address rem_address st ...": 0100007F:1F90 ... 0A is a listening socket.
  const QByteArray local =
      QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
      return true;
  }
  return false;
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

Ser2Net::Ser2Net(const QString& device, int startTimeoutMs) {
  rfc2217Port_ = FreeLoopbackPort();
  rawPort_ = FreeLoopbackPort();
  while (rawPort_ == rfc2217Port_)
    rawPort_ = FreeLoopbackPort();
  const QString config = dir_.filePath(QStringLiteral("ser2net.yaml"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write ser2net's configuration");
  // kickolduser off: a second client is refused ("Port already in use"), as a busy port is.
  file.write(QStringLiteral("connection: &rfc2217\n"
                            "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                            "  connector: serialdev,%3,9600n81,local\n"
                            "  options:\n"
                            "    kickolduser: false\n"
                            "connection: &raw\n"
                            "  accepter: tcp,127.0.0.1,%2\n"
                            "  connector: serialdev,%3,9600n81,local\n"
                            "  options:\n"
                            "    kickolduser: false\n")
                 .arg(rfc2217Port_)
                 .arg(rawPort_)
                 .arg(device)
                 .toUtf8());
  file.close();

  process_.setProcessChannelMode(QProcess::MergedChannels);
  // -n: stay in the foreground; -d: messages to standard error; no pid file, no mDNS.
  process_.start(Executable(),
                 {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), config,
                  QStringLiteral("-P"), dir_.filePath(QStringLiteral("ser2net.pid"))});
  if (!process_.waitForStarted(startTimeoutMs))
    throw std::runtime_error("ser2net did not start: " + process_.errorString().toStdString());
  // ser2net says nothing when it listens; its sockets show it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
  while (!(Listening(rfc2217Port_) && Listening(rawPort_))) {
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
  return QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217Port_);
}

QString Ser2Net::RawName() const {
  return QStringLiteral("socket://127.0.0.1:%1").arg(rawPort_);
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
