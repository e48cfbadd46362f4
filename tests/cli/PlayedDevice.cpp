#include "PlayedDevice.h"

#include <sys/file.h>

#include <gtest/gtest.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include "device/ReceivePath.h"

namespace testsupport {

namespace {

// Far longer than any answer takes to arrive; only a broken run ever waits this long.
constexpr int kAnswerLimitMs = 5000;

}  // namespace

PlayedDevice::PlayedDevice(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
  // Held as ModemManager holds a port it probes: through the test's own handle on it.
  if (behaviour_.busyFor > 0)
    ::flock(pty_.SlaveFd(), LOCK_EX | LOCK_NB);
}

void PlayedDevice::Take(const QByteArray& line) {
  const int next = static_cast<int>(waits_.size());
  for (qsizetype i = 0; i < line.size() && !behaviour_.silent; ++i) {
    switch (static_cast<unsigned char>(line[i])) {
      case 0xAA:
        replies_ << Reply{next + behaviour_.connectLateBy, behaviour_.version};
        break;
      case 0x52:
        replies_ << Reply{next + behaviour_.readLateBy,
                          behaviour_.readReplyBytes >= 0
                              ? QByteArray(behaviour_.readReplyBytes, '\x5A')
                              : behaviour_.image};
        break;
      case 0x53:
        // The image comes after the pause, alone: all that the next wait finds.
        ++writes_;
        takingImage_ = true;
        return;
      default:
        break;
    }
  }
}

void PlayedDevice::Play(int milliseconds, QEventLoop& loop, const QByteArray& sent,
                        const device::Receiver& received) {
  // What reached the device's end of the line, which is what it acts on.
  const QByteArray line =
      sent.isEmpty() ? QByteArray() : pty_.Receive(static_cast<int>(sent.size()), kAnswerLimitMs);
  wire_ += line;
  const termios settings = pty_.SlaveSettings();
  const bool heard = behaviour_.speed == 0 || cfgetospeed(&settings) == behaviour_.speed;
  if (!heard) {
    // Noise: neither a command nor an image.
  } else if (takingImage_ && !line.isEmpty()) {
    behaviour_.image = line;
    takingImage_ = false;
  } else {
    Take(line);
  }
  waits_ << milliseconds;
  if (waits_.size() == behaviour_.busyFor)
    ::flock(pty_.SlaveFd(), LOCK_UN);

  QByteArray answer;
  const int now = static_cast<int>(waits_.size()) - 1;
  for (auto it = replies_.begin(); it != replies_.end();) {
    if (it->due <= now) {
      answer += it->bytes;
      it = replies_.erase(it);
    } else {
      ++it;
    }
  }
  if (!answer.isEmpty())
    AwaitAnswer(loop, answer, received);
  AwaitMainThread();
}

void PlayedDevice::AwaitAnswer(QEventLoop& loop, const QByteArray& answer,
                               const device::Receiver& received) {
  const qint64 target = received.RxTotal + answer.size();
  pty_.Send(answer);
  // Ends the wait once the port has taken the answer in: checked whenever the thread's events
  // have all been handled, so nothing polls.
  const QMetaObject::Connection check = QObject::connect(
      QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (received.RxTotal >= target)
          loop.quit();
      });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
    ADD_FAILURE() << "the port took " << received.RxTotal << " of " << target << " bytes";
    loop.quit();
  });
  limit.start(kAnswerLimitMs);
  loop.exec();
  QObject::disconnect(check);
}

// Time passes for the rest of the run too: what the main thread was told before this wait ends
// (a log that failed, an output lost, Ctrl+C) reaches it, and a stop it requests reaches the
// port, as it would within the protocol's real wait.
void PlayedDevice::AwaitMainThread() {
  QEventLoop roundTrip;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&roundTrip] {
        QMetaObject::invokeMethod(&roundTrip, &QEventLoop::quit, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  roundTrip.exec();
}

void PlayedClock::Pass(const QString& port, int milliseconds, QEventLoop& loop,
                       const QByteArray& sent, const device::Receiver& received) {
  PlayedDevice* device = devices_.value(port);
  if (!device)
    device = devices_.value(QFileInfo(port).canonicalFilePath());
  if (!device) {
    ADD_FAILURE() << "no played device on " << port.toStdString();
    return;
  }
  device->Play(milliseconds, loop, sent, received);
}

}  // namespace testsupport
