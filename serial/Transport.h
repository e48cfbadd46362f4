#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "serial/LineSettings.h"
#include "serial/SerialTypes.h"

namespace serial {

// The channel beneath TComPort: one port, opened by its name, that moves bytes and sets the
// line. TComPort keeps the settings, the events and the error texts; a transport says what
// failed as a PortError. Each kind of port has its own: the platform's serial devices
// (TtyTransport_linux.cpp on Linux, TtyTransport_win.cpp on Windows), and network ports beside
// them.
//
// A transport lives on the thread that opens it. While open it watches the port in that
// thread's event loop and raises OnReadable when bytes may be waiting, and OnLost once when the
// line has gone for good; it has stopped watching by then, and stays open until Close. Either
// event's handler may close the transport, or destroy it.
class Transport {
 public:
  virtual ~Transport() = default;

  // Opens the port the name stands for, held for this program alone, and starts watching it.
  // A transport is opened once; each opening of a TComPort has its own.
  virtual std::optional<PortError> Open(const QString& name) = 0;
  // Sets the whole line at once. The bytes already queued keep going. A refusal names the
  // step refused (PortError::step) where the system sets the line in several.
  virtual std::optional<PortError> Configure(const LineSettings& line) = 0;
  // Takes what is waiting, up to size bytes, without waiting; 0 when nothing is. A failure
  // found here comes as OnLost, after the OnReadable that read has returned.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
  // Sends all size bytes and returns once they have left the line, at most timeout after the
  // call: the kind is TimedOut when they could not leave in time (output stopped by flow
  // control, a network that does not carry them). A network port's bytes have left once the
  // server has acknowledged them and they have had their time on its serial line.
  virtual std::optional<PortError> Write(const char* data, std::size_t size,
                                         std::chrono::milliseconds timeout) = 0;
  // Drops what is queued in both directions, received and not yet sent.
  virtual void Flush() = 0;
  // Stops watching and lets go of the port; does nothing when not open.
  virtual void Close() = 0;
  // Lets go of the port at once, dropping what has not left yet: for a port given up on, whose
  // stale bytes would otherwise reach the device later, when it may take them for commands.
  virtual void Abandon() {
    Flush();
    Close();
  }
  // How long a byte takes there and back on the way to the port: a network port's connection
  // as measured at the open; zero for a local port.
  virtual std::chrono::milliseconds RoundTrip() const { return {}; }

  std::function<void()> OnReadable;
  std::function<void(const PortError& why)> OnLost;
  // Looked at by waits that last as long as the other side makes them (a network port's open
  // and line settings): once it holds they end, failing with ErrorKind::Interrupted.
  std::function<bool()> StopRequested;
  // Looked at by the waits that last as long as the line makes them (the bytes' time on it),
  // which a request to stop lets run out: once it holds they end, failing with
  // ErrorKind::Interrupted.
  std::function<bool()> StopForced;
  // Told of what went otherwise than asked but did no harm (a server that leaves an answer
  // out), for a log.
  std::function<void(const QString& note)> OnNote;
};

// The transport for a port name. Names of network ports are told apart by their scheme here;
// every other name is one of the platform's own serial ports.
std::unique_ptr<Transport> MakeTransport(const QString& name);

// The platform's own serial ports, from its unit (TtyTransport_linux.cpp, TtyTransport_win.cpp).
std::unique_ptr<Transport> MakeLocalTransport();

}  // namespace serial
