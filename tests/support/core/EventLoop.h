#pragma once

#include <QtGlobal>
#include <functional>

namespace testsupport {

// Runs the event loop, blocking between events, until done() holds or timeoutMs has passed;
// returns whether it held.
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs the event loop for ms milliseconds so that whatever is due gets delivered.
void RunEventsFor(int ms);

// A figure of /proc/<pid>/status in kB, such as "VmRSS:"; pid 0 is this process. -1 when it
// cannot be read.
qint64 StatusKiB(const char* key, qint64 pid = 0);

}  // namespace testsupport
