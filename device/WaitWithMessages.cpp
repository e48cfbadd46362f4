#include "device/WaitWithMessages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>

namespace device {

void WaitWithMessages(int milliseconds) {
  QDeadlineTimer deadline(std::max(0, milliseconds), Qt::PreciseTimer);
  QCoreApplication::processEvents(QEventLoop::AllEvents);

  // The timer only wakes the event loop at the deadline; the loop sleeps until then unless
  // something else arrives.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  QObject::connect(&wake, &QTimer::timeout, [] {});
  while (!deadline.hasExpired()) {
    if (!wake.isActive()) {
      const qint64 leftNs = deadline.remainingTimeNSecs();
      wake.start(static_cast<int>((leftNs + 999'999) / 1'000'000));
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace device
