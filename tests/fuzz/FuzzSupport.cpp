/*
 * Gives the fuzz targets their scratch files and their check. A target writes each input to a path
 * from ScratchPath, has the code under test read it, reads results back with ReadScratch, and
 * passes each property to Require, which ends the process when the property is broken.
 */
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace fuzztargets {

QString ScratchPath(const QString& name) {
  // One folder per process, made on first use and removed at its end.
  static const QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                        ? QStringLiteral("/dev/shm/pexilo-fuzz-XXXXXX")
                                        : QDir::tempPath() + QStringLiteral("/pexilo-fuzz-XXXXXX"));
  Require(folder.isValid(), "cannot make a scratch folder");
  return folder.filePath(name);
}

void WriteScratch(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  Require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write a scratch file");
  // A short write counts as a failure, so a target never works on a truncated input.
  Require(file.write(bytes) == bytes.size(), "cannot write a scratch file");
}

QByteArray ReadScratch(const QString& path) {
  QFile file(path);
  Require(file.open(QIODevice::ReadOnly), "cannot read a scratch file");
  return file.readAll();
}

void Require(bool holds, const char* what) {
  if (holds)
    return;
  std::fprintf(stderr, "property broken: %s\n", what);
  // abort raises SIGABRT, which libFuzzer reports as a crash and saves the input for.
  std::abort();
}

}  // namespace fuzztargets
