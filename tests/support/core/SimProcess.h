#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace testsupport {

// One line of the simulator's transcript.
struct SimEvent {
  enum class Kind { Rx, Tx, Info };
  qint64 ms = 0;  // since the simulator started, monotonic
  Kind kind = Kind::Info;
  QByteArray bytes;  // Rx: received from the program; Tx: sent to it
  QString text;      // Info
};

// Parses transcript text ("   1234 RX AA", "   1240 TX 50 58", "   1300 INFO Connect");
// lines that do not fit are skipped.
QList<SimEvent> ParseSimTranscript(const QByteArray& text);

// The events of one kind, in order.
QList<SimEvent> OfKind(const QList<SimEvent>& events, SimEvent::Kind kind);

// One "INFO chaos N COMMAND CHOICE ARGS..." line of a simulator run with --chaos: which
// misbehaviour the device chose for its Nth command.
struct SimChaos {
  qint64 ms = 0;
  int number = 0;
  QString command;  // Connect, Read, Write, Disconnect
  QString choice;   // none, late-reply, no-reply, bursts, short, long, noise, hangup, ...
  QList<int> args;
};

// The chaos line an event is, if it is one.
std::optional<SimChaos> ParseSimChaos(const SimEvent& event);
// Every chaos line among events, in order.
QList<SimChaos> SimChaosChoices(const QList<SimEvent>& events);

// The simulated device (tools/pexilo-sim) as a child process. Tests that use it must depend
// on the pexilo-sim target. The transcript goes to a file in a temporary directory, and so do
// the received images unless args hold their own --save (or --replay, which stores none). Every
// wait is bounded.
class SimProcess {
 public:
  // Starts the simulator with args and waits for its port path; throws std::runtime_error
  // (with the simulator's error output) if it does not come up within startTimeoutMs.
  explicit SimProcess(const QStringList& args = {}, int startTimeoutMs = 5000);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  static QString ExecutablePath();

  // A simulator run that ends by itself (wrong use, --help): its exit code (-1 when it
  // crashed or had to be killed after 5 s) and what it wrote.
  struct Finished {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
  };
  static Finished RunToEnd(const QStringList& args);

  QString PortPath() const { return portPath_; }
  QString TranscriptPath() const { return logPath_; }
  qint64 Pid() const { return process_.processId(); }

  QList<SimEvent> Transcript() const;
  // The transcript from a byte offset on (one that TranscriptSize() gave), so that a long run
  // need not parse its whole past again.
  QList<SimEvent> Transcript(qint64 fromByte) const;
  qint64 TranscriptSize() const;
  // The port the device serves now: under --chaos it comes back on a fresh one after a hang-up.
  QString CurrentPortPath() const;
  // All bytes received (Rx) or sent (Tx), in order.
  QByteArray Received() const;
  QByteArray Sent() const;
  // The last image the device stored from a Write; nullopt while none has come (or when args
  // named their own --save file).
  std::optional<QByteArray> SavedImage() const;

  // Blocks (on file-change notification, not spinning) until done(transcript) holds or
  // timeoutMs passes; returns whether it held.
  bool WaitFor(const std::function<bool(const QList<SimEvent>&)>& done, int timeoutMs = 5000);
  // The same, given the transcript from fromByte on.
  bool WaitFor(qint64 fromByte, const std::function<bool(const QList<SimEvent>&)>& done,
               int timeoutMs = 5000);
  // Waits for an Info event containing fragment.
  bool WaitForInfo(const QString& fragment, int timeoutMs = 5000);

  // Wait until the transcript shows at least count bytes received or sent. A reply's bytes can
  // reach the program a moment before the device has recorded them.
  bool WaitForReceived(qsizetype count, int timeoutMs = 5000);
  bool WaitForSent(qsizetype count, int timeoutMs = 5000);

  // Makes the device hang the line up (SIGUSR1).
  void HangUp();
  // Ends the simulator with SIGTERM and waits for it; returns its exit code, or -1 when it
  // crashed or had to be killed. Safe to call more than once.
  int Stop(int timeoutMs = 3000);

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QString portPath_;
  QString logPath_;
  QString savePath_;
  std::optional<int> exitCode_;
};

}  // namespace testsupport
