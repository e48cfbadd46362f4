/*
 * Runs a loopback TCP server that plays a device, or a misbehaving serial server, over Telnet's
 * COM-port option or raw TCP. The constructor binds an ephemeral port and starts one thread that
 * accepts clients one after another and hands each to Serve. A few behaviours are fixed loops in
 * Serve; all others go to a Session, which parses Telnet byte by byte, answers negotiations and
 * COM-port subnegotiations, and passes data bytes to a small device script. Data bytes go into the
 * shared received buffer under the mutex, which Received copies out. The destructor sets stopping
 * and shuts the sockets down to wake the thread before joining it.
 */
#include "tests/support/core/ScriptedServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bitset>
#include <stdexcept>

namespace testsupport {

namespace {

// Telnet's bytes, written out here again so that a mistake in the port's own is not repeated.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                        kSe = 240;
constexpr unsigned char kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;
constexpr unsigned char kSetBaudRate = 1, kSetControl = 5, kPurgeData = 12, kAnswerOffset = 100;

// Loops until every byte is out; MSG_NOSIGNAL makes a vanished peer a false return rather than
// SIGPIPE.
bool SendAll(int client, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(client, bytes.constData() + done,
                                static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
    if (sent <= 0)
      return false;
    done += sent;
  }
  return true;
}

QByteArray Bytes(std::initializer_list<unsigned char> values) {
  QByteArray bytes;
  for (const unsigned char v : values)
    bytes.append(static_cast<char>(v));
  return bytes;
}

// Doubles each IAC (255) so data is not read as a command: 41 FF 42 becomes 41 FF FF 42.
QByteArray Escaped(const QByteArray& data) {
  QByteArray out;
  for (const char c : data) {
    out.append(c);
    if (static_cast<unsigned char>(c) == kIac)
      out.append(c);
  }
  return out;
}

// Data without end, until the client goes or the server stops.
void Flood(int client, const std::atomic<bool>& stopping) {
  // Returns only once a send fails or stopping is seen between chunks; a send blocked on a client
  // that reads nothing is ended by the destructor's shutdown of that client.
  const QByteArray chunk(64 * 1024, 'x');
  while (!stopping && SendAll(client, chunk)) {
  }
}

// The server's side of one Telnet connection.
class Session {
 public:
  // telnet_ is off for RawDevice and TelnetAfterFirstByte, so every incoming byte of theirs is
  // data and none is parsed as a command.
  Session(int client, ServerBehaviour behaviour, const std::atomic<bool>& stopping,
          QByteArray& received, std::mutex& mutex)
      : client_(client),
        behaviour_(behaviour),
        stopping_(stopping),
        received_(received),
        mutex_(mutex),
        telnet_(behaviour != ServerBehaviour::RawDevice &&
                behaviour != ServerBehaviour::TelnetAfterFirstByte) {}

  void Run() {
    if (telnet_) {
      const bool refuse = behaviour_ == ServerBehaviour::RefusesBinary;
      // A server's own offer, as ser2net makes it, before the client has said anything.
      if (!Send(Bytes({kIac, refuse ? kWont : kWill, kBinary, kIac, kWill, kSuppressGoAhead})))
        return;
      // Marked as offered so that a DO for these options from the client is not answered with a
      // second WILL.
      sentWill_[kSuppressGoAhead] = true;
      sentWill_[kBinary] = !refuse;
    }
    char chunk[4096];
    // ended_ is set by any failed send or by a behaviour that ends the session; it also stops the
    // byte loop partway through a chunk.
    while (!stopping_ && !ended_) {
      const ssize_t got = ::recv(client_, chunk, sizeof chunk, 0);
      if (got <= 0)
        return;
      for (ssize_t i = 0; i < got && !ended_; ++i)
        Take(static_cast<unsigned char>(chunk[i]));
    }
  }

 private:
  enum class State { Data, Command, Option, Sub, SubIac };

  bool Send(const QByteArray& bytes) {
    if (!SendAll(client_, bytes))
      ended_ = true;
    return !ended_;
  }
  void SendData(const QByteArray& bytes) { Send(telnet_ ? Escaped(bytes) : bytes); }
  void FloodAndEnd() {
    Flood(client_, stopping_);
    ended_ = true;
  }

