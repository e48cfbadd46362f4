#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "PexiloRun.h"
#include "PlayedDevice.h"
#include "cli/Console.h"

namespace cli {
class StopRequests;
}

namespace testsupport {

// Standard output and standard error as a pipe takes them: no terminal. Standard output can be
// made to fail as a full device (ENOSPC), a closed one (EBADF) or a pipe whose reader has gone
// (EPIPE) fails.
class CapturedConsole : public cli::Console {
 public:
  int Out(const QByteArray& bytes) override;
  void Err(const QByteArray& bytes) override;
  bool OutIsTerminal() const override { return false; }
  bool ErrIsTerminal() const override { return false; }

  QByteArray out;
  QByteArray err;
  // Not 0: every write to standard output fails with this system code and keeps nothing.
  int outFailsWith = 0;
  // Called after each write to either stream, for a test that acts on what the run says.
  std::function<void()> written;
};

// What a run in this process has besides its arguments and clock.
struct InProcessSetup {
  // The folder the run takes for its executable's (a terminal.ini beside a Tessivo there gives
  // its settings); empty: a folder of its own with no window beside it, so defaults.
  QString appDir = {};
  // Where it writes; null: a console of the run's own.
  CapturedConsole* console = nullptr;
  // Its stop requests (a test emits stopRequested); null: none.
  cli::StopRequests* stops = nullptr;
};

// Runs pexilo's command line in this process, as the executable would with args, against the
// clock's played devices: results and messages are caught as the process's standard output
// and error would be, and no wait of the protocol passes in real time. For the rules of the
// command line; the built executable is run end to end by RunPexilo.
PexiloRun RunInProcess(const QStringList& args, PlayedClock& clock,
                       const InProcessSetup& setup = {});

}  // namespace testsupport
