/*
 * Supports the serial port tests with an event log and a byte helper. The log hooks the port's
 * open, close and receive callbacks when it is built and unhooks them all when it is destroyed.
 * The helper builds every byte value in order.
 */
#include "ComPortTestSupport.h"

namespace testsupport {

EventLog::EventLog(serial::TComPort& target) : port(target) {
  port.OnBeforeOpen = [this] { events << QStringLiteral("BeforeOpen"); };
  port.OnAfterOpen = [this] { events << QStringLiteral("AfterOpen"); };
  port.OnBeforeClose = [this] { events << QStringLiteral("BeforeClose"); };
  port.OnAfterClose = [this] { events << QStringLiteral("AfterClose"); };
  port.OnRxChar = [this](int count) {
    QString text;
    // Reads as many characters as the event reports. reportedCount sums those counts, not the
    // text's length.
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
