// Receive throughput of TComPort through a pseudo-terminal: a writer thread floods the master
// with patterned bytes, the main thread receives them through OnRxChar and the window's receive
// handler into RxBuffer, and checks that nothing was lost, repeated or changed.
//
// Usage: receive_bench [megabytes]   (default 256)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "device/ReceivePath.h"
#include "serial/ComPort.h"

namespace {

unsigned char PatternByte(qint64 i) {
  return static_cast<unsigned char>((i ^ (i >> 8) ^ (i >> 16) ^ (i >> 24)) & 0xFF);
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The received text is checked and emptied once it holds this many characters, so that a
// long run does not keep gigabytes of text.
constexpr qsizetype kCheckEvery = 8 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 256;
  const qint64 total = megabytes * 1024 * 1024;

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 2;
  }

  serial::TComPort port;
  port.SetPort(QString::fromLocal8Bit(ptsname(master)));
  port.SetBaudRate(serial::TBaudRate::br3000000);
  port.SetDiscardNull(false);

  // RxCount wraps at 65536, so the total is counted here as well.
  qint64 rxCount = 0;
  qint64 checked = 0;
  qint64 events = 0;
  bool corrupt = false;

  QString& rxBuffer = device::RxBuffer;
  auto check = [&] {
    const char16_t* text = reinterpret_cast<const char16_t*>(rxBuffer.constData());
    for (qsizetype i = 0; i < rxBuffer.size(); ++i) {
      if (text[i] != PatternByte(checked + i)) {
        std::fprintf(stderr, "wrong byte at %lld\n", static_cast<long long>(checked + i));
        corrupt = true;
        break;
      }
    }
    checked += rxBuffer.size();
    rxBuffer.clear();
  };

  port.OnRxChar = [&](int count) {
    device::ComPortRxChar(port, count);
    rxCount += count;
    ++events;
    if (rxBuffer.size() >= kCheckEvery)
      check();
    if (rxCount >= total || corrupt)
      QCoreApplication::quit();
  };
  try {
    port.Open();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }

  std::atomic<bool> writeFailed = false;
  QElapsedTimer clock;
  const double cpuBefore = CpuSeconds();
  clock.start();
  std::thread device([&] {
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 sent = 0; sent < total;) {
      const qint64 blockSize = std::min<qint64>(block.size(), total - sent);
      for (qint64 i = 0; i < blockSize; ++i)
        block[i] = static_cast<char>(PatternByte(sent + i));
      for (qint64 done = 0; done < blockSize;) {
        const ssize_t n = ::write(master, block.constData() + done, blockSize - done);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0) {
          writeFailed = true;
          return;
        }
        done += n;
      }
      sent += blockSize;
    }
  });

  // A bound for a broken receive path; far beyond what a working one needs.
  QTimer::singleShot(120000, &app, &QCoreApplication::quit);
  app.exec();
  const double seconds = clock.elapsed() / 1000.0;
  const double cpu = CpuSeconds() - cpuBefore;
  check();

  port.Close();
  ::close(master);  // also lets a writer go that is stuck on a line nobody reads any more
  device.join();

  const double mb = rxCount / (1024.0 * 1024.0);
  std::printf("received %lld of %lld bytes in %lld events, %.2f s\n",
              static_cast<long long>(rxCount), static_cast<long long>(total),
              static_cast<long long>(events), seconds);
  std::printf("throughput %.1f MB/s, CPU %.4f s per MB (both threads)\n", mb / seconds,
              cpu / std::max(mb, 1e-9));
  if (corrupt || rxCount != total || checked != total || writeFailed) {
    std::printf("FAILED: data lost or corrupted\n");
    return 1;
  }
  std::printf("OK: all bytes arrived in order and unchanged\n");
  return 0;
}
