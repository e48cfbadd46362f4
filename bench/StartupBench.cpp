// Time from starting the executable to its main window being visible, and its resident
// memory then, against a bare Qt window started the same way in the same run; both run in a
// virtual X server of the benchmark's own.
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

double ResidentMegabytes(qint64 pid) {
  const qint64 kib = testsupport::StatusKiB("VmRSS:", pid);
  return kib < 0 ? -1 : kib / 1024.0;
}

struct Figures {
  double medianMs = 0, worstMs = 0, medianMb = 0, worstMb = 0;
};

// Starts the program kRuns times, alternating with the reference so that both see the same
// machine, and waits each time for the window titled title.
std::optional<Figures> Measure(testsupport::XServer& x, const QProcessEnvironment& env,
                               const QString& program, const QString& title, int runs) {
  std::vector<double> startMs, rssMb;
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
      return std::nullopt;
    }
    startMs.push_back(elapsed);
    rssMb.push_back(ResidentMegabytes(process.processId()));
    x.RequestClose(*window);
    if (!process.waitForFinished(3000)) {
      process.kill();
      process.waitForFinished(3000);
    }
  }
  std::sort(startMs.begin(), startMs.end());
  std::sort(rssMb.begin(), rssMb.end());
  return Figures{startMs[runs / 2], startMs.back(), rssMb[runs / 2], rssMb.back()};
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

  constexpr int kRounds = 5;
  constexpr int kRunsPerRound = 3;
  std::vector<double> program, bare;
  Figures last;
  for (int round = 0; round < kRounds; ++round) {
    const auto reference =
        Measure(x, env, QStringLiteral(BARE_WINDOW_PATH), "Bare Qt window", kRunsPerRound);
    const auto real =
        Measure(x, env, dir.filePath("Tessivo"), "Pexilo Commander V 0.1", kRunsPerRound);
    if (!reference || !real)
      return 1;
    bare.push_back(reference->medianMs);
    program.push_back(real->medianMs);
    last = *real;
  }
  std::sort(program.begin(), program.end());
  std::sort(bare.begin(), bare.end());
  const double ratio = program[kRounds / 2] / bare[kRounds / 2];
  std::printf("start to visible window: median %.1f ms; bare Qt window %.1f ms\n",
              program[kRounds / 2], bare[kRounds / 2]);
  std::printf("ratio %.2f (target <= 1.15): %s\n", ratio, ratio <= 1.15 ? "PASS" : "FAIL");
  std::printf("resident memory at that moment: median %.1f MB, worst %.1f MB (target <= 40 MB)\n",
              last.medianMb, last.worstMb);
  return 0;
}
