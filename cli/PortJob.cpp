#include "cli/PortJob.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QtMath>
#include <algorithm>
#include <optional>
#include <utility>

#include "cli/ExitCodes.h"
#include "cli/FileMessages.h"
#include "cli/Hints.h"
#include "cli/LineLog.h"
#include "cli/StepText.h"
#include "device/DeviceCommands.h"
#include "device/DeviceProtocol.h"
#include "device/ReceivePath.h"
#include "program/ProgramFile.h"
#include "program/ProgramImage.h"
#include "serial/ComPort.h"
#include "serial/NetworkName.h"
#include "serial/PortName.h"

namespace cli {

namespace {

// After the last byte, before the port closes: closing drops what the driver still holds, and a
// pseudo-terminal holds what its other side has not read yet.
constexpr int kSettleBeforeCloseMs = 50;
// After a written image, before the next command: the device ends an image on a quiet line,
// so a Connect that followed at once would become part of the image.
constexpr int kSettleAfterImageMs = 500;

// After a Connect that needed more than one try, the device may still owe replies to the
// earlier tries. They come as far apart as the tries went out (the Connect wait), so a line
// quiet for longer than that has none left to send, and a Read that follows gets its own reply.
constexpr int kQuietAfterRetryMs = 2000;

// Between tries to open a port that has just appeared.
constexpr int kOpenRetryPauseMs = 250;

// After Ctrl+C, a network port's waits for its server (the acknowledgement of bytes sent, the
// close) go on this long, then the port is given up: a link that stalls must not hold the
// program. A write's image gets this long from the moment it goes.
constexpr int kStopGraceMs = 500;
// A network can hold a reply back for a retransmission; the shortest wait for one.
constexpr int kLeastRetransmitMs = 200;

// A reply is judged once it has ended: one still arriving when the protocol's window closes (a
// slow device, a slow line) is waited for until the line has been quiet for so many characters'
// time, and no longer than the longest reply would take twice over.
constexpr int kQuietCharacters = 10;
constexpr int kLeastQuietMs = 100;
constexpr int kLeastReplyOverrunMs = 2000;

// Raised out of a wait when Ctrl+C came.
struct Interrupted {
  QString message = QStringLiteral("Interrupted");
};

// A command that failed in a way the device commands report by their moves.
struct Failed {
  int code;
  QString message;
  QString hint;
};

QString PortMessage(const serial::EComPort& error) {
  return QString::fromUtf8(error.what());
}

// port: as given, after PortFromName.
QString HintFor(const serial::EComPort& error, const QString& port) {
  const QString devicePath = serial::TComPort::DevicePath(port);
  if (serial::IsNetworkName(devicePath))
    return NetworkHint(error, devicePath);
  return LocalPortHint(error, devicePath, port);
}

// What the device sent, one byte per character.
QByteArray Bytes(const QString& text) {
  return text.toLatin1();
}

// The first step in which two different images differ.
qsizetype FirstDifferingStep(const QByteArray& device, const QByteArray& file) {
  qsizetype first = 0;
  while (first < device.size() && first < file.size() && device[first] == file[first])
    ++first;
  return first / 2;
}

// Why the device's image is not the file's, or nothing when they are the same.
std::optional<QString> Mismatch(const QByteArray& device, const QByteArray& file) {
  if (device == file)
    return std::nullopt;
  const qsizetype step = FirstDifferingStep(device, file);
  return QStringLiteral(
             "Verify failed: %1 step(s) differ, the first at PC %2 (device %3, file %4); the "
             "device holds %5 bytes, the file %6")
      .arg(DifferingSteps(device, file))
      .arg(step)
      .arg(StepValue(device, step), StepValue(file, step))
      .arg(device.size())
      .arg(file.size());
}

class Session {
 public:
  Session(const Job& job, const StopSignal& stop, LineLog* log,
          const std::function<void(const QString&)>& phase,
          const std::function<void(const PortEvent&)>& event)
      : job_(job),
        stop_(stop),
        log_(log),
        phase_(phase),
        event_(event),
        label_(job.label.isEmpty() ? PortLabel(job.port) : job.label) {
    receiver_.OnSent = [this](const QString& text) {
      settled_ = false;
      if (log_)
        log_->Sent(label_, Bytes(text));
      if (job_.clock)
        sentSinceWait_ += Bytes(text);
    };
  }

