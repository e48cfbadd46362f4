// pexilo info and write --verify against one simulated device, reached on its pseudo-terminal
// and through ser2net as rfc2217:// and socket://: wall time of each, and network over local.
// Then write --verify on 24 devices at once, by 24 pseudo-terminals against 24 ports of one
// ser2net.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "support/core/Ser2Net.h"
#include "support/core/SimProcess.h"

namespace {

constexpr int kRuns = 7;
constexpr int kRunTimeoutMs = 30000;
constexpr double kGoal = 1.05;
// The many-port case: ports, and runs of each way (each run is a whole write --verify).
constexpr int kManyPorts = 24;
constexpr int kManyRuns = 5;
constexpr int kServerStartMs = 10000;
constexpr int kReleaseWaitMs = 5000;

struct Way {
  const char* label;
  QString port;
  std::vector<double> infoMs, writeMs;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The whole run as a user waits for it, from exec to exit; nothing when it did not end with 0
// (what it said is printed then). ser2net lets go of the device a moment after its last client
// has gone and says the port is in use until then: such a run is made again, and not counted.
std::optional<double> RunMs(const QStringList& args) {
  for (int tries = 0;; ++tries) {
    QProcess pexilo;
    QElapsedTimer clock;
    clock.start();
    pexilo.start(QStringLiteral(PEXILO_PATH), args);
    const bool ended = pexilo.waitForFinished(kRunTimeoutMs);
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!ended) {
      pexilo.kill();
      pexilo.waitForFinished(kRunTimeoutMs);
    }
    if (ended && pexilo.exitStatus() == QProcess::NormalExit && pexilo.exitCode() == 0)
      return ms;
    const QByteArray said = pexilo.readAllStandardError();
    if (ended && said.contains("(Error: 16)") && tries < 20) {
      QThread::msleep(100);
      continue;
    }
    std::fprintf(stderr, "pexilo %s: %s\n%s", qPrintable(args.join(' ')),
                 ended ? qPrintable(QStringLiteral("exit %1").arg(pexilo.exitCode())) : "hung",
                 said.constData());
    return std::nullopt;
  }
}

// localMedian: what the network figure is held against; none for the local row itself.
void PrintRow(const char* command, const char* label, const std::vector<double>& ms,
              std::optional<double> localMedian) {
  const double median = Median(ms);
  std::printf("  %-15s %-8s median %7.1f ms  best %7.1f  worst %7.1f", command, label, median,
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
  if (localMedian) {
    const double ratio = median / *localMedian;
    std::printf("  network/local %.3f (%+.1f ms; goal <= %.2f)%s", ratio, median - *localMedian,
                kGoal, ratio <= kGoal ? "" : "  OVER");
  }
  std::printf("\n");
}

// Waits until the server (its process id) holds none of the devices open, at most timeoutMs:
// ser2net lets go of a device a moment after its client has left, and until then a network run
// finds the port busy, and a local run shares the line with it, which may take the reply.
void WaitReleased(qint64 serverPid, const QStringList& devices, int timeoutMs) {
  const QDir fds(QStringLiteral("/proc/%1/fd").arg(serverPid));
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    bool holds = false;
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
      holds = holds || devices.contains(QFileInfo(fds.filePath(fd)).symLinkTarget());
    if (!holds || clock.elapsed() > timeoutMs)
      return;
    QThread::msleep(20);
  }
}

// ser2net serving many devices from one configuration: for each device an RFC 2217 accepter
// and a raw one on free loopback ports, at 9600 8N1.
class ManyServer {
 public:
  explicit ManyServer(const QStringList& devices) {
    std::set<quint16> taken;
    const auto freePort = [&taken] {
      quint16 port = testsupport::FreeLoopbackPort();
      while (taken.count(port) != 0)
        port = testsupport::FreeLoopbackPort();
      taken.insert(port);
      return port;
    };
    QByteArray config;
    for (qsizetype i = 0; i < devices.size(); ++i) {
      rfc2217Ports_.push_back(freePort());
      rawPorts_.push_back(freePort());
      // kickolduser off: a second client is refused, as a busy port is.
      for (const bool rfc2217 : {true, false})
        config += QStringLiteral(
                      "connection: &%1%2\n"
                      "  accepter: %3,127.0.0.1,%4\n"
                      "  connector: serialdev,%5,9600n81,local\n"
                      "  options:\n"
                      "    kickolduser: false\n")
                      .arg(rfc2217 ? "rfc" : "raw")
                      .arg(i)
                      .arg(rfc2217 ? "telnet(rfc2217),tcp" : "tcp")
                      .arg(rfc2217 ? rfc2217Ports_.back() : rawPorts_.back())
                      .arg(devices[i])
                      .toUtf8();
    }
    const QString path = dir_.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
      throw std::runtime_error("cannot write ser2net's configuration");
    file.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(Executable(),
                   {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), path,
                    QStringLiteral("-P"), dir_.filePath(QStringLiteral("ser2net.pid"))});
    if (!process_.waitForStarted(kServerStartMs))
      throw std::runtime_error("ser2net did not start: " + process_.errorString().toStdString());
    // It says nothing once it listens; its sockets show it.
    QElapsedTimer clock;
    clock.start();
    const auto listening = [this] {
      for (std::size_t i = 0; i < rfc2217Ports_.size(); ++i)
        if (!testsupport::Listening(rfc2217Ports_[i]) || !testsupport::Listening(rawPorts_[i]))
          return false;
      return true;
    };
    while (!listening()) {
      if (process_.state() != QProcess::Running || clock.elapsed() > kServerStartMs)
        throw std::runtime_error("ser2net did not come up: " + process_.readAll().toStdString());
      QThread::msleep(10);
    }
  }
  ~ManyServer() {
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
  ManyServer(const ManyServer&) = delete;
  ManyServer& operator=(const ManyServer&) = delete;

  QStringList Names(bool rfc2217) const {
    QStringList names;
    for (const quint16 port : rfc2217 ? rfc2217Ports_ : rawPorts_)
      names << QStringLiteral("%1://127.0.0.1:%2").arg(rfc2217 ? "rfc2217" : "socket").arg(port);
    return names;
  }

  qint64 Pid() const { return process_.processId(); }

 private:
  // ser2net lives in sbin, which a user's PATH may lack.
  static QString Executable() {
    const QString inPath = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (!inPath.isEmpty())
      return inPath;
    return QStandardPaths::findExecutable(
        QStringLiteral("ser2net"),
        {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/sbin")});
  }

  QTemporaryDir dir_;
  QProcess process_;
  std::vector<quint16> rfc2217Ports_;
  std::vector<quint16> rawPorts_;
};

// One write --verify on many ports at once, each way in turn, kManyRuns times; the rows as for
// one port. False when a run failed.
bool ManyPorts(const QString& file, const QStringList& line) {
  std::vector<std::unique_ptr<testsupport::SimProcess>> sims;
  QStringList devices;
  for (int i = 0; i < kManyPorts; ++i) {
    sims.push_back(std::make_unique<testsupport::SimProcess>());
    devices << sims.back()->PortPath();
  }
  ManyServer server(devices);
  struct ManyWay {
    const char* label;
    QStringList ports;
    std::vector<double> ms;
  };
  std::array<ManyWay, 3> ways{ManyWay{"local", devices, {}},
                              ManyWay{"rfc2217", server.Names(true), {}},
                              ManyWay{"socket", server.Names(false), {}}};
  for (int run = 0; run < kManyRuns; ++run) {
    for (ManyWay& way : ways) {
      QStringList args{QStringLiteral("write"), file, QStringLiteral("--verify")};
      for (const QString& port : way.ports)
        args << QStringLiteral("-p") << port;
      WaitReleased(server.Pid(), devices, kReleaseWaitMs);
      const std::optional<double> ms = RunMs(args + line);
      if (!ms)
        return false;
      way.ms.push_back(*ms);
    }
  }
  std::printf(
      "pexilo write --verify on %d ports at once, %d runs each, wall time from exec to "
      "exit:\n",
      kManyPorts, kManyRuns);
  PrintRow("write --verify", ways[0].label, ways[0].ms, std::nullopt);
  for (const ManyWay* way : {&ways[1], &ways[2]})
    PrintRow("write --verify", way->label, way->ms, Median(ways[0].ms));
  return true;
}

}  // namespace

int main() {
  if (!testsupport::Ser2Net::Available()) {
    std::fprintf(stderr, "ser2net is missing: scripts/install-deps.sh installs it\n");
    return 1;
  }
  try {
    // Without chaos the device stays on its one pseudo-terminal, which ser2net opens for each
    // network client and the local runs open themselves, one run at a time.
    testsupport::SimProcess sim;
    testsupport::Ser2Net server(sim.PortPath());
    std::array<Way, 3> ways{Way{"local", sim.PortPath(), {}, {}},
                            Way{"rfc2217", server.Rfc2217Name(), {}, {}},
                            Way{"socket", server.RawName(), {}, {}}};

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.pxo"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray(200, '\x5A')) != 200) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
    out.close();

    // The line is given, so that a terminal.ini of the user's cannot set the local port apart
    // from ser2net's 9600 8N1.
    const QStringList line{"-b", "9600", "--frame", "8N1", "--flow", "none"};
    // The ways take turns, so that a change in the machine's load falls on all of them alike.
    for (int run = 0; run < kRuns; ++run) {
      for (Way& way : ways) {
        WaitReleased(server.Pid(), {sim.PortPath()}, kReleaseWaitMs);
        const std::optional<double> info = RunMs(QStringList{"info", "-p", way.port} + line);
        WaitReleased(server.Pid(), {sim.PortPath()}, kReleaseWaitMs);
        const std::optional<double> write =
            RunMs(QStringList{"write", file, "-p", way.port, "--verify"} + line);
        if (!info || !write)
          return 1;
        way.infoMs.push_back(*info);
        way.writeMs.push_back(*write);
      }
    }

    std::printf("pexilo against the simulator, %d runs each, wall time from exec to exit:\n",
                kRuns);
    const Way& local = ways[0];
    PrintRow("info", local.label, local.infoMs, std::nullopt);
    for (const Way* way : {&ways[1], &ways[2]})
      PrintRow("info", way->label, way->infoMs, Median(local.infoMs));
    PrintRow("write --verify", local.label, local.writeMs, std::nullopt);
    for (const Way* way : {&ways[1], &ways[2]})
      PrintRow("write --verify", way->label, way->writeMs, Median(local.writeMs));
    std::fflush(stdout);
    if (!ManyPorts(file, line))
      return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
