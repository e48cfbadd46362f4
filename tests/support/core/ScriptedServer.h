#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// How a ScriptedServer treats each client. The well-behaved ones serve a Pexilo of their own
// behind Telnet's COM-port option (RFC 2217): it answers 0xAA with "PX1.0" and 0x52 with a
// two-step program; the others are servers found in the field, or hostile ones.
enum class ServerBehaviour {
  Good,                   // answers every negotiation and COM-port command as it should
  RawDevice,              // no Telnet at all: the device's bytes as they are (socket://)
  NoPurgeAck,             // never acknowledges PURGE-DATA (ser2net before 4.3.1, and 4.6.0)
  NoSetControlAck,        // never acknowledges SET-CONTROL (sredird)
  SetControlAckOne,       // acknowledges every SET-CONTROL with the value 1 (sredird)
  SpeedAnswerExtraBytes,  // answers SET-BAUDRATE with bytes after the value (sredird)
  RefusesBinary,          // says WONT and DONT to binary mode
  TelnetAfterFirstByte,   // negotiates only once the client has sent a byte
  FloodBeforePurge,       // takes the COM-port option, then sends data without end
  FloodDuringSettings,    // from the first line setting on, sends data without end
  FloodAfterConnect,      // from the device's Connect (0xAA) on, sends data without end
  FloodAtClose,           // from the Disconnect (0xFF) on, sends data without end
  RawFlood,               // no Telnet, data without end from the start
  EndlessNegotiation,     // offers and asks for options it does not have, without end
  Silent,                 // accepts and never sends a byte
  OneBytePerSecond,       // sends one data byte a second, nothing else
  EndsOnImage,            // serves as Good, and hangs up once a Write's image begins to come
  ResetsOnImage,          // the same, resetting the connection
};

// A TCP server on a free loopback port, on a thread of its own, that serves each client as its
// behaviour says, one at a time. Everything it does is bounded by the client: a client that
// goes ends the service; the destructor ends it too.
class ScriptedServer {
 public:
  explicit ScriptedServer(ServerBehaviour behaviour);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // "rfc2217://127.0.0.1:PORT" or "socket://..." for scheme.
  QString Name(const char* scheme) const;
  // The device's bytes the server has received from its clients so far (Telnet taken out).
  QByteArray Received() const;

 private:
  void Serve(int client);

  ServerBehaviour behaviour_;
  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> client_{-1};
  mutable std::mutex mutex_;
  QByteArray received_;
  std::thread thread_;
};

}  // namespace testsupport
