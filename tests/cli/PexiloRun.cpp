/*
 * Runs the pexilo binary as a child process for the tests and gathers what it did. The public
 * entry points each pass their arguments, environment, optional standard input and optional child
 * setup to one private Run, which starts the process, feeds and closes its input, waits up to a
 * time limit, kills it when the limit passes, and records the exit code, both outputs and the
 * elapsed time. ReadLines instead reads lines from a process the caller keeps running.
 */
#include "PexiloRun.h"

#include <unistd.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>

namespace testsupport {

QString PexiloPath() {
  // PEXILO_PATH is a string macro given at build time, so the tests run the binary that was built
  // with them.
  return QStringLiteral(PEXILO_PATH);
}

QProcessEnvironment PexiloEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("PEXILO_PORT"));
  // The system's error texts in pexilo's messages, the same on every machine.
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  return env;
}

namespace {

PexiloRun Run(const QStringList& args, int timeoutMs, const QProcessEnvironment& env,
              const QString& program, const QByteArray* input,
              const std::function<void()>& childSetup = {}) {
  PexiloRun run;
  QProcess process;
  process.setProcessEnvironment(env);
  if (childSetup)
    process.setChildProcessModifier(childSetup);
  QElapsedTimer clock;
  clock.start();
  process.start(program, args);
  if (input != nullptr) {
    // Handed over while the process is waited for; then the input ends.
    process.write(*input);
    process.closeWriteChannel();
  }
  // False means the time limit passed with pexilo still running.
  run.finished = process.waitForFinished(timeoutMs);
  if (!run.finished) {
    process.kill();
    // After kill the exit status is not a normal exit, so exitCode below becomes -1; the short
    // wait lets the process be reaped and its buffered output still be read.
    process.waitForFinished(2000);
  }
  run.ms = clock.elapsed();
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput();
  run.err = process.readAllStandardError();
  return run;
}

}  // namespace

PexiloRun RunPexilo(const QStringList& args, int timeoutMs, const QProcessEnvironment& env,
                    const QString& program) {
  return Run(args, timeoutMs, env, program, nullptr);
}

PexiloRun RunPexiloIn(const QString& folder, const QStringList& args,
                      const QProcessEnvironment& env, const QString& program) {
  // Encoded here in the parent, so the child only calls chdir before pexilo starts.
  const QByteArray path = QFile::encodeName(folder);
  return Run(args, 20000, env, program, nullptr, [path] {
    // 127 shows a folder that could not be entered as an exit code, instead of a run from the
    // wrong folder.
    if (::chdir(path.constData()) != 0)
      ::_exit(127);
  });
}

PexiloRun RunPexiloFed(const QByteArray& input, const QStringList& args, int timeoutMs) {
  return Run(args, timeoutMs, PexiloEnvironment(), PexiloPath(), &input);
}

PexiloRun RunPexiloWith(const QStringList& args, const std::function<void()>& childSetup,
                        int timeoutMs) {
  return Run(args, timeoutMs, PexiloEnvironment(), PexiloPath(), nullptr, childSetup);
}

QList<QByteArray> ReadLines(QProcess& process, int lines, int timeoutMs) {
  QList<QByteArray> read;
  const QDeadlineTimer deadline(timeoutMs);
  while (read.size() < lines) {
    // Lines already buffered are taken first, so lines written just before the process ended are
    // still returned.
    if (process.canReadLine()) {
      read << process.readLine().trimmed();
      continue;
    }
    if (deadline.hasExpired() || process.state() != QProcess::Running)
      break;
    process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
  }
  return read;
}

}  // namespace testsupport
