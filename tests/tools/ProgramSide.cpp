/*
 * Plays the program's end of a serial line. It opens the line by path with POSIX calls and sets it
 * raw at the given speed, character size, parity and stop bits. It then writes and reads without
 * blocking, using poll to wait. Receive and WaitForHangUp are bounded by deadlines. Send returns
 * once every byte is written and throws on any write error other than EAGAIN or EINTR. The
 * descriptor lives as long as the object.
 */
#include "ProgramSide.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <cerrno>
#include <stdexcept>

namespace testsupport {

ProgramSide::ProgramSide(const QString& path, speed_t speed, tcflag_t dataBits, tcflag_t parity,
                         bool twoStopBits) {
  // O_NONBLOCK keeps reads and writes from blocking, so every wait goes through poll. O_NOCTTY
  // keeps the line from becoming the test's controlling terminal.
  fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0)
    throw std::runtime_error("cannot open " + path.toStdString());
  termios t{};
  tcgetattr(fd_, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  // Size, parity and stop bits are bit fields, so the old values are cleared before the requested
  // ones are ORed in. CLOCAL makes the line ignore modem status, and CREAD turns the receiver on.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= dataBits | parity | (twoStopBits ? CSTOPB : 0) | CLOCAL | CREAD;
  if (tcsetattr(fd_, TCSANOW, &t) != 0)
    throw std::runtime_error("cannot set the line");
}

ProgramSide::~ProgramSide() {
  if (fd_ >= 0)
    ::close(fd_);
}

void ProgramSide::Send(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.constData() + done, bytes.size() - done);
    // EAGAIN means the output buffer is full, so the loop waits up to 100 ms for room and tries
    // again. EINTR makes it try again at once.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n < 0 && errno != EINTR)
      throw std::runtime_error("write to the port failed");
    if (n > 0)
      done += n;
  }
}

// Each read asks for no more than is still missing, so the result never exceeds count bytes. It
// may hold fewer when the deadline passes or the line hangs up.
QByteArray ProgramSide::Receive(int count, int timeoutMs) {
  QByteArray result;
  QDeadlineTimer deadline(timeoutMs);
  while (result.size() < count && !deadline.hasExpired()) {
    pollfd p{fd_, POLLIN, 0};
    // A poll that times out or is interrupted goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
      continue;
    if (p.revents & (POLLHUP | POLLERR))
      break;
    char buffer[512];
    const ssize_t n =
        ::read(fd_, buffer, std::min<qsizetype>(sizeof buffer, count - result.size()));
    if (n > 0)
      result.append(buffer, n);
  }
  return result;
}

// Incoming bytes are read and thrown away while waiting, so data still queued before the hang-up
// cannot keep poll reporting only POLLIN.
bool ProgramSide::WaitForHangUp(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
      continue;
    if (p.revents & (POLLHUP | POLLERR))
      return true;
    char buffer[512];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // On a line that has hung up, read can fail with EIO instead of poll reporting POLLHUP; either
    // one counts.
    if (n < 0 && errno == EIO)
      return true;
  }
  return false;
}

}  // namespace testsupport
