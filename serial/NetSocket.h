#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "serial/EventWait.h"
#include "serial/SerialTypes.h"

namespace serial {

// Codes of our own in a PortError, for network ports' failures that have no system code. They
// stand after "(Error: " in the messages, so they are kept clear of the systems' own ranges.
constexpr int kHostNotFound = 22171;       // the host name could not be resolved
constexpr int kBadNetworkName = 22172;     // not rfc2217://HOST:PORT or socket://HOST:PORT
constexpr int kNoComPortOption = 22173;    // the server refused RFC 2217's COM-port option
constexpr int kSettingNotApplied = 22174;  // the server refused or ignored a line setting
constexpr int kTelnetOnRawPort = 22175;    // socket:// to a server that speaks Telnet
constexpr int kNoBinaryMode = 22176;       // the server refused Telnet's 8-bit binary mode
constexpr int kServerFlood = 22177;        // the server sent more than a port holds unread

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
  // What the system knows of the bytes sent: how many the server has not acknowledged yet
  // (nullopt where the system cannot tell), and whether the connection has failed meanwhile (a
  // reset connection keeps its count for good). Never waits.
  struct Outstanding {
    std::optional<qsizetype> unacknowledged;
    bool failed = false;
  };
  virtual Outstanding Unacknowledged() = 0;
  // The system's estimate of the connection's round trip, once it has one.
  virtual std::optional<std::chrono::microseconds> RoundTrip() = 0;
  // Whether the system has had to send anything again on this connection (false where it
  // cannot tell).
  virtual bool Resent() = 0;
  // Makes the coming close reset the connection: what the server has not acknowledged is
  // dropped here, never sent later when a link comes back.
  virtual void DiscardOnClose() = 0;
  // Whether a socket from StartConnecting has connected or failed to, without waiting.
  virtual bool ConnectSettled() = 0;
  // Once it has: nullopt when it is connected, else why not.
  virtual std::optional<PortError> ConnectResult() = 0;
};

// How often a connecting socket is looked at besides when its notifier fires: 0 where the
// notifier tells of a refused connection as well, from the platform's unit.
extern const std::chrono::milliseconds kConnectLookEvery;

// One address a host name stands for, as the system's socket calls take it.
struct NetAddress {
  int family = 0;
  int type = 0;
  int protocol = 0;
  QByteArray address;  // the system's socket address structure
};

// Resolves host ahead of connecting, with port as the service. Blocks for as long as the
// system's resolver takes, so ConnectTcp runs it on a thread of its own; numericOnly takes
// addresses written as numbers alone and never blocks. Empty with error when none was found.
std::vector<NetAddress> LookUpHost(const QString& host, quint16 port, bool numericOnly,
                                   PortError& error);
// A socket that has begun connecting to address without waiting; ConnectResult tells how it
// ended once the socket is writable. nullptr with error when it cannot even begin.
std::unique_ptr<NetSocket> StartConnecting(const NetAddress& address, PortError& error);

// Resolves host and connects to its port until the deadline (then TimedOut), in wait's event
// loop, so that the look-up and the connecting can be abandoned (ErrorKind::Interrupted) at
// once. A host that cannot be resolved is NotFound with kHostNotFound; a refused connection is
// NotFound as well, since nothing serves that port.
std::unique_ptr<NetSocket> ConnectTcp(const QString& host, quint16 port, Deadline deadline,
                                      const EventWait& wait, PortError& error);

// The error of a connection the server has closed: to the port, its line hung up.
PortError ConnectionClosed();
// The error of a wait for the server that ran out.
PortError WaitTimedOut();
// The error of a server that has the port in use by another client.
PortError PortInUse();
// The error of a wait that was abandoned on request.
PortError WaitAbandoned();

}  // namespace serial
