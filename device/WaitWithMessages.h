#pragma once

namespace device {

// Waits at least the given milliseconds while the thread's event loop keeps dispatching: the
// window repaints, takes clicks (which may run handlers nested inside the wait) and receives.
// Pending events are processed at least once, also for 0. A nested handler or modal dialog
// that outlasts the deadline lengthens the wait until it returns. Sleeps between events
// instead of polling.
void WaitWithMessages(int milliseconds);

}  // namespace device
