// Receive throughput of TComPort through a pseudo-terminal, against a plain read() loop over the
// same pseudo-terminal as the reference. A writer thread floods the master with patterned bytes;
// the main thread takes them in, first with read() alone, then through OnRxChar and the window's
// receive handler into RxBuffer. Both runs check that nothing was lost, repeated or changed, and
// the component's throughput is judged as a share of the plain loop's.
//
// Usage: receive_bench [megabytes per run]   (default 128; three rounds of both runs)
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "DeviceWrite.h"
#include "device/ReceivePath.h"
#include "serial/ComPort.h"

namespace {

// The component must reach this share of the plain loop's throughput.
constexpr double kTargetRatio = 0.8;
// A bound for a broken receive path; far beyond what a working one needs.
constexpr int kRunLimitMs = 120000;
constexpr int kRounds = 3;

// The bytes sent: a pattern whose period is a prime, so no read or block size lines up with it
// and a lost, repeated or shifted block shows. Held once, twice over plus a block, so that any
// stretch of it can be taken from one place.
constexpr qsizetype kPeriod = 65521;
constexpr qsizetype kBlock = 1024 * 1024;

const unsigned char* Pattern() {
  static const QByteArray bytes = [] {
    QByteArray b(2 * kPeriod + kBlock, Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i) {
      const qsizetype j = i % kPeriod;
      b[i] = static_cast<char>((j * 7 + (j >> 5)) & 0xFF);
    }
    return b;
  }();
  return reinterpret_cast<const unsigned char*>(bytes.constData());
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Checks received bytes or characters against the pattern, going on where the last call ended.
// Cheap (no branch per byte), so that it takes little from either run it is part of.
class PatternCheck {
 public:
  template <typename Char>
  void Take(const Char* data, qsizetype size) {
    while (size > 0) {
      const qsizetype offset = checked_ % kPeriod;
      const qsizetype n = std::min(size, kPeriod);
      const unsigned char* expected = Pattern() + offset;
      unsigned difference = 0;
      for (qsizetype i = 0; i < n; ++i)
        difference |= static_cast<unsigned>(data[i]) ^ expected[i];
      if (difference != 0 && !corrupt_) {
        std::fprintf(stderr, "wrong data within bytes %lld to %lld\n",
                     static_cast<long long>(checked_), static_cast<long long>(checked_ + n));
        corrupt_ = true;
      }
      checked_ += n;
      data += n;
      size -= n;
    }
  }
  qint64 Checked() const { return checked_; }
  bool Corrupt() const { return corrupt_; }

 private:
  qint64 checked_ = 0;
  bool corrupt_ = false;
};

// The device: sends total patterned bytes to the master from a thread of its own. Its writes
// wait for room with a time limit, so it stops when told to even if nobody reads.
class Flood {
 public:
  Flood(int master, qint64 total) {
    thread_ = std::thread([this, master, total] {
      for (qint64 sent = 0; sent < total && !stop_;) {
        const qint64 blockSize = std::min<qint64>(kBlock, total - sent);
        const auto* block = reinterpret_cast<const char*>(Pattern() + sent % kPeriod);
        if (!bench::WriteUnlessStopped(master, block, blockSize, stop_)) {
          failed_ = true;
          return;
        }
        sent += blockSize;
      }
    });
  }
  ~Flood() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }
  bool Failed() const { return failed_; }

 private:
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> failed_ = false;
};

struct Run {
  qint64 received = 0;
  qint64 events = 0;  // reads or receive events
  double seconds = 0;
  double cpuSeconds = 0;
  bool intact = false;

