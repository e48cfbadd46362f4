#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "serial/ComPort.h"
#include "support/core/EventLoop.h"

namespace testsupport {

// Records the component's open and close events in order, and takes received bytes the way
// the window's receive handler does: ReadStr(count), append the text, add count.
struct EventLog {
  explicit EventLog(serial::TComPort& target);
  // Takes its callbacks off the port, which may outlive the log.
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  serial::TComPort& port;
  QStringList events;
  QString received;
  qint64 reportedCount = 0;
  int rxEvents = 0;
};

// The 256 byte values in order.
QByteArray AllByteValues();

}  // namespace testsupport
