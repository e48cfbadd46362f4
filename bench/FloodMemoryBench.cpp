// Resident memory while a device floods the line: a thread plays the device on a
// pseudo-terminal and sends 100 MiB, which a TComPort takes in through the window's receive
// handler, first while no command waits, then during Connect, Read and Write (a fake window,
// the real WaitWithMessages). The growth of VmRSS over each flood is printed against a target.
//
// Usage: flood_memory_bench [megabytes]   (default 100)
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include "DeviceWrite.h"
#include "device/DeviceCommands.h"
#include "device/ReceivePath.h"
#include "program/ProgramImage.h"
#include "serial/ComPort.h"
#include "support/core/EventLoop.h"

namespace {

constexpr double kTargetGrowthMb = 5.0;

// The device: the master of a pseudo-terminal, driven by a thread of its own. Its writes never
// block for good: they wait for room with a time limit and give up when told to stop.
class FloodingDevice {
 public:
  FloodingDevice() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
      slavePath_ = QString::fromLocal8Bit(ptsname(master_));
  }
  ~FloodingDevice() {
    Stop();
    if (master_ >= 0)
      ::close(master_);
  }
  QString SlavePath() const { return slavePath_; }

  // Sends total bytes, after the program's command byte when afterCommand is set.
  void Start(qint64 total, bool afterCommand) {
    Stop();
    stop_ = false;
    failed_ = false;
    thread_ = std::thread([this, total, afterCommand] {
      if (afterCommand && !AwaitByte()) {
        failed_ = true;
        return;
      }
      const QByteArray block(64 * 1024, '\x5A');
      for (qint64 sent = 0; sent < total && !stop_;) {
        const qint64 size = std::min<qint64>(block.size(), total - sent);
        if (!bench::WriteUnlessStopped(master_, block.constData(), size, stop_)) {
          failed_ = true;
          return;
        }
        sent += size;
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }
  bool Failed() const { return failed_; }

 private:
  // Waits for one byte from the program and also takes whatever else it has sent.
  bool AwaitByte() {
    const QDeadlineTimer deadline(5000);
    while (!stop_ && !deadline.hasExpired()) {
      pollfd input{master_, POLLIN, 0};
      if (::poll(&input, 1, 100) <= 0)
        continue;
      char bytes[256];
      if (::read(master_, bytes, sizeof bytes) > 0)
        return true;
    }
    return false;
  }

  int master_ = -1;
  QString slavePath_;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 100;
  const qint64 total = megabytes * 1024 * 1024;

  FloodingDevice device;
  if (device.SlavePath().isEmpty()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 2;
  }
  serial::TComPort port;
  port.SetPort(device.SlavePath());
  port.SetBaudRate(serial::TBaudRate::br3000000);
  qint64 delivered = 0;
  qint64 peakKb = 0;
  qint64 events = 0;
  device::Receiver receiver;
  program::ProgramImage program;
  port.OnRxChar = [&](int count) {
    receiver.Take(port, count);
    delivered += count;
    // Sampled, not on every event: reading /proc costs more than a small delivery.
    if (++events % 64 == 0)
      peakKb = std::max(peakKb, testsupport::StatusKiB("VmRSS:"));
  };
  try {
    port.Open();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  struct Phase {
    const char* name;
    std::function<void()> command;  // empty: no command waits
  };
  const Phase phases[] = {
      {"idle", {}},
      {"Connect", [&] { device::Connect(port, receiver); }},
      {"Read", [&] { device::Read(port, receiver); }},
      {"Write", [&] { device::Write(port, receiver, program); }},
  };

  bool allPassed = true;
  std::printf("%-8s %12s %12s %12s %10s\n", "flood", "before kB", "peak kB", "after kB",
              "growth MB");
  for (const Phase& phase : phases) {
    const qint64 start = delivered;
    const qint64 beforeKb = testsupport::StatusKiB("VmRSS:");
    peakKb = beforeKb;
    device.Start(total, static_cast<bool>(phase.command));
    if (phase.command)
      phase.command();
    const bool complete =
        testsupport::RunEventsUntil([&] { return delivered - start >= total; }, 120000);
    device.Stop();
    const qint64 afterKb = testsupport::StatusKiB("VmRSS:");
    peakKb = std::max(peakKb, afterKb);
    const double growthMb = (peakKb - beforeKb) / 1024.0;
    const bool passed = complete && !device.Failed() && growthMb < kTargetGrowthMb;
    allPassed = allPassed && passed;
    std::printf("%-8s %12lld %12lld %12lld %10.2f  %s%s\n", phase.name, beforeKb, peakKb, afterKb,
                growthMb, passed ? "PASS" : "FAIL", complete ? "" : " (flood not received)");
  }
  std::printf("target: growth under %.0f MB per %lld MiB flood: %s\n", kTargetGrowthMb,
              static_cast<long long>(megabytes), allPassed ? "PASS" : "FAIL");
  port.Close();
  return allPassed ? 0 : 1;
}