  double MbPerSecond() const { return received / (1024.0 * 1024.0) / std::max(seconds, 1e-9); }
};

// The reference: the slave opened raw and read with read() as fast as poll() says it can.
Run PlainReadLoop(int master, const QByteArray& slavePath, qint64 total) {
  Run run;
  const int slave = ::open(slavePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0)
    return run;
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  tcflush(slave, TCIFLUSH);  // nothing left over from an earlier run

  PatternCheck check;
  QByteArray buffer(64 * 1024, Qt::Uninitialized);
  QElapsedTimer clock;
  const double cpuBefore = CpuSeconds();
  clock.start();
  Flood device(master, total);
  while (run.received < total && !check.Corrupt() && clock.elapsed() < kRunLimitMs) {
    pollfd input{slave, POLLIN, 0};
    if (::poll(&input, 1, 1000) <= 0)
      continue;
    const ssize_t n = ::read(slave, buffer.data(), buffer.size());
    if (n <= 0)
      continue;
    check.Take(reinterpret_cast<const unsigned char*>(buffer.constData()), n);
    run.received += n;
    ++run.events;
  }
  run.seconds = clock.elapsed() / 1000.0;
  run.cpuSeconds = CpuSeconds() - cpuBefore;
  device.Stop();
  ::close(slave);
  run.intact =
      !device.Failed() && !check.Corrupt() && run.received == total && check.Checked() == total;
  return run;
}

// The component with the window's receive handler.
Run ThroughComPort(int master, const QByteArray& slavePath, qint64 total) {
  Run run;
  serial::TComPort port;
  port.SetPort(QString::fromLocal8Bit(slavePath));
  port.SetBaudRate(serial::TBaudRate::br3000000);
  port.SetDiscardNull(false);

  PatternCheck check;
  device::Receiver receiver;
  auto checkReceived = [&] {
    check.Take(reinterpret_cast<const char16_t*>(receiver.RxBuffer.constData()),
               receiver.RxBuffer.size());
    receiver.Reset();
  };
  port.OnRxChar = [&](int count) {
    // RxBuffer keeps only its first kRxBufferLimit characters; emptied before it would drop any,
    // so that every byte is checked.
    if (receiver.RxBuffer.size() + count > device::kRxBufferLimit)
      checkReceived();
    receiver.Take(port, count);
    // RxCount wraps at 65536, so the total is counted here.
    run.received += count;
    ++run.events;
    if (run.received >= total || check.Corrupt())
      QCoreApplication::quit();
  };
  try {
    port.Open();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return run;
  }

  QElapsedTimer clock;
  const double cpuBefore = CpuSeconds();
  clock.start();
  Flood device(master, total);
  QTimer::singleShot(kRunLimitMs, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  run.seconds = clock.elapsed() / 1000.0;
  run.cpuSeconds = CpuSeconds() - cpuBefore;
  checkReceived();
  port.Close();
  device.Stop();
  run.intact =
      !device.Failed() && !check.Corrupt() && run.received == total && check.Checked() == total;
  return run;
}

void Print(const char* name, const Run& run, qint64 total) {
  const double mb = run.received / (1024.0 * 1024.0);
  std::printf(
      "%-10s received %lld of %lld bytes in %lld reads/events, %.2f s: %.1f MB/s, "
      "CPU %.4f s per MB (both threads), %s\n",
      name, static_cast<long long>(run.received), static_cast<long long>(total),
      static_cast<long long>(run.events), run.seconds, run.MbPerSecond(),
      run.cpuSeconds / std::max(mb, 1e-9), run.intact ? "intact" : "LOST OR CHANGED");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 128;
  const qint64 total = megabytes * 1024 * 1024;

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 2;
  }
  const QByteArray slavePath(ptsname(master));

  // Interleaved rounds, the best of each kept: the machine may be busy with other work, which
  // should not decide the comparison.
  Run plain;
  Run component;
  bool intact = true;
  for (int round = 0; round < kRounds; ++round) {
    const Run p = PlainReadLoop(master, slavePath, total);
    Print("read()", p, total);
    const Run c = ThroughComPort(master, slavePath, total);
    Print("TComPort", c, total);
    intact = intact && p.intact && c.intact;
    if (p.MbPerSecond() > plain.MbPerSecond())
      plain = p;
    if (c.MbPerSecond() > component.MbPerSecond())
      component = c;
  }
  ::close(master);

  const double ratio = component.MbPerSecond() / std::max(plain.MbPerSecond(), 1e-9);
  const bool passed = intact && ratio >= kTargetRatio;
  std::printf("best of %d: read() %.1f MB/s, TComPort %.1f MB/s, ratio %.2f (target %.2f): %s\n",
              kRounds, plain.MbPerSecond(), component.MbPerSecond(), ratio, kTargetRatio,
              passed ? "PASS" : "FAIL");
  if (!intact)
    std::printf("FAILED: data lost or corrupted\n");
  return passed ? 0 : 1;
}
