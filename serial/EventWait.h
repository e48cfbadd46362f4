#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>

namespace serial {

using Deadline = std::chrono::steady_clock::time_point;

enum class WaitEnd { Ready, TimedOut, Abandoned };

// The waits of a network port's open and line settings, which last as long as a server makes
// them. They run the calling thread's events meanwhile: a window goes on painting and can be
// closed, and a request to stop, delivered to the thread as an event, is seen at once. The
// thread needs an event dispatcher, as every thread that has a port has.
class EventWait {
 public:
  // abandoned is looked at before the wait and after each event; none: never abandoned.
  explicit EventWait(std::function<bool()> abandoned = {});

  // Until the socket handle can be read from (or has been closed).
  WaitEnd ForReadable(qintptr handle, Deadline deadline) const;
  // Until ready() holds. It is looked at after each event, so another thread that makes it
  // hold wakes this one (QAbstractEventDispatcher::wakeUp); with lookEvery above 0, also that
  // often, for a state that no event tells of.
  WaitEnd Until(const std::function<bool()>& ready, Deadline deadline,
                std::chrono::milliseconds lookEvery = std::chrono::milliseconds(0)) const;
  // Whether the waits are to end now.
  bool Abandoned() const { return abandoned_ && abandoned_(); }

 private:
  std::function<bool()> abandoned_;
};

}  // namespace serial
