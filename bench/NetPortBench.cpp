// pexilo info and write --verify against one simulated device, reached on its pseudo-terminal
// and through ser2net as rfc2217:// and socket://: wall time of each, and network over local.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "support/core/Ser2Net.h"
#include "support/core/SimProcess.h"

namespace {

constexpr int kRuns = 7;
constexpr int kRunTimeoutMs = 30000;
constexpr double kGoal = 1.05;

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
        const std::optional<double> info = RunMs(QStringList{"info", "-p", way.port} + line);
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
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
