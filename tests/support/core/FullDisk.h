#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A small file system of its own (tmpfs), mounted on a temporary folder and unmounted again at
// the end, so that a test meets a real "No space left on device". Mounting needs root (CI runs
// as root); Ready() is false when the mount was refused, and Why() says why.
class FullDisk {
 public:
  FullDisk();
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool Ready() const { return mounted_; }
  QString Why() const { return why_; }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  // Takes every free block, so that the next write of a new block fails with ENOSPC. Files
  // written before keep their content.
  void Fill();

 private:
  QTemporaryDir dir_;
  bool mounted_ = false;
  QString why_;
};

}  // namespace testsupport

// Skips the test, with the reason, when the small file system cannot be mounted here.
#define SKIP_UNLESS_FULL_DISK_READY(disk) \
  if (!(disk).Ready())                    \
  GTEST_SKIP() << "needs a tmpfs mount (root): " << (disk).Why().toStdString()
