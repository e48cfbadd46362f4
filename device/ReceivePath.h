#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

namespace serial {
class TComPort;
}

namespace device {

// No reply longer than 200 bytes is ever used, so this much is plenty; it keeps a device that
// floods the line from filling the memory until the next command.
constexpr qsizetype kRxBufferLimit = 64 * 1024;

// What one port has received since the last reset, and what the commands have sent on it. The
// window has one for its port; the command line one per port it runs. The members keep the
// names the window has always used for them.
class Receiver {
 public:
  // The first kRxBufferLimit bytes received since the last reset, one character per byte of the
  // same code; later ones are counted but not kept.
  QString RxBuffer;
  // Characters received since the last reset, wrapping modulo 65536; Load sets it too. This is
  // what the window shows; replies are judged by RxTotal.
  quint16 RxCount = 0;
  // Every byte received since the last reset, without wrapping: a reply of 65,536 bytes is not
  // "none", nor one of 65,636 a reply of 100.
  qint64 RxTotal = 0;

  // Told of every text a command has sent, once it has left; the window has no use for it, a
  // transcript does.
  std::function<void(const QString& text)> OnSent;

  // Empties RxBuffer and sets RxCount and RxTotal to 0.
  void Reset();

  // The receive handler: takes count waiting bytes from the port, appends them to RxBuffer as
  // far as kRxBufferLimit allows, and adds count to RxTotal and its low 16 bits to RxCount.
  void Take(serial::TComPort& port, int count);

  // The second half of the receive handler, for a handler that reads the bytes itself (to log
  // them, say): appends text to RxBuffer as far as kRxBufferLimit allows, and counts count as
  // Take does.
  void Append(const QString& text, int count);

 private:
  void Count(int count);
};

}  // namespace device
