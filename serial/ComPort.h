#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "serial/LineSettings.h"
#include "serial/SerialTypes.h"

namespace serial {

class Transport;

// The serial component: one port, its settings, opening, closing, sending and the receive
// notification. Everything runs on the thread that owns the component (the window's thread);
// events are raised synchronously from inside the operation that causes them. The port itself is
// reached through a transport (serial/Transport.h) chosen by the name at each opening; its
// errors leave here as EComPort with the text of the failed step.
//
// Receiving: while the port is open the transport watches it in the owning thread's event loop.
// When bytes have arrived, OnRxChar(count) is raised with the number of bytes waiting; the
// handler takes them with ReadStr. No event is raised when nothing is waiting. When the line is
// lost the port closes by itself, with its close events, and OnLineLost follows.
class TComPort {
 public:
  // Makes the transport for the port's name at each opening.
  using TransportMaker = std::function<std::unique_ptr<Transport>(const QString& name)>;

  // Transports from MakeTransport (serial/Transport.h): the platform's ports, or network ones.
  TComPort();
  explicit TComPort(TransportMaker makeTransport);
  // Closes an open port first, with its events.
  ~TComPort();
  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;

  // The port's name; the device is PortPath's for it (serial/PortName.h).
  QString Port() const { return port_; }
  // An equal name (case included) changes nothing; another one reopens an open port at once.
  void SetPort(const QString& name);
  // The device path the name stands for; a network port's name stands as it is.
  static QString DevicePath(const QString& name);

  TBaudRate BaudRate() const { return baudRate_; }
  void SetBaudRate(TBaudRate value);
  int CustomBaudRate() const { return customBaudRate_; }
  void SetCustomBaudRate(int bitsPerSecond);
  TDataBits DataBits() const { return dataBits_; }
  void SetDataBits(TDataBits value);
  TStopBits StopBits() const { return stopBits_; }
  void SetStopBits(TStopBits value);
  TParityBits ParityBits() const { return parityBits_; }
  void SetParityBits(TParityBits value);
  bool ParityCheck() const { return parityCheck_; }
  bool ParityReplace() const { return parityReplace_; }

  const TComFlowControl& FlowControl() const { return flowControl_; }
  // Stores all fields and reconfigures the line.
  void SetFlowControl(const TComFlowControl& value);
  TFlowControl FlowControlChoice() const { return flowControl_.Choice(); }
  // Writes the choice's fields (fcCustom: none) and reconfigures the line.
  void SetFlowControlChoice(TFlowControl choice);

  // When on, received zero bytes are dropped before they are counted or delivered.
  bool DiscardNull() const { return discardNull_; }
  void SetDiscardNull(bool value);

  // Recorded only: the transports size their queues themselves.
  const TComBuffer& Buffer() const { return buffer_; }
  const TComTimeouts& Timeouts() const { return timeouts_; }

  bool Connected() const { return connected_; }
  // Raises EComPort on failure; does nothing when open already, or while an opening is in
  // progress (a network port's, from inside its events).
  void Open();
  // Does nothing when not open; raises no error.
  void Close();
  // Closes like Close, but drops what has not left the port yet instead of letting it go: for a
  // port given up on (a failure, an interrupt), whose stale bytes would otherwise reach the
  // device later, when it may take them for commands.
  void Abandon();
  // How long a byte takes there and back on the way to the open port: a network port's
  // connection; zero for a local port or a closed one.
  std::chrono::milliseconds RoundTrip() const;

  // While updates are pending no configuration reaches the driver; the end of the last one
  // configures an open port once.
  void BeginUpdate();
  void EndUpdate();

  // Sends one byte per character (its low 8 bits) and returns once they have left, at most
  // after the write time-out. Raises EComPort: "Port Not Open", or "WriteFile function failed".
  int WriteStr(const QString& text);
  // Takes up to count waiting bytes without waiting; each byte becomes the character of the
  // same code. Returns the number taken. Reuses text's storage.
  int ReadStr(QString& text, int count);
  // Takes up to count waiting bytes like ReadStr, but appends their characters to text, and only
  // as long as text holds fewer than maxLength; the bytes past that are taken all the same and
  // dropped. Spares a receiver that collects the bytes a text of its own per event. Returns the
  // number taken.
  int AppendStr(QString& text, int count, qsizetype maxLength);
  // Bytes waiting to be taken by ReadStr.
  int InputCount() const;

  std::function<void()> OnBeforeOpen;
  std::function<void()> OnAfterOpen;
  std::function<void()> OnBeforeClose;
  std::function<void()> OnAfterClose;
  std::function<void(int count)> OnRxChar;
  // Raised once after OnAfterClose when the port closed by itself because the line was lost:
  // the other side hung up ("Port closed: the line hung up", kind LineLost) or reading failed
  // for good ("Port closed: read failed"), each with the system's code. The error says why, for
  // the owner to show; it is not thrown. Never raised for Close() or the destructor.
  std::function<void(const EComPort& why)> OnLineLost;
  // A network port's open and line settings wait for its server, up to their time limits, with
  // the owning thread's events running (a window goes on painting meanwhile). Once this holds
  // they end, failing with ErrorKind::Interrupted. A request made from another thread posts an
  // event to this one as well, to wake the wait.
  std::function<bool()> StopRequested;
  // The bytes' time on the line goes on after a request to stop; once this holds, it ends too.
  std::function<bool()> StopForced;
  // Told of what the port did otherwise than asked without harm (a server that leaves an
  // answer out), for a log.
  std::function<void(const QString& note)> OnNote;

 private:
  class BusyScope;
  // Sets the line from all settings when the port is open and no update is pending; raises
  // EComPort with the message of the refused step ("SetupComm function failed", "SetCommState
  // function failed", "SetCommTimeouts failed"). Queue sizes and time-outs are only recorded:
  // the transport sizes its queues and sets its driver's time-outs itself, and WriteStr applies
  // the write time-out.
  void ApplyLine();
  LineSettings Line() const;
  void HandleReadable();
  void HandleLost(const PortError& why);
  // Lets go of the port; drops what was received but not read.
  void ReleaseDevice();
  // Bits per second the line runs at, from BaudRate (CustomBaudRate for brCustom).
  int LineSpeed() const;

  QString port_ = QStringLiteral("COM1");
  TBaudRate baudRate_ = TBaudRate::br1200;
  int customBaudRate_ = 9600;
  TDataBits dataBits_ = TDataBits::dbEight;
  TStopBits stopBits_ = TStopBits::sbOneStopBit;
  TParityBits parityBits_ = TParityBits::prNone;
  bool parityCheck_ = false;
  bool parityReplace_ = false;
  TComFlowControl flowControl_;
  bool discardNull_ = false;
  TComBuffer buffer_;
  TComTimeouts timeouts_;

  TransportMaker makeTransport_;
  // The last opening's transport; a closed one stays until the next opening.
  std::unique_ptr<Transport> transport_;
  bool connected_ = false;
  // An opening or a configuration in progress, which may run this thread's events: an Open
  // from inside them does nothing, a setting made inside them is applied once it has ended.
  bool busy_ = false;
  bool lineChanged_ = false;
  int updateCount_ = 0;
  // Bytes taken from the transport: those from pendingStart_ on are not yet read by ReadStr.
  // The storage is kept and reused, not freed and regrown for every delivery.
  QByteArray pending_;
  qsizetype pendingStart_ = 0;
};

}  // namespace serial