  QList<Outcome> Run() {
    QList<Outcome> outcomes;
    outcomes << Attempt(job_.command, [this](Outcome& o) {
      Open();
      RunCommand(job_.command, o);
    });
    // A program left as it was has just been read and compared: there is nothing to verify.
    if (job_.command == Command::Write && outcomes.last().code == 0 &&
        outcomes.last().action == WriteAction::Written) {
      if (job_.verify == VerifyAfterWrite::Always ||
          (job_.verify == VerifyAfterWrite::OnNetworkPorts && network_))
        outcomes << Attempt(Command::Verify,
                            [this](Outcome& o) { RunCommand(Command::Verify, o); });
      else
        outcomes.last().notVerified = network_;
    }
    // Also after Ctrl+C: the Disconnect or the image just sent must not be dropped. After an
    // image the line stays quiet until the device has ended it, since a command that followed at
    // once, from the next run as much as from this one, would become part of the program.
    if (port_.Connected() && !stop_.Forced() && !settled_)
      Pause(imageJustSent_ ? kSettleAfterImageMs : kSettleBeforeCloseMs);
    // A port given up on drops what it has not sent: a network's link that comes back would
    // deliver it to a device that has long stopped waiting for it.
    const bool givenUp = stop_.Forced() || lost_ ||
                         std::any_of(outcomes.begin(), outcomes.end(),
                                     [](const Outcome& o) { return o.code == kExitPortError; });
    if (givenUp)
      port_.Abandon();
    else
      port_.Close();
    return outcomes;
  }

 private:
  template <typename Body>
  Outcome Attempt(Command command, Body body) {
    Outcome outcome;
    outcome.port = job_.port;
    outcome.command = command;
    QElapsedTimer clock;
    clock.start();
    try {
      body(outcome);
    } catch (const Failed& failed) {
      outcome.code = failed.code;
      outcome.message = failed.message;
      outcome.hint = failed.hint;
    } catch (const Interrupted& interrupted) {
      outcome.code = kExitInterrupted;
      outcome.message = interrupted.message;
    } catch (const serial::EComPort& error) {
      outcome.code = kExitPortError;
      // A write that failed because the line had gone: the loss is the news.
      const serial::EComPort& why = lost_ ? *lost_ : error;
      outcome.message = PortMessage(why);
      // Before the port opened the fault may lie in the name: say what was tried and whence.
      if (!opened_ && !lost_)
        outcome.message += QStringLiteral(": %1 (%2)")
                               .arg(serial::TComPort::DevicePath(job_.port), job_.portSource);
      outcome.hint = HintFor(why, job_.port);
    } catch (const program::EInOutError& error) {
      outcome.code = kExitFileError;
      // Only saving the program read can fail so.
      outcome.message = FileErrorText(error, FileAction::Write);
    } catch (const std::exception& error) {
      outcome.code = kExitPortError;
      outcome.message = QString::fromUtf8(error.what());
    }
    // Every device command ends with Disconnect once connected; after a failure too.
    if (connected_ && !lost_ && port_.Connected()) {
      connected_ = false;
      try {
        device::Disconnect(port_, receiver_);
      } catch (const std::exception&) {
        // The port is failing; closing it is all that is left.
      }
    }
    outcome.durationMs = clock.elapsed();
    if (log_ && outcome.code != 0 && outcome.code != kExitDeviceFailed)
      log_->Info(label_, outcome.message);
    return outcome;
  }

