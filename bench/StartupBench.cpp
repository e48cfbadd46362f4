// Time from starting the executable to its main window being visible, and its resident
// memory then, against the same window made of plain Qt widgets (BareWindow.cpp) started the
// same way in the same run; both run in a virtual X server of the benchmark's own.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "support/core/EventLoop.h"
#include "support/x11/XServer.h"

namespace {

constexpr double kStartRatioGoal = 1.15;
constexpr double kMemoryGoalMb = 1.0;

double ResidentMegabytes(qint64 pid) {
  const qint64 kib = testsupport::StatusKiB("VmRSS:", pid);
  return kib < 0 ? -1 : kib / 1024.0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Samples {
  std::vector<double> startMs, rssMb;
};

// Starts the program runs times and waits each time for the window titled title.
bool Measure(testsupport::XServer& x, const QProcessEnvironment& env, const QString& program,
             const QString& title, int runs, Samples& samples) {
  std::vector<double> startMs;
  for (int run = 0; run < runs; ++run) {
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    const auto window = x.WaitForWindow(title, 10000);
    const double elapsed = clock.nsecsElapsed() / 1e6;
    if (!window) {
      std::fprintf(stderr, "the window \"%s\" did not appear\n", qPrintable(title));
      return false;
    }
    startMs.push_back(elapsed);
    samples.rssMb.push_back(ResidentMegabytes(process.processId()));
    x.RequestClose(*window);
    if (!process.waitForFinished(3000)) {
      process.kill();
      process.waitForFinished(3000);
    }
  }
  // One figure per round, so that a round disturbed by the machine weighs no more than one.
  samples.startMs.push_back(Median(startMs));
  return true;
}

}  // namespace

int main() {
  testsupport::XServer x;
  if (!x.Running()) {
    std::fprintf(stderr, "no virtual X server (Xvfb) available\n");
    return 1;
  }
  QTemporaryDir dir;
  QFile::copy(TESSIVO_PATH, dir.filePath("Tessivo"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", x.Display());
  env.insert("QT_QPA_PLATFORM", "xcb");

  // Rounds alternate between the two, so that both see the same machine.
  constexpr int kRounds = 11;
  constexpr int kRunsPerRound = 3;
  Samples program, reference;
  for (int round = 0; round < kRounds; ++round) {
    if (!Measure(x, env, QStringLiteral(BARE_WINDOW_PATH), "Bare Qt window", kRunsPerRound,
                 reference) ||
        !Measure(x, env, dir.filePath("Tessivo"), "Pexilo Commander V 0.1", kRunsPerRound, program))
      return 1;
  }
  const double programMs = Median(program.startMs), referenceMs = Median(reference.startMs);
  const double ratio = programMs / referenceMs;
  std::printf("start to visible window: median %.1f ms; the same widgets in plain Qt %.1f ms\n",
              programMs, referenceMs);
  std::printf("ratio %.2f (target <= %.2f): %s\n", ratio, kStartRatioGoal,
              ratio <= kStartRatioGoal ? "PASS" : "FAIL");
  const double programMb = Median(program.rssMb), referenceMb = Median(reference.rssMb);
  const double extraMb = programMb - referenceMb;
  std::printf("resident memory at that moment: median %.1f MB, worst %.1f MB; plain Qt %.1f MB\n",
              programMb, *std::max_element(program.rssMb.begin(), program.rssMb.end()),
              referenceMb);
  std::printf("%+.2f MB over plain Qt (target <= %.1f MB): %s\n", extraMb, kMemoryGoalMb,
              extraMb <= kMemoryGoalMb ? "PASS" : "FAIL");
  return 0;
}
