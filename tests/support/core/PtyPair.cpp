/*
 * Opens a pseudo-terminal whose master the test drives as the device, and keeps its own handle on
 * the slave. Send writes every byte to the master, Receive collects up to a count before a
 * deadline, and HangUp closes both handles; the destructor calls HangUp.
 */
#include "support/core/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cerrno>
#include <stdexcept>

namespace testsupport {

PtyPair::PtyPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("cannot open a pseudo-terminal");
  slavePath_ = QString::fromLocal8Bit(ptsname(master_));
  // Held until HangUp, so the slave stays open however often the component opens and closes it,
  // and SlaveSettings has a handle to read.
  slaveKeep_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slaveKeep_ < 0)
    throw std::runtime_error("cannot open the pseudo-terminal's slave");
  // The master side passes bytes through unchanged, like a device would see them.
  termios raw{};
  tcgetattr(master_, &raw);
  cfmakeraw(&raw);
  tcsetattr(master_, TCSANOW, &raw);
}

PtyPair::~PtyPair() {
  HangUp();
}

void PtyPair::Send(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // On EAGAIN it waits up to 100 ms for room on the master and tries again; any error other
      // than EINTR throws.
      if (errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      throw std::runtime_error("write to the pseudo-terminal failed");
    }
    done += n;
  }
}

QByteArray PtyPair::Receive(int count, int timeoutMs) {
  QByteArray result;
  QElapsedTimer clock;
  clock.start();
  while (result.size() < count) {
    const int left = timeoutMs - static_cast<int>(clock.elapsed());
    if (left <= 0)
      break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0)
      continue;
    char buffer[4096];
    // Asks only for what is still missing, so the result never exceeds count; a poll that times
    // out or fails just loops until the time is spent.
    ssize_t n = ::read(master_, buffer, std::min<qsizetype>(sizeof buffer, count - result.size()));
    if (n > 0)
      result.append(buffer, n);
    if (n < 0 && errno != EINTR && errno != EAGAIN)
      break;
  }
  return result;
}

termios PtyPair::SlaveSettings() const {
  termios t{};
  tcgetattr(slaveKeep_, &t);
  return t;
}

void PtyPair::HangUp() {
  if (slaveKeep_ >= 0)
    ::close(slaveKeep_);
  if (master_ >= 0)
    ::close(master_);
  // Both are set to -1, so a second HangUp, or the destructor after one, closes nothing again.
  slaveKeep_ = master_ = -1;
}

}  // namespace testsupport