  void Open() {
    phase_(QStringLiteral("open"));
    port_.SetPort(job_.port);
    port_.SetBaudRate(job_.setup.baudRate);
    port_.SetCustomBaudRate(job_.setup.customBaudRate);
    port_.SetFlowControlChoice(job_.setup.flow);
    port_.SetDataBits(job_.setup.frame.dataBits);
    port_.SetParityBits(job_.setup.frame.parity);
    port_.SetStopBits(job_.setup.frame.stopBits);
    // Zero bytes are program bytes like any other.
    port_.SetDiscardNull(false);
    port_.OnRxChar = [this](int count) {
      QString text;
      port_.ReadStr(text, count);
      if (log_)
        log_->Received(label_, Bytes(text));
      receiver_.Append(text, count);
      lastReceived_.start();
    };
    port_.OnLineLost = [this](const serial::EComPort& why) {
      lost_ = why;
      if (loop_)
        loop_->quit();
    };
    // A network port's open waits for its server in this thread's events: the request, passed
    // to this thread, wakes it.
    port_.StopRequested = [this] { return GivingUp(); };
    port_.StopForced = [this] { return stop_.Forced(); };
    QObject::connect(&stop_, &StopSignal::stopRequested, &wakeOnStop_, [] {});
    port_.OnNote = [this](const QString& note) {
      if (log_)
        log_->Info(label_, note);
    };
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      try {
        port_.Open();
        opened_ = true;
        break;
      } catch (const serial::EComPort& error) {
        const serial::ErrorKind kind = error.Kind();
        if (kind == serial::ErrorKind::Interrupted && stop_.Requested())
          throw Interrupted{};
        const bool passing = kind == serial::ErrorKind::NoAccess ||
                             kind == serial::ErrorKind::Busy || kind == serial::ErrorKind::NotFound;
        if (!passing || clock.elapsed() + kOpenRetryPauseMs > job_.openRetryMs)
          throw;
      }
      Wait(kOpenRetryPauseMs);
    }
    receiver_.Reset();
    roundTripMs_ = static_cast<int>(port_.RoundTrip().count());
    event_(PortEvent::Of(PortEvent::Kind::Opened));
  }

  // Whether the port's waits end now: at once on a request to stop while it opens (nothing has
  // been sent yet) and on a second one. A local line carries what it was given, and a first
  // request waits for it; a network port's waits for its server go on for kStopGraceMs.
  bool GivingUp() {
    if (stop_.Forced())
      return true;
    if (!stop_.Requested())
      return false;
    if (!opened_)
      return true;
    if (!network_)
      return false;
    if (!stopSeen_.isValid())
      stopSeen_.start();
    return stopSeen_.elapsed() >= kStopGraceMs;
  }

  // Runs this thread's events (the port's receive events among them) for the milliseconds; a
  // lost line ends that early, and so does a stop request once stopped() holds.
  void RunEvents(int milliseconds, bool (StopSignal::*stopped)() const) {
    QEventLoop loop;
    QObject::connect(&stop_, &StopSignal::stopRequested, &loop, [this, &loop, stopped] {
      if ((stop_.*stopped)())
        loop.quit();
    });
    // Looked at after connecting, so a request made in between still ends the loop.
    if (!(stop_.*stopped)() && !lost_) {
      loop_ = &loop;
      Pass(milliseconds, loop);
      loop_ = nullptr;
    }
  }

