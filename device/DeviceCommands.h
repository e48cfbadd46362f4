#pragma once

#include <QString>
#include <functional>

#include "device/WaitWithMessages.h"

namespace program {
class StepTable;
}
namespace serial {
class TComPort;
}

namespace device {

// What the device commands need of the window: the error box, the two moves they make, and
// the step table. The window decides how these look.
class CommandWindow {
 public:
  virtual ~CommandWindow() = default;
  // A modal box with the text; returns when the user has closed it (events go on meanwhile).
  virtual void ShowErrorBox(const QString& text) = 0;
  // To DeviceConnected: the step count emptied, the version text shown.
  virtual void MoveToDeviceConnected(const QString& versionText) = 0;
  // To PortOpen: the version text emptied, the step count shown (empty for none).
  virtual void MoveToPortOpen(const QString& stepCountText) = 0;
  virtual program::StepTable& StepTable() = 0;
  // Told of every text a command has sent, once it has left; the window has no use for it, a
  // transcript does.
  virtual void Sent(const QString& text) { Q_UNUSED(text); }
};

// The timed wait a command makes, given its milliseconds. The window's is WaitWithMessages;
// tests put in one that plays the device instead of letting the time pass.
using Wait = std::function<void(int milliseconds)>;

// The four commands. Each sends its command byte, waits where the protocol says (the window
// stays live meanwhile, so handlers may run nested), judges the reply by its byte count and
// makes its move. Errors of the port (serial::EComPort) leave the command at that point.
// Replies are judged by every byte received (RxTotal); Connect hands the window at most the
// first kVersionTextLimit characters as the version text.
void Connect(serial::TComPort& port, CommandWindow& window, const Wait& wait = WaitWithMessages);
void Disconnect(serial::TComPort& port, CommandWindow& window);
void Read(serial::TComPort& port, CommandWindow& window, const Wait& wait = WaitWithMessages);
void Write(serial::TComPort& port, CommandWindow& window, const Wait& wait = WaitWithMessages);

}  // namespace device
