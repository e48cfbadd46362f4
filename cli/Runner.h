#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>

#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/PortJob.h"
#include "cli/StatusDisplay.h"

class QThread;

namespace cli {

class Console;
class LineLog;
class PortWatch;
class StopRequests;

// Runs a device command on its ports, one thread each, all at the same time, and with --watch
// on every port that appears, until Ctrl+C. Reports as ports finish (standard output: results;
// standard error: progress and messages) and closes with a summary that counts the boards run,
// unless there was a single port. Lives on the main thread.
class Runner : public QObject {
  Q_OBJECT
 public:
  // job holds everything but the port; stops delivers Ctrl+C and SIGTERM (or is null); results
  // and progress go to console.
  Runner(const Options& options, const Job& job, LineLog* log, StopRequests* stops,
         Console& console);
  ~Runner() override;

  // Starts the given ports (one name per device) and, with --watch, watching. source says where
  // the names came from, for the errors that opening a port may end with (Job::portSource).
  // Returns false (and says why) when watching cannot start.
  bool Start(const QStringList& ports, const QString& source);
  // The highest exit code of any port, once finished() has come.
  int ExitCode() const { return exitCode_; }

 signals:
  void finished();

 private:
  struct Board {
    QString port;
    QString label;   // tells the port from the others in status lines and results
    QString device;  // its DeviceKey, so that two names of one device run once
    QString phase;   // the step it is in, as RunJob reports it
    int line = 0;
    QThread* thread = nullptr;
    bool done = false;
  };
  // A result as the summary lists it.
  struct SummaryEntry {
    QString label;
    QString result;
    QString hint;
  };

  // openRetryMs: see Job::openRetryMs.
  void StartBoard(const QString& port, const QString& label, const QString& source,
                  int openRetryMs = 0);
  void BoardDone(int id, QList<Outcome> outcomes);
  // Writes the outcome's result to standard output; false when it could not be written.
  bool Report(const Board& board, const Outcome& outcome);
  bool Out(const QByteArray& bytes);
  // An --json-events line, written at once (a loss as Out handles it); nothing without
  // --json-events.
  void Event(const QByteArray& line);
  // Counts the board's run once, as failed when any of its outcomes failed.
  void Count(int id, const Board& board, const QList<Outcome>& outcomes);
  // Whether the run ends with a summary: a single port's result line says all there is.
  bool Summarised() const;
  void OnSignal();
  // Output that cannot be written (standard output, the log) ends the run as Ctrl+C would.
  void Lose(const LostOutput& lost);
  // A port that the loss stopped: its result says why, with the loss's code.
  void Blame(Outcome& outcome) const;
  // The ports close and end; no new port is taken on.
  void Stop();
  void OnPortAppeared(const QString& path);
  void OnPortGone(const QString& path);
  void FinishIfDone();
  void Summary();

  Options options_;
  Job job_;
  LineLog* log_;
  StopSignal stop_;
  StatusDisplay display_;
  QTimer tick_;
  std::unique_ptr<PortWatch> watcher_;
  bool interrupted_ = false;
  std::optional<LostOutput> lost_;  // the first output lost
  bool finished_ = false;
  // The boards by id, in the order started. With --watch a board is dropped once it is done,
  // and the summary lists only the most recent failures, so a long watch keeps a fixed amount.
  std::map<int, Board> boards_;
  int nextBoard_ = 0;
  int ok_ = 0;
  int failed_ = 0;
  // The boards that failed by id: in the order they started, the -p order first.
  std::map<int, SummaryEntry> failures_;
  int unlisted_ = 0;  // earlier failures the summary no longer lists
  // Watching: the devices run since they appeared, and the names under which each was seen
  // (as system paths: a watch may report "COM3" for the -p name "\\.\COM3").
  QSet<QString> devicesRun_;
  QSet<QString> devicesLeftAlone_;  // not chosen (--match, or not a board's port), as said
  QHash<QString, QString> deviceOfName_;
  int exitCode_ = 0;
};

}  // namespace cli
