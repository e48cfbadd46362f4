#include "InProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "cli/CommandLine.h"
#include "cli/Console.h"

namespace testsupport {

namespace {

// Standard output and standard error as a pipe would take them: no terminal, nothing refused.
class CapturedConsole : public cli::Console {
 public:
  int Out(const QByteArray& bytes) override {
    out += bytes;
    return 0;
  }
  void Err(const QByteArray& bytes) override { err += bytes; }
  bool OutIsTerminal() const override { return false; }
  bool ErrIsTerminal() const override { return false; }

  QByteArray out;
  QByteArray err;
};

}  // namespace

PexiloRun RunInProcess(const QStringList& args, PlayedClock& clock) {
  // A folder of its own with no window beside it: no terminal.ini gives the run its defaults.
  QTemporaryDir home;
  const QString appDir = home.filePath(QStringLiteral("bin"));
  QDir().mkpath(appDir);
  CapturedConsole console;
  QElapsedTimer timer;
  timer.start();
  PexiloRun run;
  run.exitCode = cli::RunCommandLine(args, {appDir, nullptr, console, &clock});
  run.finished = true;
  run.ms = timer.elapsed();
  run.out = console.out;
  run.err = console.err;
  return run;
}

}  // namespace testsupport
