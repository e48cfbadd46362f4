#pragma once

#include <termios.h>
#include <QByteArray>
#include <QString>

namespace testsupport {

// A pseudo-terminal pair: the test holds the master and plays the device; the component under
// test opens the slave by its path. The test also keeps a handle on the slave so that it can
// read the line settings the component has set and the pair does not hang up on the close.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int MasterFd() const { return master_; }
  QString SlavePath() const { return slavePath_; }
  // The test's own handle on the slave, for line settings tcgetattr cannot show (termios2).
  int SlaveFd() const { return slaveKeep_; }

  // Writes all bytes to the master (the "device sends").
  void Send(const QByteArray& bytes);
  // Reads from the master until count bytes have come or timeoutMs has passed.
  QByteArray Receive(int count, int timeoutMs = 2000);
  // The slave's current line settings.
  termios SlaveSettings() const;
  // Closes the master and the test's slave handle: the line hangs up.
  void HangUp();

 private:
  int master_ = -1;
  int slaveKeep_ = -1;
  QString slavePath_;
};

}  // namespace testsupport
