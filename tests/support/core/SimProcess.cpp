/*
 * Drives the pexilo-sim simulator as a child process and reads back what it logged. The
 * constructor starts it with a log file, and a save file unless the arguments name one or a
 * replay, in a temporary directory, and waits for its first output line, the port path. The log
 * holds timestamped INFO, RX and TX lines; the free functions parse them into events and chaos
 * choices, and the members re-read the file on each call, so every query sees what has been
 * written so far. WaitFor re-checks a predicate on each change of the file until a deadline; Stop
 * ends the process once and keeps its exit code.
 */
#include "support/core/SimProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <algorithm>
#include <stdexcept>

namespace testsupport {

QList<SimEvent> OfKind(const QList<SimEvent>& events, SimEvent::Kind kind) {
  QList<SimEvent> result;
  for (const SimEvent& e : events)
    if (e.kind == kind)
      result.append(e);
  return result;
}

// Each line is "MS TAG PAYLOAD": INFO keeps the payload as text, RX and TX decode it from hex, so
// "1500 RX AA52" becomes an Rx event at 1500 with bytes AA 52. Lines without a leading number, a
// space after it, or a known tag are skipped.
QList<SimEvent> ParseSimTranscript(const QByteArray& text) {
  QList<SimEvent> events;
  for (const QByteArray& line : text.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    const qsizetype firstSpace = trimmed.indexOf(' ');
    if (firstSpace <= 0)
      continue;
    bool ok = false;
    SimEvent event;
    event.ms = trimmed.left(firstSpace).toLongLong(&ok);
    if (!ok)
      continue;
    const QByteArray rest = trimmed.mid(firstSpace + 1);
    const qsizetype secondSpace = rest.indexOf(' ');
    const QByteArray tag = secondSpace < 0 ? rest : rest.left(secondSpace);
    const QByteArray payload = secondSpace < 0 ? QByteArray() : rest.mid(secondSpace + 1);
    if (tag == "INFO") {
      event.kind = SimEvent::Kind::Info;
      event.text = QString::fromUtf8(payload);
    } else if (tag == "RX" || tag == "TX") {
      event.kind = tag == "RX" ? SimEvent::Kind::Rx : SimEvent::Kind::Tx;
      event.bytes = QByteArray::fromHex(payload);
    } else {
      continue;
    }
    events.append(event);
  }
  return events;
}

// Reads "chaos NUMBER COMMAND CHOICE ARGS...": "chaos 3 write drop 5 7" gives number 3, command
// write, choice drop and args 5 and 7. Fewer than four fields, or any field from the second on
// that is not an integer apart from the command and choice, gives nullopt.
std::optional<SimChaos> ParseSimChaos(const SimEvent& event) {
  if (event.kind != SimEvent::Kind::Info || !event.text.startsWith(QLatin1String("chaos ")))
    return std::nullopt;
  const QStringList fields = event.text.split(' ', Qt::SkipEmptyParts);
  if (fields.size() < 4)
    return std::nullopt;
  SimChaos chaos;
  chaos.ms = event.ms;
  bool ok = false;
  chaos.number = fields[1].toInt(&ok);
  if (!ok)
    return std::nullopt;
  chaos.command = fields[2];
  chaos.choice = fields[3];
  for (qsizetype i = 4; i < fields.size(); ++i) {
    chaos.args.append(fields[i].toInt(&ok));
    if (!ok)
      return std::nullopt;
  }
  return chaos;
}

QList<SimChaos> SimChaosChoices(const QList<SimEvent>& events) {
  QList<SimChaos> choices;
  for (const SimEvent& e : events)
    if (const auto chaos = ParseSimChaos(e))
      choices.append(*chaos);
  return choices;
}

QString SimProcess::ExecutablePath() {
  return QStringLiteral(PEXILO_BINARY_DIR "/tools/pexilo-sim");
}

// Bounded at five seconds; a process still running then is killed and a default-constructed
// result, without output, is returned. A crash reports exit code -1.
SimProcess::Finished SimProcess::RunToEnd(const QStringList& args) {
  QProcess process;
  process.start(ExecutablePath(), args);
  Finished result;
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(1000);
    return result;
  }
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

SimProcess::SimProcess(const QStringList& args, int startTimeoutMs) {
  if (!dir_.isValid())
    throw std::runtime_error("cannot make a temporary directory for the simulator");
  logPath_ = dir_.filePath("transcript.log");
  QStringList all = args;
  all << "--log" << logPath_;
  // A replay stores no images: it answers as its log says.
  const bool noSave = std::any_of(args.begin(), args.end(), [](const QString& a) {
    return a == "--save" || a.startsWith("--save=") || a == "--replay" || a.startsWith("--replay=");
  });
  // Either flag leaves savePath_ empty, so SavedImage then gives nullopt.
  if (!noSave) {
    savePath_ = dir_.filePath("saved.pxo");
    all << "--save" << savePath_;
  }
  process_.setProgram(ExecutablePath());
  process_.setArguments(all);
  process_.start();

  QDeadlineTimer deadline(startTimeoutMs);
  // Waits for the first complete output line within startTimeoutMs, stopping early if the process
  // exits; no line, or an empty one, stops the process and throws with its error output.
  if (process_.waitForStarted(startTimeoutMs)) {
    while (!process_.canReadLine() && process_.state() == QProcess::Running &&
           !deadline.hasExpired())
      process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
  }
  if (process_.canReadLine())
    portPath_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
  if (portPath_.isEmpty()) {
    Stop(1000);
    throw std::runtime_error(("pexilo-sim did not come up: " + process_.errorString() + "; " +
                              QString::fromLocal8Bit(process_.readAllStandardError()))
                                 .toStdString());
  }
}

SimProcess::~SimProcess() {
  Stop();
}

QList<SimEvent> SimProcess::Transcript() const {
  return Transcript(0);
}

// With a fromByte taken from TranscriptSize, only lines written since then are parsed; an
// unopenable file or a failed seek gives no events.
QList<SimEvent> SimProcess::Transcript(qint64 fromByte) const {
  QFile file(logPath_);
  if (!file.open(QIODevice::ReadOnly) || !file.seek(fromByte))
    return {};
  return ParseSimTranscript(file.readAll());
}

qint64 SimProcess::TranscriptSize() const {
  // Whole lines only: a line being written is not yet part of it.
  QFile file(logPath_);
  if (!file.open(QIODevice::ReadOnly))
    return 0;
  // Only the last 4096 bytes are searched for the final newline. Example: a 10000-byte file is
  // read from 5904, and a newline at 3000 in that tail gives 8905; a short file without any
  // newline gives 0.
  const qint64 tailFrom = std::max<qint64>(0, file.size() - 4096);
  file.seek(tailFrom);
  return tailFrom + file.readAll().lastIndexOf('\n') + 1;
}

// The last "port " INFO line in the transcript overrides the path printed at start.
QString SimProcess::CurrentPortPath() const {
  QString path = portPath_;
  for (const SimEvent& e : Transcript())
    if (e.kind == SimEvent::Kind::Info && e.text.startsWith(QLatin1String("port ")))
      path = e.text.mid(5);
  return path;
}

QByteArray SimProcess::Received() const {
  QByteArray bytes;
  for (const SimEvent& e : Transcript())
    if (e.kind == SimEvent::Kind::Rx)
      bytes += e.bytes;
  return bytes;
}

QByteArray SimProcess::Sent() const {
  QByteArray bytes;
  for (const SimEvent& e : Transcript())
    if (e.kind == SimEvent::Kind::Tx)
      bytes += e.bytes;
  return bytes;
}

std::optional<QByteArray> SimProcess::SavedImage() const {
  if (savePath_.isEmpty())
    return std::nullopt;
  QFile file(savePath_);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  return file.readAll();
}

bool SimProcess::WaitFor(const std::function<bool(const QList<SimEvent>&)>& done, int timeoutMs) {
  return WaitFor(0, done, timeoutMs);
}

bool SimProcess::WaitFor(qint64 fromByte, const std::function<bool(const QList<SimEvent>&)>& done,
                         int timeoutMs) {
  // The simulator flushes every line, so a change of the file is the moment to look again.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0)
    inotify_add_watch(watch, QFile::encodeName(logPath_).constData(), IN_MODIFY);
  QDeadlineTimer deadline(timeoutMs);
  bool held = false;
  for (;;) {
    // The predicate is tried before the deadline is checked, so even a timeout of 0 looks once.
    if (done(Transcript(fromByte))) {
      held = true;
      break;
    }
    if (deadline.hasExpired())
      break;
    // Without a watch, look again every 50 ms.
    const int left = static_cast<int>(deadline.remainingTime());
    // With a watch, this sleeps until the file changes or time runs out; without one, polling no
    // descriptors is a plain sleep of at most 50 ms. Pending inotify events are drained afterwards
    // so the next poll waits for a new change.
    pollfd p{watch, POLLIN, 0};
    ::poll(&p, watch >= 0 ? 1 : 0, watch >= 0 ? left : std::min(left, 50));
    char drain[4096];
    while (watch >= 0 && ::read(watch, drain, sizeof drain) > 0) {
    }
  }
  if (watch >= 0)
    ::close(watch);
  return held;
}

bool SimProcess::WaitForInfo(const QString& fragment, int timeoutMs) {
  return WaitFor(
      [&fragment](const QList<SimEvent>& events) {
        for (const SimEvent& e : events)
          if (e.kind == SimEvent::Kind::Info && e.text.contains(fragment))
            return true;
        return false;
      },
      timeoutMs);
}

namespace {

qsizetype CountBytes(const QList<SimEvent>& events, SimEvent::Kind kind) {
  qsizetype count = 0;
  for (const SimEvent& e : events)
    if (e.kind == kind)
      count += e.bytes.size();
  return count;
}

}  // namespace

bool SimProcess::WaitForReceived(qsizetype count, int timeoutMs) {
  return WaitFor(
      [count](const QList<SimEvent>& events) {
        return CountBytes(events, SimEvent::Kind::Rx) >= count;
      },
      timeoutMs);
}

bool SimProcess::WaitForSent(qsizetype count, int timeoutMs) {
  return WaitFor(
      [count](const QList<SimEvent>& events) {
        return CountBytes(events, SimEvent::Kind::Tx) >= count;
      },
      timeoutMs);
}

void SimProcess::HangUp() {
  // Signals only a running simulator; what SIGUSR1 does is up to the simulator.
  if (process_.state() == QProcess::Running)
    ::kill(static_cast<pid_t>(process_.processId()), SIGUSR1);
}

int SimProcess::Stop(int timeoutMs) {
  // Once an exit code is stored, later calls return it without touching the process, so the
  // destructor after an explicit Stop does nothing.
  if (exitCode_)
    return *exitCode_;
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(timeoutMs)) {
      process_.kill();
      process_.waitForFinished(timeoutMs);
      // A process that had to be killed reports -1, as one that crashed does below.
      exitCode_ = -1;
      return -1;
    }
  }
  exitCode_ = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  return *exitCode_;
}

}  // namespace testsupport
