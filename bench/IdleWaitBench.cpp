// Processor time spent by an idle 1500 ms WaitWithMessages.
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "device/WaitWithMessages.h"

namespace {
// Processor time of every thread of this process, unlike the wall clock, so time spent blocked is
// not counted.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  constexpr int kWaitMs = 1500;
  constexpr int kRuns = 4;
  for (int run = 0; run < kRuns; ++run) {
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = CpuSeconds();
    device::WaitWithMessages(kWaitMs);
    const double cpu = CpuSeconds() - cpuBefore;
    const double wallMs = wall.nsecsElapsed() / 1e6;
    // The share is CPU over wall time: 15 ms of CPU in a 1500 ms wait prints 1.000%.
    std::printf("wait %d ms: took %.1f ms, CPU %.2f ms = %.3f%% of one core (target < 2%%)\n",
                kWaitMs, wallMs, cpu * 1e3, 100.0 * cpu * 1e3 / wallMs);
  }
  return 0;
}
