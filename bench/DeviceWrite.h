#pragma once

#include <poll.h>
#include <unistd.h>

#include <QtGlobal>
#include <atomic>
#include <cerrno>

namespace bench {

// Writes size bytes to a non-blocking descriptor, as a device thread of a benchmark does. It
// waits for room at most 100 ms at a time, so that it sees stop and never blocks for good.
// Returns false on a write error; true once everything is written or stop was set.
inline bool WriteUnlessStopped(int fd, const char* data, qint64 size,
                               const std::atomic<bool>& stop) {
  for (qint64 done = 0; done < size && !stop;) {
    const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      return false;
    pollfd room{fd, POLLOUT, 0};
    ::poll(&room, 1, 100);
  }
  return true;
}

}  // namespace bench
