#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

#include "cli/Options.h"
#include "program/ProgramFormats.h"
#include "serial/SerialTypes.h"

class QEventLoop;

namespace device {
class Receiver;
}

namespace cli {

class LineLog;

// How the waits of a port's run pass (the device's time to answer, the write's pause, the
// settling before the port closes): in real time, unless a test plays the device in them.
class Clock {
 public:
  virtual ~Clock() = default;
  // Called on the port's thread for a wait of the milliseconds: runs loop, which Ctrl+C and a
  // lost line quit, until the time has passed. sent holds the bytes the port has sent since the
  // last wait; received is what the port has received so far.
  virtual void Pass(const QString& port, int milliseconds, QEventLoop& loop, const QByteArray& sent,
                    const device::Receiver& received) = 0;
};

// Ctrl+C, passed from the main thread to every port's thread: a flag to look at, and a signal
// that ends the wait a command is in (its connections to a port thread's loop are queued). A
// write that has begun holds the first request until its image has left; a second one (Force)
// ends even that at once.
class StopSignal : public QObject {
  Q_OBJECT
 public:
  void Request() {
    requested_ = true;
    emit stopRequested();
  }
  void Force() {
    forced_ = true;
    requested_ = true;
    emit stopRequested();
  }
  bool Requested() const { return requested_; }
  bool Forced() const { return forced_; }

 signals:
  void stopRequested();

 private:
  std::atomic<bool> requested_{false};
  std::atomic<bool> forced_{false};
};

// The line a port is opened with.
struct PortSetup {
  serial::TBaudRate baudRate = serial::TBaudRate::br9600;
  int customBaudRate = 9600;  // bits per second while baudRate is brCustom
  serial::TFlowControl flow = serial::TFlowControl::fcNone;
  Frame frame;
};

// What a write did to the device's program.
enum class WriteAction {
  None,        // nothing yet: the write failed before its image left
  Written,     // the image was sent
  Unchanged,   // the device already held the file's program (--if-different, --dry-run)
  WouldWrite,  // --dry-run: the device's program differs, and nothing was sent
};

// How a write goes about it.
enum class WriteMode {
  Always,       // connect and write
  IfDifferent,  // read first, and write only when the device's program differs from the file
  DryRun,       // read and compare, and never write
};

// Whether a write reads the program back and compares it.
enum class VerifyAfterWrite {
  // Over a network the pause before the image and the quiet after it cannot be promised at
  // the device's end: what a network port's write did is read back.
  OnNetworkPorts,
  Always,  // --verify
  Never,   // --no-verify
};

// One device command (info, read, write or verify) as one port ended it.
struct Outcome {
  QString port;                    // as given or as it appeared
  Command command{};               // info, read, write, verify; show for its --json line
  int code = 0;                    // ExitCode
  QString message;                 // the window's text or the error's; empty when all went well
  QString hint;                    // one English line that says what to do; may be empty
  std::optional<QString> version;  // the device's version text, once connected
  std::optional<int> steps;        // whole steps of the image read, written or verified
  std::optional<int> bytes;
  QByteArray image;  // read, verify, and a write that reads first: what the device sent
  WriteAction action = WriteAction::None;  // write only
  // A write to a network port that was written and, by --no-verify, not read back.
  bool notVerified = false;
  // A write that read first: the steps in which the device's program differs from the file's.
  std::optional<int> differing;
  qint64 durationMs = 0;
};

struct Job {
  Command command = Command::Info;
  QString port;  // a name under /dev, or a path
  // Where the name came from, as an error opening the port ends: "from -p", "from PEXILO_PORT",
  // "from" the window's settings file, "found by --watch".
  QString portSource;
  QString label;  // the port's name in the log
  PortSetup setup;
  int connectAttempts = 1;
  QByteArray fileImage;  // write and verify: the program file's bytes
  VerifyAfterWrite verify = VerifyAfterWrite::OnNetworkPorts;
  WriteMode writeMode = WriteMode::Always;
  QString fileName;  // write and verify: the program file as messages name it
  QString output;    // read: the file to save to (empty: none)
  program::ProgramFormat outputFormat = program::ProgramFormat::Pxo;
  // How long a port that refuses to open (no access, busy, not there) is tried again: a port
  // just plugged in gets its group from udev a moment after it appears, and ModemManager
  // probes new ttyACM ports for a while. 0: one try.
  int openRetryMs = 0;
  Clock* clock = nullptr;  // none: real time
};

// What a port's run tells as it happens (--json-events), beside the phases for people.
struct PortEvent {
  enum class Kind {
    Opened,     // the port is open
    Connected,  // the device answered Connect: version
    Read,       // a Read's reply has come: steps (0 when the device sent nothing)
    ImageSent,  // a write's image has left: steps
    Verified,   // the device's program is the file's: steps
    Mismatch,   // it is not: differing steps, the first at firstPc
  };
  Kind kind = Kind::Opened;
  QString version;
  int steps = 0;
  int differing = 0;
  int firstPc = 0;

  static PortEvent Of(Kind kind) {
    PortEvent event;
    event.kind = kind;
    return event;
  }
  static PortEvent Connected(const QString& version) {
    PortEvent event = Of(Kind::Connected);
    event.version = version;
    return event;
  }
  // Read, ImageSent and Verified.
  static PortEvent WithSteps(Kind kind, int steps) {
    PortEvent event = Of(kind);
    event.steps = steps;
    return event;
  }
  static PortEvent Mismatch(int differing, int firstPc) {
    PortEvent event = Of(Kind::Mismatch);
    event.differing = differing;
    event.firstPc = firstPc;
    return event;
  }
};

// The phase RunJob reports from the moment a write begins until its image has left.
inline const QString kWritePhase = QStringLiteral("write");

// Runs the job on the calling thread, which must have no event loop running: the port's
// notifier and the waits use the thread's own events. Opens the port, runs the device
// commands (write --verify gives two outcomes, unless the device's program was left unchanged)
// and closes the port, with a Disconnect whenever a Connect succeeded. phase(text) is told of
// each step ("connect", "read", ...) on this thread, and event(...) of each PortEvent. Never
// throws.
QList<Outcome> RunJob(const Job& job, const StopSignal& stop, LineLog* log,
                      const std::function<void(const QString& phase)>& phase,
                      const std::function<void(const PortEvent& event)>& event);

// The port's short name for messages and the log: a path under /dev without /dev/ ("ttyUSB0",
// "pts/3"), a Windows port without \\.\ ("COM3"), else the file name of a path.
QString PortLabel(const QString& port);

}  // namespace cli
