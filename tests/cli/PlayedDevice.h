#pragma once

#include <termios.h>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include "cli/PortJob.h"
#include "support/core/PtyPair.h"

namespace testsupport {

// How a played Pexilo answers.
struct Behaviour {
  QByteArray version = "PX1.0";  // Connect's reply
  QByteArray image = {};         // Read's reply; Write replaces it
  bool silent = false;           // answers nothing
  int connectLateBy = 0;         // Connect's reply comes this many waits after the command
  int readLateBy = 0;            // the same for Read's
  int readReplyBytes = -1;       // >= 0: Read answers with this many bytes instead of the image
  speed_t speed = 0;             // a Bxxx: the line at any other speed is noise it ignores
  int busyFor = 0;  // the port is held by another (flock) until this many waits have passed
};

// A Pexilo played inside the command line's waits, on a pseudo-terminal: the port is real, the
// time is not. Before each wait the device takes what the port has sent since the last one and
// answers at once (or some waits later); the wait ends as soon as the answer is in. So a run
// takes milliseconds, and the protocol's waits are still there to be counted.
class PlayedDevice {
 public:
  explicit PlayedDevice(Behaviour behaviour = {});

  QString Port() const { return pty_.SlavePath(); }
  // Every byte the program sent, in order.
  const QByteArray& Wire() const { return wire_; }
  // The milliseconds of every wait, in order.
  const QList<int>& Waits() const { return waits_; }
  // The image the device holds (what the last Write stored).
  const QByteArray& Image() const { return behaviour_.image; }
  int Writes() const { return writes_; }

  // One wait, on the port's thread.
  void Play(int milliseconds, QEventLoop& loop, const QByteArray& sent,
            const device::Receiver& received);

 private:
  void AwaitAnswer(QEventLoop& loop, const QByteArray& answer, const device::Receiver& received);
  static void AwaitMainThread();
  // Acts on the command bytes of line.
  void Take(const QByteArray& line);

  PtyPair pty_;
  Behaviour behaviour_;
  QByteArray wire_;
  QList<int> waits_;
  bool takingImage_ = false;
  int writes_ = 0;
  struct Reply {
    int due;  // the wait it comes in
    QByteArray bytes;
  };
  QList<Reply> replies_;
};

// The clock of a run: each port's waits are played by its device, also where the run names
// the port by a link to it. Ports without one fail the test.
class PlayedClock : public cli::Clock {
 public:
  void Add(PlayedDevice& device) { devices_.insert(device.Port(), &device); }
  void Pass(const QString& port, int milliseconds, QEventLoop& loop, const QByteArray& sent,
            const device::Receiver& received) override;

 private:
  QHash<QString, PlayedDevice*> devices_;
};

}  // namespace testsupport
