#include "tests/support/core/NetFaults.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

namespace {

// Network tools live in sbin, which a user's PATH may lack.
QString Tool(const QString& name) {
  const QString inPath = QStandardPaths::findExecutable(name);
  if (!inPath.isEmpty())
    return inPath;
  return QStandardPaths::findExecutable(
      name,
      {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

struct Ran {
  bool ok = false;
  QByteArray out;
  QByteArray err;
};

// Runs a tool to its end (at most 10 s), with input on its standard input.
Ran RunTool(const QString& tool, const QStringList& args, const QByteArray& input = {}) {
  QProcess process;
  process.start(Tool(tool), args);
  Ran ran;
  if (!process.waitForStarted(5000)) {
    ran.err = process.errorString().toUtf8();
    return ran;
  }
  process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished(2000);
  }
  ran.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  ran.out = process.readAllStandardOutput();
  ran.err = process.readAllStandardError();
  return ran;
}

Ran Ip(const QStringList& args) {
  return RunTool(QStringLiteral("ip"), args);
}

void IpOrThrow(const QStringList& args) {
  const Ran ran = Ip(args);
  if (!ran.ok)
    throw std::runtime_error("ip " + args.join(' ').toStdString() + ": " +
                             ran.err.trimmed().toStdString());
}

// The root end of the veth pair for 10.231.X.0/30, and the namespace's end.
QString HostLink(int subnet) {
  return QStringLiteral("pxf%1h").arg(subnet);
}

QString InnerLink(int subnet) {
  return QStringLiteral("pxf%1n").arg(subnet);
}

// "pexilo-faults-SUBNET-PID"
constexpr QLatin1StringView kNamePrefix("pexilo-faults-");

// Ends what still runs in a namespace (so that it goes with its name) and removes it.
void RemoveNamespace(const QString& name) {
  const Ran pids = Ip({QStringLiteral("netns"), QStringLiteral("pids"), name});
  for (const QByteArray& pid : pids.out.split('\n')) {
    bool number = false;
    const int value = pid.trimmed().toInt(&number);
    if (number && value > 0)
      ::kill(value, SIGKILL);
  }
  Ip({QStringLiteral("netns"), QStringLiteral("del"), name});
}

// Namespaces of this kind whose process is gone were left by tests that were killed; each would
// hold its subnet for ever. Their links go too: sockets that were still sending when the test
// died keep a namespace alive for minutes after its name has gone.
void RemoveLeftOvers() {
  const Ran list = Ip({QStringLiteral("netns"), QStringLiteral("list")});
  const QRegularExpression pattern(QStringLiteral("^%1(\\d+)-(\\d+)\\b").arg(kNamePrefix));
  for (const QByteArray& line : list.out.split('\n')) {
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(line));
    if (!match.hasMatch() || QFileInfo::exists(QStringLiteral("/proc/") + match.captured(2)))
      continue;
    Ip({QStringLiteral("link"), QStringLiteral("del"), HostLink(match.captured(1).toInt())});
    RemoveNamespace(match.captured(0));
  }
}

// Whether any address or route of this machine's namespace lies in 10.231.X.0/24.
bool SubnetInUse(int subnet) {
  const QByteArray prefix = "10.231." + QByteArray::number(subnet) + '.';
  const QByteArray addresses = Ip({QStringLiteral("-o"), QStringLiteral("-4"),
                                   QStringLiteral("addr"), QStringLiteral("show")})
                                   .out;
  const QByteArray routes =
      Ip({QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show")}).out;
  return addresses.contains(" " + prefix) || routes.contains(prefix);
}

}  // namespace

QString NetFaults::Unavailable() {
  if (::geteuid() != 0)
    return QStringLiteral("network namespaces and nftables need root");
  if (Tool(QStringLiteral("ip")).isEmpty())
    return QStringLiteral("iproute2's ip is not installed");
  if (Tool(QStringLiteral("nft")).isEmpty())
    return QStringLiteral("nftables' nft is not installed");
  if (!Ser2Net::Available())
    return QStringLiteral("ser2net is not installed");
  return {};
}

NetFaults::NetFaults() {
  if (const QString why = Unavailable(); !why.isEmpty())
    throw std::runtime_error("NetFaults: " + why.toStdString());
  const qint64 pid = ::getpid();
  RemoveLeftOvers();
  // Start where this process's number points, so that parallel tests seldom meet; the root end
  // of the veth pair, made or refused at once by the kernel, is what claims a subnet.
  for (int i = 0; i < 256 && subnet_ < 0; ++i) {
    const int subnet = static_cast<int>((pid + i) % 256);
    if (SubnetInUse(subnet))
      continue;
    const QString hostLink = HostLink(subnet);
    const QString innerLink = InnerLink(subnet);
    if (!Ip({QStringLiteral("link"), QStringLiteral("add"), hostLink, QStringLiteral("type"),
             QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), innerLink})
             .ok)
      continue;
    subnet_ = subnet;
    hostLink_ = hostLink;
    innerLink_ = innerLink;
  }
  if (subnet_ < 0)
    throw std::runtime_error("NetFaults: no free subnet in 10.231.0.0/16");
  name_ = kNamePrefix + QStringLiteral("%1-%2").arg(subnet_).arg(pid);
  try {
    IpOrThrow({QStringLiteral("netns"), QStringLiteral("add"), name_});
    IpOrThrow({QStringLiteral("link"), QStringLiteral("set"), innerLink_, QStringLiteral("netns"),
               name_});
    IpOrThrow({QStringLiteral("addr"), QStringLiteral("add"), HostAddress() + QStringLiteral("/30"),
               QStringLiteral("dev"), hostLink_});
    IpOrThrow({QStringLiteral("link"), QStringLiteral("set"), hostLink_, QStringLiteral("up")});
    IpOrThrow({QStringLiteral("-n"), name_, QStringLiteral("addr"), QStringLiteral("add"),
               ServerAddress() + QStringLiteral("/30"), QStringLiteral("dev"), innerLink_});
    IpOrThrow({QStringLiteral("-n"), name_, QStringLiteral("link"), QStringLiteral("set"),
               innerLink_, QStringLiteral("up")});
    IpOrThrow({QStringLiteral("-n"), name_, QStringLiteral("link"), QStringLiteral("set"),
               QStringLiteral("lo"), QStringLiteral("up")});
    Apply();
  } catch (...) {
    Ip({QStringLiteral("link"), QStringLiteral("del"), hostLink_});
    RemoveNamespace(name_);
    throw;
  }
}

NetFaults::~NetFaults() {
  server_.reset();
  // Deleting one end of the pair deletes the other, even while something keeps the namespace.
  Ip({QStringLiteral("link"), QStringLiteral("del"), hostLink_});
  RemoveNamespace(name_);
}

QStringList NetFaults::Wrapper() const {
  return {Tool(QStringLiteral("ip")), QStringLiteral("netns"), QStringLiteral("exec"), name_};
}

QString NetFaults::HostAddress() const {
  return QStringLiteral("10.231.%1.1").arg(subnet_);
}

QString NetFaults::ServerAddress() const {
  return QStringLiteral("10.231.%1.2").arg(subnet_);
}

Ser2Net& NetFaults::StartSer2Net(const QString& device, int speed) {
  server_.reset();
  Ser2NetPlace place;
  place.wrapper = Wrapper();
  place.address = ServerAddress();
  place.rfc2217Port = kRfc2217Port;
  place.rawPort = kRawPort;
  place.speed = speed;
  server_ = std::make_unique<Ser2Net>(device, place);
  return *server_;
}

QString NetFaults::Rfc2217Name() const {
  return QStringLiteral("rfc2217://%1:%2").arg(ServerAddress()).arg(kRfc2217Port);
}

QString NetFaults::RawName() const {
  return QStringLiteral("socket://%1:%2").arg(ServerAddress()).arg(kRawPort);
}

void NetFaults::Loss(int percent) {
  lossPercent_ = std::clamp(percent, 0, 100);
  Apply();
}

void NetFaults::Outage(bool on) {
  outage_ = on;
  Apply();
}

void NetFaults::Clear() {
  lossPercent_ = 0;
  outage_ = false;
  Apply();
}

// The whole ruleset is written anew each time, in one transaction: the namespace holds no
// other rules, and a change never passes through a state with half of them.
void NetFaults::Apply() {
  QString inRules;
  QString outRules;
  if (outage_) {
    const QString ports = QStringLiteral("{ %1, %2 }").arg(kRfc2217Port).arg(kRawPort);
    inRules += QStringLiteral("    tcp dport %1 drop\n").arg(ports);
    outRules += QStringLiteral("    tcp sport %1 drop\n").arg(ports);
  }
  if (lossPercent_ > 0) {
    // numgen's range is 0 to 99, so a certain loss is a plain drop.
    const QString loss =
        lossPercent_ >= 100 ? QStringLiteral("drop\n")
                            : QStringLiteral("numgen random mod 100 < %1 drop\n").arg(lossPercent_);
    inRules += QStringLiteral("    iifname \"%1\" ").arg(innerLink_) + loss;
    outRules += QStringLiteral("    oifname \"%1\" ").arg(innerLink_) + loss;
  }
  const QString ruleset = QStringLiteral(
                              "flush ruleset\n"
                              "table inet pexilo_faults {\n"
                              "  chain input {\n"
                              "    type filter hook input priority filter; policy accept;\n"
                              "%1"
                              "  }\n"
                              "  chain output {\n"
                              "    type filter hook output priority filter; policy accept;\n"
                              "%2"
                              "  }\n"
                              "}\n")
                              .arg(inRules, outRules);
  QStringList args = Wrapper();
  args.removeFirst();
  args << Tool(QStringLiteral("nft")) << QStringLiteral("-f") << QStringLiteral("-");
  const Ran ran = RunTool(QStringLiteral("ip"), args, ruleset.toUtf8());
  if (!ran.ok)
    throw std::runtime_error("nft refused the rules: " + ran.err.trimmed().toStdString() + "\n" +
                             ruleset.toStdString());
}

void NetFaults::RunInside(const std::function<void()>& fn) const {
  std::string failed;
  std::exception_ptr thrown;
  std::thread inside([&] {
    // A thread may join another network namespace on its own; the rest of the process stays.
    const std::string path = "/run/netns/" + name_.toStdString();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      failed = "cannot join " + path + ": " + std::strerror(errno);
      if (fd >= 0)
        ::close(fd);
      return;
    }
    ::close(fd);
    try {
      fn();
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  inside.join();
  if (!failed.empty())
    throw std::runtime_error("NetFaults: " + failed);
  if (thrown)
    std::rethrow_exception(thrown);
}

}  // namespace testsupport
