#include "cli/Runner.h"

#include <QThread>
#include <algorithm>

#include "cli/CommandTable.h"
#include "cli/Events.h"
#include "cli/ExitCodes.h"
#include "cli/LineLog.h"
#include "cli/Output.h"
#include "cli/PortMatch.h"
#include "cli/PortNames.h"
#include "cli/PortWatcher.h"
#include "cli/StepText.h"
#include "cli/StopRequests.h"
#include "program/ProgramFormats.h"
#include "serial/ComPort.h"

namespace cli {

namespace {

constexpr int kTickMs = 200;
// How long a port that has just appeared may refuse to open before that counts.
constexpr int kSettleNewPortMs = 2000;
// With --watch the summary lists this many of the latest failures; their result lines above
// hold the rest.
constexpr size_t kFailuresListed = 100;

ResultPart Result(const Outcome& outcome) {
  ResultPart part{CommandName(outcome.command), outcome.code == 0, QString()};
  if (outcome.code != 0)
    part.details =
        QStringLiteral(" (exit %1): %2").arg(QString::number(outcome.code), outcome.message);
  else if (outcome.command == Command::Info && outcome.version)
    part.details = QStringLiteral(": ") + EscapedText(*outcome.version);
  else if (outcome.action == WriteAction::WouldWrite)
    part.details = QStringLiteral(": dry run, %1 step(s) would change; nothing written")
                       .arg(*outcome.differing);
  else if (outcome.action == WriteAction::Unchanged)
    part.details =
        QStringLiteral(": unchanged, %1 steps, %2 bytes").arg(*outcome.steps).arg(*outcome.bytes);
  else if (outcome.steps)
    part.details = QStringLiteral(": %1 steps, %2 bytes").arg(*outcome.steps).arg(*outcome.bytes);
  if (outcome.code == 0 && outcome.notVerified)
    part.details += QStringLiteral(", not verified");
  return part;
}

}  // namespace

Runner::Runner(const Options& options, const Job& job, LineLog* log, StopRequests* stops,
               Console& console)
    : options_(options), job_(job), log_(log), display_(console) {
  if (stops)
    connect(stops, &StopRequests::stopRequested, this, &Runner::OnSignal);
  if (log_)
    connect(log_, &LineLog::failed, this, [this](const QString& message) {
      Lose({kExitFileError, message});
    });
  // Only the live status lines need a clock, for their elapsed time.
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, [this] { display_.Refresh(); });
}

Runner::~Runner() {
  // Normally every thread has ended by now; this covers an early end.
  stop_.Request();
  for (auto& [id, board] : boards_) {
    if (board.thread) {
      board.thread->wait();
      delete board.thread;
    }
  }
}

bool Runner::Start(const QStringList& ports, const QString& source) {
  const QStringList labels = DistinctLabels(ports);
  for (qsizetype i = 0; i < ports.size(); ++i)
    StartBoard(ports[i], labels[i], source);
  if (options_.watch) {
    const QString place = options_.watchDir.isEmpty() ? SystemPortWatchPlace() : options_.watchDir;
    try {
      if (options_.watchDir.isEmpty())
        watcher_ = MakeSystemPortWatch();
      else
        watcher_ = std::make_unique<PortWatcher>(QStringList{options_.watchDir});
    } catch (const std::exception& error) {
      display_.Message(QStringLiteral("pexilo: cannot watch %1: %2")
                           .arg(place, QString::fromUtf8(error.what())));
      exitCode_ = kExitPortError;
      return false;
    }
    connect(watcher_.get(), &PortWatch::portAppeared, this, &Runner::OnPortAppeared);
    connect(watcher_.get(), &PortWatch::portGone, this, &Runner::OnPortGone);
    display_.Message(QStringLiteral("Watching %1 for new ports; Ctrl+C ends.").arg(place));
  }
  FinishIfDone();
  return true;
}

void Runner::StartBoard(const QString& port, const QString& label, const QString& source,
                        int openRetryMs) {
  const int id = nextBoard_++;
  Board board;
  board.port = port;
  board.label = label;
  board.device = DeviceKey(port);
  board.line = display_.Add(label);
  devicesRun_.insert(board.device);
  deviceOfName_.insert(serial::TComPort::DevicePath(port), board.device);

  Job job = job_;
  job.port = port;
  job.portSource = source;
  job.label = label;
  job.openRetryMs = openRetryMs;
  job.output = OutputFileFor(job_.output, port);
  board.thread = QThread::create([this, job, id, line = board.line] {
    const auto phase = [this, id, line](const QString& text) {
      QMetaObject::invokeMethod(
          this,
          [this, id, line, text] {
            display_.SetPhase(line, text);
            if (const auto entry = boards_.find(id); entry != boards_.end())
              entry->second.phase = text;
          },
          Qt::QueuedConnection);
    };
    const auto event = [this, port = job.port](const PortEvent& news) {
      if (!options_.jsonEvents)
        return;
      QMetaObject::invokeMethod(
          this, [this, port, news] { Event(PortEventLine(port, MsSinceStart(), news)); },
          Qt::QueuedConnection);
    };
    const QList<Outcome> outcomes = RunJob(job, stop_, log_, phase, event);
    QMetaObject::invokeMethod(
        this, [this, id, outcomes] { BoardDone(id, outcomes); }, Qt::QueuedConnection);
  });
  QThread* thread = board.thread;
  boards_.emplace(id, std::move(board));
  thread->start();
  if (display_.Live() && !tick_.isActive())
    tick_.start();
}

