#pragma once

#include <termios.h>
#include <QByteArray>
#include <QString>

namespace testsupport {

// Plays the program's side of the line: opens the simulator's port with plain POSIX calls and
// sets it raw at the given format.
class ProgramSide {
 public:
  explicit ProgramSide(const QString& path, speed_t speed = B115200, tcflag_t dataBits = CS8,
                       tcflag_t parity = 0, bool twoStopBits = false);
  ~ProgramSide();
  ProgramSide(const ProgramSide&) = delete;
  ProgramSide& operator=(const ProgramSide&) = delete;

  void Send(const QByteArray& bytes);
  // Collects bytes until count have come or timeoutMs has passed.
  QByteArray Receive(int count, int timeoutMs);
  // Collects bytes for the whole of windowMs, the way the program waits after a command.
  QByteArray ReceiveFor(int windowMs) { return Receive(1 << 20, windowMs); }
  // Waits up to timeoutMs for the line to hang up.
  bool WaitForHangUp(int timeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace testsupport
