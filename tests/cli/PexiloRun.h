#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

#include "support/core/FileBytes.h"

namespace testsupport {

// One finished run of pexilo.
struct PexiloRun {
  bool finished = false;  // false: it was killed at the time limit
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
  qint64 ms = 0;  // wall time
  QString Err() const { return QString::fromUtf8(err); }
  QString Out() const { return QString::fromUtf8(out); }
};

QString PexiloPath();

// The test's environment without PEXILO_PORT, so that only what a test sets counts, and in the
// C locale (UTF-8), so that the system's error texts are English.
QProcessEnvironment PexiloEnvironment();

// Runs program (pexilo) with args and waits for its end, at most timeoutMs.
PexiloRun RunPexilo(const QStringList& args, int timeoutMs = 20000,
                    const QProcessEnvironment& env = PexiloEnvironment(),
                    const QString& program = PexiloPath());

// The same run from the folder, for names relative to it.
PexiloRun RunPexiloIn(const QString& folder, const QStringList& args,
                      const QProcessEnvironment& env = PexiloEnvironment(),
                      const QString& program = PexiloPath());

// The same with input on its standard input (which then ends).
PexiloRun RunPexiloFed(const QByteArray& input, const QStringList& args, int timeoutMs = 20000);

// The same with childSetup run in the child just before pexilo starts, for standard streams of
// another kind than pipes (dup2 onto them, or close them).
PexiloRun RunPexiloWith(const QStringList& args, const std::function<void()>& childSetup,
                        int timeoutMs = 20000);

// Reads what the process writes to standard output until lines complete lines have come or
// timeoutMs has passed; returns the lines read (the process keeps running).
QList<QByteArray> ReadLines(QProcess& process, int lines, int timeoutMs);

// A test's own folder for program files.
class ProgramFolder : public ::testing::Test {
 protected:
  QString File(const QString& name) const { return dir.filePath(name); }
  // Writes bytes to the file name in the folder and returns its path.
  QString Program(const QString& name, const QByteArray& bytes) const {
    const QString path = File(name);
    WriteBytes(path, bytes);
    return path;
  }

  QTemporaryDir dir;
};

}  // namespace testsupport