void Runner::BoardDone(int id, QList<Outcome> outcomes) {
  const auto entry = boards_.find(id);
  Board& board = entry->second;
  // The thread has nothing left to do but end.
  board.thread->wait();
  delete board.thread;
  board.thread = nullptr;
  board.done = true;
  for (Outcome& outcome : outcomes)
    Blame(outcome);
  // With --json-events the port's done line is its one result.
  const bool eventsReported =
      !options_.jsonEvents || Out(DoneLine(board.port, MsSinceStart(), outcomes));
  QList<ResultPart> results;
  for (Outcome& outcome : outcomes) {
    // A result that could not be written has not reached the user: it is no success. A reader
    // that has gone (| head) took what it wanted.
    const bool reported = options_.jsonEvents ? eventsReported : Report(board, outcome);
    if (!reported && outcome.code == 0 && !lost_->message.isEmpty()) {
      outcome.code = lost_->code;
      outcome.message = lost_->message;
    }
    results << Result(outcome);
    exitCode_ = std::max(exitCode_, outcome.code);
  }
  Count(id, board, outcomes);
  display_.SetResult(board.line, results);
  // On a terminal the summary shows the hints, below the status lines; a single port has none.
  if (!display_.Live() || !Summarised()) {
    for (const Outcome& outcome : outcomes)
      if (!outcome.hint.isEmpty())
        display_.Hint(board.label + QStringLiteral(": ") + outcome.hint, 2);
  }
  if (options_.watch)
    boards_.erase(entry);
  if (!display_.AnyRunning())
    tick_.stop();
  FinishIfDone();
}

bool Runner::Report(const Board& board, const Outcome& outcome) {
  if (options_.json)
    return Out(JsonLine(outcome) + '\n');
  if (outcome.code != 0)
    return true;
  const bool several = boards_.size() > 1 || options_.watch;
  const QString label = Shown(board.label);
  if (outcome.command == Command::Info && outcome.version) {
    const QString text = EscapedText(*outcome.version);
    return Out(
        ((several ? label + QStringLiteral(": ") : QString()) + text + QLatin1Char('\n')).toUtf8());
  }
  // The steps a write would change, as diff shows them: the device's column names the port.
  if (outcome.action == WriteAction::WouldWrite)
    return Out(DiffSteps(outcome.image, job_.fileImage, label, Shown(job_.fileName)).text.toUtf8());
  if (outcome.command == Command::Read && job_.output.isEmpty()) {
    const QString header = several ? QStringLiteral("# Port: %1\n").arg(label) : QString();
    return Out(header.toUtf8() + program::FormatProgramText(outcome.image));
  }
  return true;
}

void Runner::Event(const QByteArray& line) {
  if (options_.jsonEvents)
    Out(line);
}

bool Runner::Out(const QByteArray& bytes) {
  const int error = display_.Out(bytes);
  if (error != 0)
    Lose(StandardOutputLost(error));
  return error == 0;
}

void Runner::Count(int id, const Board& board, const QList<Outcome>& outcomes) {
  // A board counts once per run, however many commands it ran (write --verify runs two).
  const auto failure = std::find_if(outcomes.cbegin(), outcomes.cend(),
                                    [](const Outcome& outcome) { return outcome.code != 0; });
  if (failure == outcomes.cend()) {
    ++ok_;
    return;
  }
  ++failed_;
  // The good boards have their result lines; the summary is for what needs a look. As shown,
  // so that the columns line up.
  failures_.emplace(id,
                    SummaryEntry{Shown(board.label), PlainResult(Result(*failure)), failure->hint});
  if (options_.watch && failures_.size() > kFailuresListed) {
    failures_.erase(failures_.begin());
    ++unlisted_;
  }
}

bool Runner::Summarised() const {
  return options_.watch || nextBoard_ > 1;
}

