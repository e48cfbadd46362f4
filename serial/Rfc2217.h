#pragma once

#include <QByteArray>
#include <bitset>
#include <functional>
#include <optional>
#include <vector>

#include "serial/LineSettings.h"

// Telnet (RFC 854) with the COM-port option (RFC 2217), as a client speaks it: what goes to the
// server and what comes back, without any socket. The network transport does the talking.
namespace serial::rfc2217 {

// Telnet's command bytes.
constexpr unsigned char kIac = 255;  // every command begins with it; doubled in data
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;  // subnegotiation begins
constexpr unsigned char kSe = 240;  // subnegotiation ends

// Options the client asks for: 8-bit data both ways, no go-ahead, and the COM-port option.
constexpr unsigned char kBinary = 0;
constexpr unsigned char kSuppressGoAhead = 3;
constexpr unsigned char kComPort = 44;

// The COM-port option's commands as the client sends them; the server answers each with the
// same command plus kServerOffset.
enum class Command : unsigned char {
  SetBaudRate = 1,
  SetDataSize = 2,
  SetParity = 3,
  SetStopSize = 4,
  SetControl = 5,
  NotifyLineState = 6,
  NotifyModemState = 7,
  FlowControlSuspend = 8,
  FlowControlResume = 9,
  SetLineStateMask = 10,
  SetModemStateMask = 11,
  PurgeData = 12,
};
constexpr unsigned char kServerOffset = 100;

// PURGE-DATA's value: the server drops both its receive and its transmit buffer.
constexpr unsigned char kPurgeBoth = 3;

// The data bytes as they go over Telnet: each 0xFF doubled, appended to out.
void AppendEscaped(const char* data, std::size_t size, QByteArray& out);

// IAC verb option.
QByteArray Negotiation(unsigned char verb, unsigned char option);

// A COM-port command with its value: IAC SB 44 command value IAC SE, 0xFF in the value doubled.
QByteArray ComPortCommand(Command command, const QByteArray& value);

// One setting for the server, and whether its answer must repeat the value for the setting to
// count as applied. The modem lines are set without that check: a port without them (a
// pseudo-terminal) cannot hold them, as on a local port.
struct Request {
  Command command;
  QByteArray value;
  bool checked = true;
};

// The requests that put line on the server's port, in the order they go: speed, data size,
// parity, stop size, then the control settings (outbound and inbound flow control, DTR, RTS).
// nullopt for a line the option cannot carry: DTR or DSR handshake, DSR sensitivity, RTS raised
// while sending, parity checking (the server's port decides), hardware and XON/XOFF flow control
// of the same direction together, or XON/XOFF characters other than 17 and 19.
std::optional<std::vector<Request>> LineRequests(const LineSettings& line);

// Takes what the server sends apart as it arrives, in pieces of any size: data bytes (a doubled
// 0xFF as one) go to the caller's buffer, negotiation and COM-port answers to the handlers.
// Other Telnet commands (NOP, go-ahead and the like) and other options' subnegotiations are
// dropped.
class Decoder {
 public:
  void Feed(const char* data, std::size_t size, QByteArray& dataOut);

  std::function<void(unsigned char verb, unsigned char option)> OnNegotiation;
  // A COM-port subnegotiation from the server: its command byte (kServerOffset added) and value.
  std::function<void(unsigned char command, const QByteArray& value)> OnComPort;

 private:
  enum class State { Data, Command, Option, Sub, SubIac };
  State state_ = State::Data;
  unsigned char verb_ = 0;
  QByteArray sub_;
};

// Which options are on, and what to say to the server's requests so that both sides agree
// without answering a request twice (RFC 1143's rule, for options that are asked for once).
class Options {
 public:
  // What the client sends on connecting: it offers binary, no go-ahead and the COM-port
  // option, and asks the server for binary and no go-ahead.
  QByteArray Offer();
  // The reply to one of the server's negotiations, empty when none is due.
  QByteArray Answer(unsigned char verb, unsigned char option);

  // The server accepted the COM-port option, or refused it.
  bool ComPortAccepted() const { return comPort_ == Agreement::Yes; }
  bool ComPortRefused() const { return comPort_ == Agreement::No; }
  // The server has answered both of the offer's binary requests, and has refused binary mode
  // in either direction (then a server may alter CR NUL in the data).
  bool BinaryAnswered() const { return !askedOurs_[kBinary] && !askedTheirs_[kBinary]; }
  bool BinaryRefused() const { return binaryRefused_; }

 private:
  enum class Agreement { Asked, Yes, No };
  Agreement comPort_ = Agreement::Asked;
  bool binaryRefused_ = false;
  // Options each side has on, ours (WILL) and the server's (DO from us), and those asked for.
  std::bitset<256> ours_, theirs_, askedOurs_, askedTheirs_;
};

}  // namespace serial::rfc2217
