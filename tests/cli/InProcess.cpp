/*
 * Runs pexilo's command line inside the test process and catches what it writes, so a test needs
 * no built executable.
 */
#include "InProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "cli/CommandLine.h"

namespace testsupport {

int CapturedConsole::Out(const QByteArray& bytes) {
  // When set to fail, the bytes are dropped, but written still fires and the nonzero code is
  // returned as the write's result.
  if (outFailsWith == 0)
    out += bytes;
  if (written)
    written();
  return outFailsWith;
}

void CapturedConsole::Err(const QByteArray& bytes) {
  err += bytes;
  if (written)
    written();
}

PexiloRun RunInProcess(const QStringList& args, PlayedClock& clock, const InProcessSetup& setup) {
  // Lives until return, so the default bin folder made under it lasts through the run.
  QTemporaryDir home;
  QString appDir = setup.appDir;
  if (appDir.isEmpty()) {
    appDir = home.filePath(QStringLiteral("bin"));
    QDir().mkpath(appDir);
  }
  CapturedConsole own;
  CapturedConsole& console = setup.console ? *setup.console : own;
  QElapsedTimer timer;
  timer.start();
  PexiloRun run;
  run.exitCode = cli::RunCommandLine(args, {appDir, setup.stops, console, &clock});
  run.finished = true;
  run.ms = timer.elapsed();
  run.out = console.out;
  run.err = console.err;
  return run;
}

}  // namespace testsupport