  // A state machine over single bytes, so commands split across recv chunks still parse: IAC IAC
  // is one data byte 255, WILL to DONT (251 to 254) take one option byte next, and SB gathers
  // bytes until IAC SE, keeping IAC IAC inside as one 255. Other command bytes are dropped.
  void Take(unsigned char byte) {
    if (!telnet_) {
      Data(byte);
      return;
    }
    switch (state_) {
      case State::Data:
        if (byte == kIac)
          state_ = State::Command;
        else
          Data(byte);
        break;
      case State::Command:
        state_ = State::Data;
        if (byte == kIac) {
          Data(byte);
        } else if (byte >= kWill && byte <= kDont) {
          verb_ = byte;
          state_ = State::Option;
        } else if (byte == kSb) {
          sub_.clear();
          state_ = State::Sub;
        }
        break;
      case State::Option:
        state_ = State::Data;
        Negotiation(verb_, byte);
        break;
      case State::Sub:
        if (byte == kIac)
          state_ = State::SubIac;
        else
          sub_.append(static_cast<char>(byte));
        break;
      case State::SubIac:
        if (byte == kIac) {
          sub_.append(static_cast<char>(byte));
          state_ = State::Sub;
        } else {
          state_ = State::Data;
          if (byte == kSe)
            Subnegotiation();
        }
        break;
    }
  }

  // WILL is answered with DO only for binary, suppress-go-ahead and the COM-port option; DO is
  // answered with WILL only for the first two. RefusesBinary refuses binary both ways.
  void Negotiation(unsigned char verb, unsigned char option) {
    const bool refuse = behaviour_ == ServerBehaviour::RefusesBinary && option == kBinary;
    if (verb == kWill) {
      const bool known = option == kBinary || option == kSuppressGoAhead || option == kComPort;
      Reply(option, known && !refuse, sentDo_, kDo, kDont);
      if (option == kComPort && behaviour_ == ServerBehaviour::FloodBeforePurge)
        FloodAndEnd();
    } else if (verb == kDo) {
      Reply(option, (option == kBinary || option == kSuppressGoAhead) && !refuse, sentWill_, kWill,
            kWont);
    }
  }

  // Agrees to an option once (what was agreed to is not answered again), or refuses it.
  void Reply(unsigned char option, bool agree, std::bitset<256>& agreed, unsigned char yes,
             unsigned char no) {
    // A refusal is sent every time; agreement only while the option is unmarked, and a later
    // refusal does not unmark it. Example: WILL BINARY twice gets one DO BINARY.
    if (!agree)
      Send(Bytes({kIac, no, option}));
    else if (!agreed[option])
      Send(Bytes({kIac, yes, option}));
    agreed[option] = agreed[option] || agree;
  }

  void Subnegotiation() {
    // Needs the COM-port option byte and a command byte; a shorter or other subnegotiation gets no
    // answer.
    if (sub_.size() < 2 || static_cast<unsigned char>(sub_[0]) != kComPort)
      return;
    const auto command = static_cast<unsigned char>(sub_[1]);
    QByteArray value = sub_.mid(2);
    switch (command) {
      case kSetBaudRate:
        if (behaviour_ == ServerBehaviour::FloodDuringSettings)
          return FloodAndEnd();
        if (behaviour_ == ServerBehaviour::SpeedAnswerExtraBytes)
          value += Bytes({0, 1});
        break;
      case kSetControl:
        if (behaviour_ == ServerBehaviour::NoSetControlAck)
          return;
        if (behaviour_ == ServerBehaviour::SetControlAckOne)
          value = Bytes({1});
        else if (value == Bytes({7}))  // asked for DTR's state: it is on
          value = Bytes({8});
        break;
      case kPurgeData:
        if (behaviour_ == ServerBehaviour::NoPurgeAck)
          return;
        break;
      default:
        break;
    }
    // The answer carries the command plus 100 and the value as changed above, escaped:
    // SET-BAUDRATE (1) with value 00 00 25 80 comes back as 101 with those same four bytes.
    Send(Bytes({kIac, kSb, kComPort, static_cast<unsigned char>(command + kAnswerOffset)}) +
         Escaped(value) + Bytes({kIac, kSe}));
  }

