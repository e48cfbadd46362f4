#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "serial/SerialTypes.h"

namespace serial {

// Codes of our own in a PortError, for network ports' failures that have no system code. They
// stand after "(Error: " in the messages, so they are kept clear of the systems' own ranges.
constexpr int kHostNotFound = 22171;       // the host name could not be resolved
constexpr int kBadNetworkName = 22172;     // not rfc2217://HOST:PORT or socket://HOST:PORT
constexpr int kNoComPortOption = 22173;    // the server refused RFC 2217's COM-port option
constexpr int kSettingNotApplied = 22174;  // the server refused or ignored a line setting

using Deadline = std::chrono::steady_clock::time_point;

// A connected TCP stream for a network port, from the platform's unit (NetSocket_linux.cpp,
// NetSocket_win.cpp).
// It never blocks but in the waits that take a deadline.
class NetSocket {
 public:
  virtual ~NetSocket() = default;

  // What a QSocketNotifier watches for incoming bytes.
  virtual qintptr Handle() const = 0;

  struct Received {
    std::size_t count = 0;           // bytes taken
    bool closed = false;             // the server has closed the connection
    std::optional<PortError> error;  // the connection failed
  };
  // Takes what has arrived, up to size bytes, without waiting.
  virtual Received Receive(char* buffer, std::size_t size) = 0;
  // Sends all size bytes, waiting for room until the deadline (then TimedOut).
  virtual std::optional<PortError> Send(const char* data, std::size_t size, Deadline deadline) = 0;
  // Waits until every byte sent has left this machine, until the deadline (then TimedOut).
  virtual std::optional<PortError> WaitSent(Deadline deadline) = 0;
  // Waits until the server has acknowledged every byte sent, until the deadline (then
  // TimedOut). Acknowledgements may be held back for tens of milliseconds, so only a closing
  // waits for them.
  virtual std::optional<PortError> WaitAcknowledged(Deadline deadline) = 0;
  // Waits until bytes (or the server's close) can be received, until the deadline; false when
  // the deadline came first.
  virtual bool WaitReadable(Deadline deadline) = 0;
};

// Resolves host and connects to its port, giving up after timeout (TimedOut). A host that
// cannot be resolved is NotFound with kHostNotFound; a refused connection is NotFound as well,
// since nothing serves that port.
std::unique_ptr<NetSocket> ConnectTcp(const QString& host, quint16 port,
                                      std::chrono::milliseconds timeout, PortError& error);

// The error of a connection the server has closed: to the port, its line hung up.
PortError ConnectionClosed();
// The error of a wait for the server that ran out.
PortError WaitTimedOut();
// The error of a server that has the port in use by another client.
PortError PortInUse();

}  // namespace serial