  // Runs loop for the milliseconds, in real time or as the job's clock has it.
  void Pass(int milliseconds, QEventLoop& loop) {
    if (job_.clock) {
      job_.clock->Pass(job_.port, milliseconds, loop, std::exchange(sentSinceWait_, {}), receiver_);
      return;
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(milliseconds);
    loop.exec();
  }

  // The commands' timed wait; Ctrl+C and a lost line end it early.
  void Wait(int milliseconds) {
    RunEvents(milliseconds, &StopSignal::Requested);
    if (stop_.Requested())
      throw Interrupted{};
  }

  // The pause inside a write, between 0x53 and the image. Once 0x53 has left, the device takes
  // what follows as its program, and without an image it would keep an empty one: Ctrl+C waits
  // for the image to have left. Only a second Ctrl+C, or a lost line, ends the pause early.
  void HoldingWait(int milliseconds) {
    RunEvents(milliseconds, &StopSignal::Forced);
    if (stop_.Forced())
      throw Interrupted{InterruptedTwiceText()};
    // The image that follows gets its own grace.
    if (stop_.Requested())
      stopSeen_.start();
  }

  static QString InterruptedTwiceText() {
    return QStringLiteral(
        "Interrupted twice during the write: the device may now hold an incomplete program");
  }

  // A write that failed once its 0x53 had gone: what the device holds is no longer known.
  [[noreturn]] void WriteBroken(const serial::EComPort& error) {
    if (stop_.Forced())
      throw Interrupted{InterruptedTwiceText()};
    if (error.Kind() == serial::ErrorKind::Interrupted && stop_.Requested())
      throw Interrupted{QStringLiteral("Interrupted, and the write in progress did not end within "
                                       "%1 s: the device may now hold an incomplete program")
                            .arg(kStopGraceMs / 1000.0)};
    const serial::EComPort& why = lost_ ? *lost_ : error;
    throw Failed{kExitPortError,
                 PortMessage(why) +
                     QStringLiteral(" during the write: the device may now hold an incomplete "
                                    "program"),
                 HintFor(why, job_.port)};
  }

  // A plain pause; this thread's events run meanwhile.
  void Pause(int milliseconds) {
    QEventLoop loop;
    Pass(milliseconds, loop);
  }

  void CheckLine() {
    if (lost_)
      throw *lost_;
  }

  // One character's time on the line, in milliseconds, counting the longest frame.
  double CharacterMs() const {
    const int speed = job_.setup.baudRate == serial::TBaudRate::brCustom
                          ? job_.setup.customBaudRate
                          : serial::BaudRateNumber(job_.setup.baudRate);
    return 11000.0 / std::max(speed, 1);
  }

  // A reply's window, then the rest of a reply still arriving when it closed, so that the
  // reply is judged whole.
  void ReplyWait(int milliseconds) {
    Wait(milliseconds + roundTripMs_);
    // A network may hold a reply's rest back for a retransmission.
    const int quietMs = std::max(kLeastQuietMs, qCeil(kQuietCharacters * CharacterMs())) +
                        (network_ ? kLeastRetransmitMs + 2 * roundTripMs_ : 0);
    const int overrunMs =
        std::max(kLeastReplyOverrunMs, qCeil(2 * (program::kMaxImageBytes + 1) * CharacterMs()));
    // A played clock has no real time to tell the quiet by: a wait in which nothing comes does.
    const auto arriving = [&] {
      return job_.clock || (lastReceived_.isValid() && lastReceived_.elapsed() < quietMs);
    };
    int waited = 0;
    while (receiver_.RxTotal > 0 && arriving()) {
      if (waited >= overrunMs)
        throw Failed{kExitDeviceFailed,
                     QStringLiteral("The device's reply was still arriving %1 ms after its time "
                                    "was up; it was not judged")
                         .arg(waited),
                     StillArrivingHint()};
      const qint64 before = receiver_.RxTotal;
      Wait(quietMs);
      CheckLine();
      waited += quietMs;
      if (receiver_.RxTotal == before)
        break;
    }
    judged_ = receiver_.RxTotal;
  }

  // Bytes after a judged reply mean it had not ended: what was judged was part of it.
  void CheckNothingCameLate() {
    if (receiver_.RxTotal != judged_)
      throw Failed{kExitDeviceFailed,
                   QStringLiteral("%1 bytes came after the device's reply was judged: the reply "
                                  "was still arriving")
                       .arg(receiver_.RxTotal - judged_),
                   StillArrivingHint()};
  }

  static QString StillArrivingHint() {
    return QStringLiteral(
        "A device or line that slow needs a faster line speed; one that keeps sending is no "
        "Pexilo.");
  }

  // A failed reply goes into the log where the window would show its box.
  void LogFailure(device::Verdict verdict) {
    const QString text = device::FailureText(verdict);
    if (log_ && !text.isEmpty())
      log_->Info(label_, text);
  }

  void Connect(Outcome& outcome) {
    for (int attempt = 1; attempt <= job_.connectAttempts; ++attempt) {
      phase_(job_.connectAttempts > 1
                 ? QStringLiteral("connect (try %1 of %2)").arg(attempt).arg(job_.connectAttempts)
                 : QStringLiteral("connect"));
      // Once 0xAA has left, the device may count itself connected: Ctrl+C during the wait
      // still owes it the Disconnect.
      connected_ = true;
      // After a try that went unanswered, what follows the window may be this try's reply behind
      // a late one: the late replies' rounds drop it, rather than a wait that joins the two.
      const device::Result reply =
          device::Connect(port_, receiver_, attempt == 1 ? replyWait_ : wait_);
      CheckLine();
      LogFailure(reply.verdict);
      if (reply.verdict == device::Verdict::Connected) {
        outcome.version = reply.text;
        event_(PortEvent::Connected(reply.text));
        if (attempt > 1)
          DropLateReplies(attempt);
        return;
      }
      connected_ = false;
    }
    throw Failed{kExitDeviceFailed, device::NoReplyText(), NoReplyHint()};
  }

  void DropLateReplies(int attempts) {
    phase_(QStringLiteral("wait for late replies"));
    for (int round = 0; round < attempts; ++round) {
      receiver_.Reset();
      Wait(kQuietAfterRetryMs + roundTripMs_);
      CheckLine();
      if (receiver_.RxTotal == 0)
        break;
      if (log_)
        log_->Info(label_, QStringLiteral("late reply dropped"));
    }
    judged_ = receiver_.RxTotal;
  }

  // Read after a Connect; the device's image (empty for none), or Failed with the window's
  // text for one too long. announce: tell of it as an event (not for a read that confirms one).
  QByteArray Read(bool announce = true) {
    CheckNothingCameLate();
    phase_(QStringLiteral("read"));
    const device::Result reply = device::Read(port_, receiver_, replyWait_);
    CheckLine();
    LogFailure(reply.verdict);
    if (reply.verdict == device::Verdict::ImageTooLong)
      throw Failed{kExitDeviceFailed, device::FailureText(reply.verdict), QString()};
    const QByteArray image = Bytes(reply.text);
    if (announce)
      event_(PortEvent::WithSteps(PortEvent::Kind::Read, static_cast<int>(image.size() / 2)));
    return image;
  }

  // A network may hold the rest of a reply back for longer than any quiet can tell from its
  // end: there a program read counts once a second read agrees, and one that differs from the
  // file (verify) is read again before it is called so. The second read's reply; Failed when it
  // is neither the first nor expected.
  QByteArray ReadAgain(const QByteArray& first, const QByteArray& expected = {}) {
    CheckNothingCameLate();
    phase_(QStringLiteral("read again"));
    const QByteArray again = Read(false);
    if (again != first && (expected.isEmpty() || again != expected))
      throw Failed{kExitDeviceFailed,
                   QStringLiteral("The device's program came back otherwise when read again "
                                  "(%1 bytes, then %2): the network held part of a reply back")
                       .arg(first.size())
                       .arg(again.size()),
                   StillArrivingHint()};
    return again;
  }

  void RunCommand(Command command, Outcome& outcome) {
    Connect(outcome);
    RunConnected(command, outcome);
    // The Disconnect follows: the last reply must have ended before it.
    if (connected_)
      CheckNothingCameLate();
  }

  void RunConnected(Command command, Outcome& outcome) {
    switch (command) {
      case Command::Info:
        break;
      case Command::Read: {
        QByteArray image = Read();
        if (network_ && !image.isEmpty())
          image = ReadAgain(image);
        outcome.image = image;
        if (image.isEmpty())
          throw Failed{kExitDeviceFailed, device::NoDataText(), NoReplyHint()};
        outcome.steps = static_cast<int>(image.size() / 2);
        outcome.bytes = static_cast<int>(image.size());
        if (!job_.output.isEmpty()) {
          phase_(QStringLiteral("save"));
          program::SaveProgramAs(job_.output, image, job_.outputFormat);
        }
        break;
      }
      case Command::Write: {
        // The steps and bytes are the file's, once it is known what becomes of them.
        const auto done = [this, &outcome](WriteAction action) {
          outcome.action = action;
          outcome.steps = static_cast<int>(job_.fileImage.size() / 2);
          outcome.bytes = static_cast<int>(job_.fileImage.size());
        };
        if (job_.writeMode != WriteMode::Always) {
          // A device that holds no program answers Read with nothing: it differs from the file.
          outcome.image = Read();
          outcome.differing = DifferingSteps(outcome.image, job_.fileImage);
          if (*outcome.differing == 0) {
            done(WriteAction::Unchanged);
            break;
          }
          if (job_.writeMode == WriteMode::DryRun) {
            done(WriteAction::WouldWrite);
            break;
          }
        }
        program_.Set(QString::fromLatin1(job_.fileImage));
        if (stop_.Requested())
          throw Interrupted{};
        CheckNothingCameLate();
        // Only now: Ctrl+C in the write phase is told that the write will be finished.
        phase_(kWritePhase);
        // Write ends the device connection itself, and after 0x53 the device takes what follows
        // as the image: a Disconnect now, or after a Ctrl+C in the pause, would become part
        // of it.
        connected_ = false;
        try {
          device::Write(port_, receiver_, program_, holdingWait_);
          imageJustSent_ = true;
          CheckLine();
        } catch (const serial::EComPort& error) {
          WriteBroken(error);
        }
        phase_(QStringLiteral("image sent"));
        event_(PortEvent::WithSteps(PortEvent::Kind::ImageSent,
                                    static_cast<int>(job_.fileImage.size() / 2)));
        // The device ends the image on a quiet line; a line lost before then (a server that
        // hangs up on taking the image) may have kept the image's tail from it.
        RunEvents(kSettleAfterImageMs, &StopSignal::Forced);
        if (lost_)
          throw Failed{kExitPortError,
                       PortMessage(*lost_) +
                           QStringLiteral(" before the device had ended the image: it may now "
                                          "hold an incomplete program"),
                       HintFor(*lost_, serial::TComPort::DevicePath(job_.port))};
        imageJustSent_ = false;
        settled_ = true;
        done(WriteAction::Written);
        if (stop_.Requested())
          throw Interrupted{
              QStringLiteral("Interrupted; the write in progress was completed first")};
        break;
      }
      case Command::Verify: {
        QByteArray image = Read();
        if (network_ && !image.isEmpty() && image != job_.fileImage)
          image = ReadAgain(image, job_.fileImage);
        outcome.image = image;
        outcome.steps = static_cast<int>(image.size() / 2);
        outcome.bytes = static_cast<int>(image.size());
        if (image.isEmpty() && !job_.fileImage.isEmpty())
          throw Failed{kExitDeviceFailed, device::NoDataText(), NoReplyHint()};
        if (const auto why = Mismatch(image, job_.fileImage)) {
          event_(PortEvent::Mismatch(DifferingSteps(image, job_.fileImage),
                                     static_cast<int>(FirstDifferingStep(image, job_.fileImage))));
          throw Failed{kExitDeviceFailed, *why, QString()};
        }
        event_(PortEvent::WithSteps(PortEvent::Kind::Verified, *outcome.steps));
        break;
      }
      default:
        break;
    }
  }

  const Job& job_;
  const StopSignal& stop_;
  LineLog* log_;
  const std::function<void(const QString&)>& phase_;
  const std::function<void(const PortEvent&)>& event_;
  QString label_;
  device::Receiver receiver_;
  program::ProgramImage program_;
  QObject wakeOnStop_;  // lives in this thread; a stop request's delivery to it wakes the port
  serial::TComPort port_;
  bool connected_ = false;
  bool imageJustSent_ = false;  // the line has been quiet for less than the device's image end
  bool settled_ = false;        // nothing was sent since the line was last left quiet
  const bool network_ = serial::IsNetworkName(serial::TComPort::DevicePath(job_.port));
  int roundTripMs_ = 0;     // a network port's, added to the waits for replies
  QElapsedTimer stopSeen_;  // since a request to stop was first seen with the port open
  bool opened_ = false;
  std::optional<serial::EComPort> lost_;
  QEventLoop* loop_ = nullptr;
  QByteArray sentSinceWait_;    // for a clock that plays the device
  QElapsedTimer lastReceived_;  // since the last byte came
  qint64 judged_ = 0;           // RxTotal when the last reply was judged
  // The device commands wait with Wait (Connect and Read with ReplyWait, which waits out a
  // reply still arriving); a write's pause with HoldingWait.
  const device::Wait wait_ = [this](int ms) { Wait(ms); };
  const device::Wait replyWait_ = [this](int ms) { ReplyWait(ms); };
  const device::Wait holdingWait_ = [this](int ms) { HoldingWait(ms); };
};

}  // namespace

QString PortLabel(const QString& port) {
  // The system's path for the empty name is its prefix for every port ("/dev/", "\\.\").
  const QString systemPrefix = serial::PortPath(QString());
  if (port.startsWith(systemPrefix))
    return port.mid(systemPrefix.size());
  return port.contains(QLatin1Char('/')) ? QFileInfo(port).fileName() : port;
}

QList<Outcome> RunJob(const Job& job, const StopSignal& stop, LineLog* log,
                      const std::function<void(const QString& phase)>& phase,
                      const std::function<void(const PortEvent& event)>& event) {
  Session session(job, stop, log, phase, event);
  return session.Run();
}

}  // namespace cli
