#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Thin wrappers over the POSIX file calls. Every error is an errno value; callers turn it into
// their own message.
namespace fileio {

// An open descriptor that is closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();
  // Closes now: 0, or the errno of close(2), where delayed write errors show up.
  int Close();

 private:
  int fd_ = -1;
};

struct Opened {
  Fd fd;
  int error = 0;    // 0 when fd is open
  qint64 size = 0;  // the size the open file reports (OpenRegular only)
};

// open(2) with O_CLOEXEC added, retried when a signal interrupts it.
Opened Open(const QString& path, int flags, mode_t mode = 0666);

// Opens a regular file, or a link to one, and nothing else: anything else is refused before
// it is opened (opening a tty raises its modem lines, a FIFO without a writer blocks), with
// EISDIR for a folder and EACCES for a FIFO, socket or device. The open itself does not block
// and is checked again on the descriptor. flags must not hold O_TRUNC: truncate with
// ftruncate(2) once the file is known to be regular.
Opened OpenRegular(const QString& path, int flags, mode_t mode = 0666);

struct ReadResult {
  QByteArray bytes;      // what was read, at most the limit
  bool more = false;     // at least one byte followed the limit
  bool stopped = false;  // stopFd became readable first
  int error = 0;
};

// Reads from the descriptor's position until the end or until limit bytes, retrying on
// EINTR; then tells whether anything was left. With a stopFd, each read first waits in poll()
// for fd or stopFd, and ends (stopped) once stopFd is readable: a pipe or a terminal that
// sends nothing can then still be given up. EAGAIN (an input someone else made non-blocking)
// is waited out there too.
ReadResult ReadAtMost(int fd, qsizetype limit, int stopFd = -1);

// Writes every byte, retrying on EINTR and after short writes. 0 or the errno.
int WriteAll(int fd, QByteArrayView bytes);

// Replaces the file at path with content so that readers see the old or the new file, never
// a part: a temporary file in the same folder, flushed to disk, renamed over the old one. The
// new file keeps the old one's permission bits. A symbolic link stays in place and its target
// is replaced. Only a regular file that may be written is replaced: a folder gives EISDIR, any
// other file (or a link to one) or a read-only file EACCES, a link to nothing ENOENT; then
// nothing is touched. On any failure the old file is as it was and no temporary file is left;
// a process killed while writing leaves none either where the file system has unnamed files.
// 0 or the errno.
int ReplaceFile(const QString& path, QByteArrayView content);

}  // namespace fileio
