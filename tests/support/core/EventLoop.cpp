/*
 * Runs the Qt event loop until a condition holds or a deadline passes, or for a fixed time, and
 * reads a kB figure from a process's /proc status file.
 */
#include "support/core/EventLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace testsupport {

bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  QTimer wake;  // ends the blocking wait below at the deadline when nothing else comes
  wake.start(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired())
      return false;
    // This blocks until some event arrives; the wake timer makes sure one comes by the deadline.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void RunEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

qint64 StatusKiB(const char* key, qint64 pid) {
  QFile status(pid == 0 ? QStringLiteral("/proc/self/status")
                        : QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(key))
      return line.mid(qstrlen(key)).trimmed().split(' ').front().toLongLong();
  }
  return -1;
}

}  // namespace testsupport
