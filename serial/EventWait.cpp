#include "serial/EventWait.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <climits>
#include <utility>

namespace serial {

EventWait::EventWait(std::function<bool()> abandoned) : abandoned_(std::move(abandoned)) {}

WaitEnd EventWait::ForReadable(qintptr handle, Deadline deadline) const {
  QSocketNotifier notifier(handle, QSocketNotifier::Read);
  bool seen = false;
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    seen = true;
    notifier.setEnabled(false);  // level-triggered: it would fire again until the bytes are taken
  });
  return Until([&] { return seen; }, deadline);
}

WaitEnd EventWait::Until(const std::function<bool()>& ready, Deadline deadline,
                         std::chrono::milliseconds lookEvery) const {
  // A loop of its own makes sure the thread has an event dispatcher to sleep in.
  QEventLoop loop;
  // The timers only wake the thread: at the deadline, and every lookEvery.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  QTimer look;
  if (lookEvery.count() > 0)
    look.start(lookEvery);
  for (;;) {
    if (ready())
      return WaitEnd::Ready;
    if (Abandoned())
      return WaitEnd::Abandoned;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
      return WaitEnd::TimedOut;
    if (!wake.isActive())
      wake.start(static_cast<int>(std::min<long long>(
          std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX)));
    loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace serial
