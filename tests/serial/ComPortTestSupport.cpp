#include "ComPortTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace testsupport {

bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  QTimer wake;  // makes sure the blocking wait below ends at the deadline
  wake.start(timeoutMs);
  while (!done() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  return done();
}

void RunEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

EventLog::EventLog(serial::TComPort& target) : port(target) {
  port.OnBeforeOpen = [this] { events << QStringLiteral("BeforeOpen"); };
  port.OnAfterOpen = [this] { events << QStringLiteral("AfterOpen"); };
  port.OnBeforeClose = [this] { events << QStringLiteral("BeforeClose"); };
  port.OnAfterClose = [this] { events << QStringLiteral("AfterClose"); };
  port.OnRxChar = [this](int count) {
    QString text;
    port.ReadStr(text, count);
    received += text;
    reportedCount += count;
    ++rxEvents;
  };
}

EventLog::~EventLog() {
  port.OnBeforeOpen = nullptr;
  port.OnAfterOpen = nullptr;
  port.OnBeforeClose = nullptr;
  port.OnAfterClose = nullptr;
  port.OnRxChar = nullptr;
}

QByteArray AllByteValues() {
  QByteArray bytes(256, Qt::Uninitialized);
  for (int i = 0; i < 256; ++i)
    bytes[i] = static_cast<char>(i);
  return bytes;
}

}  // namespace testsupport