  // A byte for the device.
  void Data(unsigned char byte) {
    {
      const std::lock_guard lock(mutex_);
      received_.append(static_cast<char>(byte));
    }
    // After a Write's 0x53, the next data byte is recorded and the session ends; the accept loop's
    // close then hangs up, or, with zero linger set, resets.
    if (imageComing_) {
      // Taken by the system already, and acknowledged: the client cannot tell it from a
      // delivery.
      if (behaviour_ == ServerBehaviour::ResetsOnImage) {
        const linger reset{1, 0};
        setsockopt(client_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
      ended_ = true;
      return;
    }
    if (byte == 0x53 && (behaviour_ == ServerBehaviour::EndsOnImage ||
                         behaviour_ == ServerBehaviour::ResetsOnImage))
      imageComing_ = true;
    // Only the first data byte triggers this offer; telnet_ stays off, so whatever the client
    // sends back is recorded as data.
    if (behaviour_ == ServerBehaviour::TelnetAfterFirstByte && !negotiated_) {
      negotiated_ = true;
      Send(Bytes({kIac, kWill, kSuppressGoAhead, kIac, kWill, kEcho}));
    }
    switch (byte) {
      case 0xAA:
        if (behaviour_ == ServerBehaviour::FloodAfterConnect)
          return FloodAndEnd();
        SendData(QByteArray("PX1.0"));
        break;
      case 0x52:
        // In Telnet mode this goes through Escaped, so its 0xFF is sent doubled.
        SendData(QByteArray("\x01\x10\xFF\x20", 4));
        break;
      case 0xFF:
        if (behaviour_ == ServerBehaviour::FloodAtClose)
          FloodAndEnd();
        break;
      default:
        break;
    }
  }

  int client_;
  ServerBehaviour behaviour_;
  const std::atomic<bool>& stopping_;
  QByteArray& received_;
  std::mutex& mutex_;
  bool telnet_;
  bool ended_ = false;
  bool negotiated_ = false;
  bool imageComing_ = false;  // a Write's 0x53 has come
  State state_ = State::Data;
  unsigned char verb_ = 0;
  QByteArray sub_;
  std::bitset<256> sentWill_, sentDo_;
};

}  // namespace

// Port 0 in the zeroed address lets the system choose a free port, which getsockname reads back
// into port_.
ScriptedServer::ScriptedServer(ServerBehaviour behaviour) : behaviour_(behaviour) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listener_, 4) ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length))
    throw std::runtime_error("ScriptedServer: cannot listen on loopback");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        return;
      // Published so the destructor can shut this client down and wake Serve from a blocked recv
      // or send.
      client_ = client;
      Serve(client);
      client_ = -1;
      ::close(client);
    }
  });
}

ScriptedServer::~ScriptedServer() {
  // Shutting the listener down makes the blocked accept4 fail and ends the thread's loop; the
  // client's shutdown ends whatever Serve waits in, so join returns.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  if (const int client = client_; client >= 0)
    ::shutdown(client, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

QString ScriptedServer::Name(const char* scheme) const {
  return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port_);
}

QByteArray ScriptedServer::Received() const {
  const std::lock_guard lock(mutex_);
  return received_;
}

void ScriptedServer::Serve(int client) {
  switch (behaviour_) {
    case ServerBehaviour::Silent: {
      char sink[4096];
      while (!stopping_ && ::recv(client, sink, sizeof sink, 0) > 0) {
      }
      return;
    }
    case ServerBehaviour::OneBytePerSecond:
      // Each poll waits up to a second: input is read and dropped, and only a full second with no
      // input sends one 'x', so a client that keeps sending gets nothing.
      for (;;) {
        pollfd state{client, POLLIN, 0};
        const int ready = ::poll(&state, 1, 1000);
        if (stopping_)
          return;
        if (ready > 0) {
          char sink[4096];
          if (::recv(client, sink, sizeof sink, 0) <= 0)
            return;
        } else if (!SendAll(client, QByteArray("x"))) {
          return;
        }
      }
    case ServerBehaviour::RawFlood:
      Flood(client, stopping_);
      return;
    case ServerBehaviour::EndlessNegotiation: {
      // Options nobody has, offered and asked for again and again; what the client says back is
      // read and dropped.
      const QByteArray round = Bytes({kIac, kDo, 99, kIac, kWill, 98, kIac, kDont, 97});
      char sink[4096];
      // Client replies are drained without blocking between rounds; the loop ends only when a send
      // fails or stopping is set.
      while (!stopping_ && SendAll(client, round)) {
        while (::recv(client, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
      }
      return;
    }
    default:
      // Every behaviour not handled above is served by a Session sharing the server's received
      // buffer and mutex.
      Session(client, behaviour_, stopping_, received_, mutex_).Run();
      return;
  }
}

}  // namespace testsupport
