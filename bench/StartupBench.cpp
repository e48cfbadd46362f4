// Time from starting the executable to its main window being visible, and its resident
// memory then; the program runs in a virtual X server of its own.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "support/x11/XServer.h"

namespace {

double ResidentMegabytes(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
  }
  return -1;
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

  constexpr int kRuns = 15;
  std::vector<double> startMs, rssMb;
  for (int run = 0; run < kRuns; ++run) {
    QProcess program;
    program.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    program.start(dir.filePath("Tessivo"), {});
    const auto window = x.WaitForWindow("Pexilo Commander V 0.1", 10000);
    const double elapsed = clock.nsecsElapsed() / 1e6;
    if (!window) {
      std::fprintf(stderr, "the window did not appear\n");
      return 1;
    }
    startMs.push_back(elapsed);
    rssMb.push_back(ResidentMegabytes(program.processId()));
    x.RequestClose(*window);
    program.waitForFinished(10000);
  }
  std::sort(startMs.begin(), startMs.end());
  std::sort(rssMb.begin(), rssMb.end());
  std::printf("start to visible window: median %.1f ms, worst %.1f ms (target <= 200 ms)\n",
              startMs[kRuns / 2], startMs.back());
  std::printf("resident memory at that moment: median %.1f MB, worst %.1f MB (target <= 40 MB)\n",
              rssMb[kRuns / 2], rssMb.back());
  return 0;
}
