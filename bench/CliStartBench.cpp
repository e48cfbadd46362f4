// pexilo: time from exec to its first command byte on the line, wall time of one port against
// eight, resident memory for one port, and CPU time over a whole write --verify.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "support/core/EventLoop.h"
#include "support/core/SimProcess.h"

namespace {

// Runs whose byte does not arrive are dropped, so the median and worst may cover fewer than 25
// starts.
constexpr int kStartRuns = 25;

// Converts a /proc status field of pid from KiB to MB; a negative count from StatusKiB comes out
// as -1.
double StatusMegabytes(qint64 pid, const char* key) {
  const qint64 kib = testsupport::StatusKiB(key, pid);
  return kib < 0 ? -1 : kib / 1024.0;
}

// Sorts a copy and takes the middle element, the upper one for an even count: {3, 1, 4, 2} sorts
// to {1, 2, 3, 4} and gives 3. The caller must pass at least one value.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// User plus system time of children that have ended and been waited for, so the difference around
// the write counts only that run once it has finished.
double CpuSecondsOfChildren() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Exec to the first byte pexilo puts on a pseudo-terminal (its Connect, 0xAA).
std::optional<double> FirstByteMs() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    return std::nullopt;
  // Raw mode, so that the terminal layer neither echoes nor holds back the command byte before
  // poll sees it.
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  QProcess pexilo;
  QElapsedTimer clock;
  clock.start();
  // The clock starts before start(), so the figure includes the exec and the program's own
  // start-up.
  pexilo.start(QStringLiteral(PEXILO_PATH),
               {"info", "-p", QString::fromLocal8Bit(ptsname(master))});
  pollfd p{master, POLLIN, 0};
  // Any readable byte ends the wait; after 3 s with nothing the run counts as lost.
  const bool arrived = ::poll(&p, 1, 3000) == 1;
  const double ms = clock.nsecsElapsed() / 1e6;
  ::kill(static_cast<pid_t>(pexilo.processId()), SIGTERM);
  pexilo.waitForFinished(3000);
  ::close(master);
  if (!arrived)
    return std::nullopt;
  return ms;
}

// Every port goes on one command line, so one port against eight shows whether the ports are
// served side by side or one after another.
double InfoWallMs(int ports) {
  std::vector<std::unique_ptr<testsupport::SimProcess>> sims;
  QStringList args{"info"};
  for (int i = 0; i < ports; ++i) {
    sims.push_back(std::make_unique<testsupport::SimProcess>());
    args << "-p" << sims.back()->PortPath();
  }
  QProcess pexilo;
  QElapsedTimer clock;
  clock.start();
  pexilo.start(QStringLiteral(PEXILO_PATH), args);
  pexilo.waitForFinished(30000);
  return clock.elapsed();
}

}  // namespace

int main() {
  std::vector<double> startMs;
  for (int run = 0; run < kStartRuns; ++run) {
    if (const auto ms = FirstByteMs())
      startMs.push_back(*ms);
  }
  // Only when all 25 runs timed out.
  if (startMs.empty()) {
    std::fprintf(stderr, "pexilo sent nothing on the pseudo-terminal\n");
    return 1;
  }
  std::printf(
      "exec to the first command byte: median %.1f ms, worst %.1f ms over %zu runs "
      "(target < 30 ms median)\n",
      Median(startMs), *std::max_element(startMs.begin(), startMs.end()), startMs.size());

  const double one = InfoWallMs(1);
  const double eight = InfoWallMs(8);
  std::printf("info wall time: 1 port %.0f ms, 8 ports %.0f ms (target: about the same)\n", one,
              eight);

  // Resident memory while a read waits for its reply, and the CPU of a whole write --verify.
  QTemporaryDir dir;
  // One simulator serves both the read and the write below.
  testsupport::SimProcess sim;
  QProcess read;
  read.start(QStringLiteral(PEXILO_PATH), {"read", "-p", sim.PortPath()});
  read.waitForStarted();
  read.waitForFinished(2000);  // Connect's 1500 ms, then into Read's wait
  // Read while the process still waits, so its status file exists; VmHWM is the peak resident size
  // so far.
  std::printf("resident memory, one port: %.1f MB now, %.1f MB at most (target < 15 MB)\n",
              StatusMegabytes(read.processId(), "VmRSS:"),
              StatusMegabytes(read.processId(), "VmHWM:"));
  // The read must end before the write opens the same port.
  read.waitForFinished(5000);
  const QString file = dir.filePath("p.pxo");
  QFile out(file);
  out.open(QIODevice::WriteOnly);
  // A 200-byte program file to write and verify.
  out.write(QByteArray(200, '\x5A'));
  out.close();
  const double cpuBefore = CpuSecondsOfChildren();
  QProcess write;
  QElapsedTimer clock;
  clock.start();
  write.start(QStringLiteral(PEXILO_PATH), {"write", file, "-p", sim.PortPath(), "--verify"});
  write.waitForFinished(15000);
  std::printf("write --verify: %.0f ms wall, %.0f ms CPU (target: near zero)\n",
              static_cast<double>(clock.elapsed()), (CpuSecondsOfChildren() - cpuBefore) * 1000);
  return 0;
}