void Runner::OnSignal() {
  // A second Ctrl+C ends even a write that has begun.
  if (interrupted_) {
    stop_.Force();
    return;
  }
  interrupted_ = true;
  if (std::any_of(boards_.begin(), boards_.end(), [](const auto& entry) {
        return !entry.second.done && entry.second.phase == kWritePhase;
      }))
    display_.Message(QStringLiteral(
        "pexilo: finishing the write in progress first; Ctrl+C again stops at once, and the "
        "device may then hold an incomplete program."));
  Stop();
  FinishIfDone();
}

void Runner::Lose(const LostOutput& lost) {
  if (lost_)
    return;  // the first loss is the news
  lost_ = lost;
  exitCode_ = std::max(exitCode_, lost.code);
  if (!lost.message.isEmpty())
    display_.Message(QStringLiteral("pexilo: ") + lost.message);
  Stop();
  // Once the report under way (if any) is through, so that the summary comes last.
  QMetaObject::invokeMethod(
      this, [this] { FinishIfDone(); }, Qt::QueuedConnection);
}

void Runner::Blame(Outcome& outcome) const {
  // A reader that has gone is a quiet end: its ports just read as interrupted.
  if (!lost_ || lost_->message.isEmpty() || interrupted_ || outcome.code != kExitInterrupted)
    return;
  outcome.code = lost_->code;
  // What the interruption adds ("; the write in progress was completed first") stays.
  const QString interrupted = QStringLiteral("Interrupted");
  outcome.message = lost_->message + (outcome.message.startsWith(interrupted)
                                          ? outcome.message.mid(interrupted.size())
                                          : QString());
}

void Runner::Stop() {
  // The port threads close their ports and end (a write that has begun, once its image has
  // left); no new port is taken on.
  watcher_.reset();
  stop_.Request();
}

void Runner::OnPortAppeared(const QString& path) {
  const QString device = DeviceKey(path);
  deviceOfName_.insert(serial::TComPort::DevicePath(path), device);
  // One device seen under two names (its /dev name and a by-id link) runs once.
  if (devicesRun_.contains(device))
    return;
  // A device left alone is looked at again under each new name (a link udev has just made may
  // match), but said once.
  const WatchChoice choice = ChooseWatched(path, options_.matches, !options_.watchDir.isEmpty());
  if (!choice.run) {
    if (!choice.why.isEmpty() && !devicesLeftAlone_.contains(device)) {
      devicesLeftAlone_.insert(device);
      display_.Message(PortLabel(path) + QStringLiteral(": ") + choice.why +
                       QStringLiteral(", left alone"));
    }
    return;
  }
  Event(WatchEventLine(QStringLiteral("appeared"), path, MsSinceStart()));
  StartBoard(path, PortLabel(path),
             options_.watchDir.isEmpty() ? QStringLiteral("found by --watch")
                                         : QStringLiteral("found by --watch-dir"),
             kSettleNewPortMs);
}

void Runner::OnPortGone(const QString& path) {
  const QString device = deviceOfName_.take(serial::TComPort::DevicePath(path));
  if (device.isEmpty())
    return;
  if (devicesRun_.contains(device)) {
    display_.Message(PortLabel(path) + QStringLiteral(": gone"));
    Event(WatchEventLine(QStringLiteral("gone"), path, MsSinceStart()));
  }
  // Once every name of a device has gone, it may come back and is looked at again.
  if (std::find(deviceOfName_.cbegin(), deviceOfName_.cend(), device) == deviceOfName_.cend()) {
    devicesRun_.remove(device);
    devicesLeftAlone_.remove(device);
  }
}

void Runner::FinishIfDone() {
  if (finished_)
    return;
  const bool running = std::any_of(boards_.begin(), boards_.end(),
                                   [](const auto& entry) { return !entry.second.done; });
  if (running || (options_.watch && !stop_.Requested()))
    return;
  finished_ = true;
  Summary();
  emit finished();
}

void Runner::Summary() {
  // The status lines stay where they are, with the summary below them.
  display_.Freeze();
  if (!Summarised())
    return;
  int width = 0;
  for (const auto& [id, entry] : failures_)
    width = std::max(width, static_cast<int>(entry.label.size()));
  QString text = QStringLiteral("Summary: %1 ok, %2 failed").arg(ok_).arg(failed_);
  if (interrupted_)
    text += QStringLiteral(" (interrupted)");
  display_.Message(text);
  if (unlisted_ > 0)
    display_.Message(
        QStringLiteral("  (%1 earlier failures: see their result lines above)").arg(unlisted_));
  // The names padded no further than the terminal is wide; each hint under its result.
  const int padded = display_.PadWidth(width, 5);
  for (const auto& [id, entry] : failures_) {
    display_.Message(QStringLiteral("  ") + entry.label.leftJustified(padded) +
                     QStringLiteral("  ") + entry.result);
    if (!entry.hint.isEmpty())
      display_.Hint(QString(padded + 4, QLatin1Char(' ')) + entry.hint, padded + 4);
  }
}

}  // namespace cli
