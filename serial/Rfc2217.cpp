/*
 * Builds the client side of Telnet with the COM-port option. Encoders produce data, negotiations
 * and COM-port commands, and LineRequests turns LineSettings into an ordered list of settings.
 * Decoder splits the server's stream into data and events, and Options tracks which options are on
 * and how to answer. Decoder keeps its state between Feed calls, so a command split across two
 * reads still decodes. Options keeps bitsets indexed by the option byte, so each of the 256 option
 * values has its own slot.
 */
#include "serial/Rfc2217.h"

#include <cstring>

namespace serial::rfc2217 {

namespace {

// SET-CONTROL's values.
constexpr unsigned char kOutboundNone = 1;
constexpr unsigned char kOutboundXonXoff = 2;
constexpr unsigned char kOutboundHardware = 3;
constexpr unsigned char kDtrOn = 8;
constexpr unsigned char kDtrOff = 9;
constexpr unsigned char kRtsOn = 11;
constexpr unsigned char kRtsOff = 12;
constexpr unsigned char kInboundNone = 14;
constexpr unsigned char kInboundXonXoff = 15;
constexpr unsigned char kInboundHardware = 16;

// A subnegotiation longer than any the option has is cut here, so a server cannot make it grow.
constexpr qsizetype kLongestSub = 64;

// Only these options are accepted when the server asks for them unprompted; any other option gets
// WONT.
bool Supported(unsigned char option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

QByteArray Byte(unsigned char value) {
  return QByteArray(1, static_cast<char>(value));
}

// Settings are checked by default; the DTR and RTS requests below pass false.
Request Control(unsigned char value, bool checked = true) {
  return Request{Command::SetControl, Byte(value), checked};
}

}  // namespace

void AppendEscaped(const char* data, std::size_t size, QByteArray& out) {
  const char* end = data + size;
  while (data < end) {
    // Copies the run up to and including the next 0xFF, then adds a second 0xFF, so "a\xFFb"
    // becomes "a\xFF\xFFb".
    const void* iac = std::memchr(data, kIac, static_cast<std::size_t>(end - data));
    const char* stop = iac ? static_cast<const char*>(iac) + 1 : end;
    out.append(data, stop - data);
    if (iac)
      out.append(static_cast<char>(kIac));
    data = stop;
  }
}

QByteArray Negotiation(unsigned char verb, unsigned char option) {
  QByteArray bytes;
  bytes.append(static_cast<char>(kIac)).append(static_cast<char>(verb));
  bytes.append(static_cast<char>(option));
  return bytes;
}

QByteArray ComPortCommand(Command command, const QByteArray& value) {
  QByteArray bytes;
  bytes.append(static_cast<char>(kIac)).append(static_cast<char>(kSb));
  bytes.append(static_cast<char>(kComPort)).append(static_cast<char>(command));
  AppendEscaped(value.constData(), static_cast<std::size_t>(value.size()), bytes);
  bytes.append(static_cast<char>(kIac)).append(static_cast<char>(kSe));
  return bytes;
}

std::optional<std::vector<Request>> LineRequests(const LineSettings& line) {
  const TComFlowControl& flow = line.flow;
  // RFC 2217 has no word for these; the server's port would run unlike the settings.
  if (flow.ControlDTR == TDTRFlowControl::dtrHandshake ||
      flow.ControlRTS == TRTSFlowControl::rtsToggle || flow.OutDSRFlow || flow.DSRSensitivity ||
      line.parityCheck || line.speed == 0)  // 0 would only ask the server for its speed
    return std::nullopt;
  const bool hardwareIn = flow.ControlRTS == TRTSFlowControl::rtsHandshake;
  if ((flow.OutCTSFlow && flow.XonXoffOut) || (hardwareIn && flow.XonXoffIn))
    return std::nullopt;
  if ((flow.XonXoffIn || flow.XonXoffOut) && (flow.XonChar != 17 || flow.XoffChar != 19))
    return std::nullopt;

  std::vector<Request> requests;
  // The speed goes as four bytes, most significant first: 9600 (0x2580) becomes 00 00 25 80.
  QByteArray speed(4, '\0');
  for (int i = 0; i < 4; ++i)
    speed[i] = static_cast<char>((line.speed >> (8 * (3 - i))) & 0xFF);
  requests.push_back({Command::SetBaudRate, speed});

  // The starting values serve dbEight, prNone and sbOneStopBit, whose cases leave them as they
  // are.
  unsigned char dataSize = 8;
  switch (line.dataBits) {
    case TDataBits::dbFive:
      dataSize = 5;
      break;
    case TDataBits::dbSix:
      dataSize = 6;
      break;
    case TDataBits::dbSeven:
      dataSize = 7;
      break;
    case TDataBits::dbEight:
      break;
  }
  requests.push_back({Command::SetDataSize, Byte(dataSize)});

  unsigned char parity = 1;
  switch (line.parity) {
    case TParityBits::prNone:
      break;
    case TParityBits::prOdd:
      parity = 2;
      break;
    case TParityBits::prEven:
      parity = 3;
      break;
    case TParityBits::prMark:
      parity = 4;
      break;
    case TParityBits::prSpace:
      parity = 5;
      break;
  }
  requests.push_back({Command::SetParity, Byte(parity)});

  unsigned char stopSize = 1;
  switch (line.stopBits) {
    case TStopBits::sbOneStopBit:
      break;
    case TStopBits::sbTwoStopBits:
      stopSize = 2;
      break;
    case TStopBits::sbOne5StopBits:
      stopSize = 3;
      break;
  }
  requests.push_back({Command::SetStopSize, Byte(stopSize)});

  // Hardware wins over XON/XOFF here only in form, since both together in one direction were
  // refused above.
  requests.push_back(Control(flow.OutCTSFlow   ? kOutboundHardware
                             : flow.XonXoffOut ? kOutboundXonXoff
                                               : kOutboundNone));
  // The outbound values stand for both directions; inbound flow control goes on its own only
  // when it differs.
  if (hardwareIn != flow.OutCTSFlow || flow.XonXoffIn != flow.XonXoffOut)
    requests.push_back(Control(hardwareIn       ? kInboundHardware
                               : flow.XonXoffIn ? kInboundXonXoff
                                                : kInboundNone));
  // Any ControlDTR other than dtrEnable sends DTR off.
  requests.push_back(
      Control(flow.ControlDTR == TDTRFlowControl::dtrEnable ? kDtrOn : kDtrOff, false));
  // Under hardware flow control the server's port drives RTS itself.
  if (!hardwareIn)
    requests.push_back(
        Control(flow.ControlRTS == TRTSFlowControl::rtsEnable ? kRtsOn : kRtsOff, false));
  // Four line requests plus two to four control requests: no flow control with RTS enabled gives
  // speed, size, parity, stop, outbound none, DTR, RTS.
  return requests;
}

void Decoder::Feed(const char* data, std::size_t size, QByteArray& dataOut) {
  const char* end = data + size;
  while (data < end) {
    // A plain run is copied up to the next IAC, and the IAC itself is consumed, so Command state
    // sees the byte after it.
    if (state_ == State::Data) {
      // Runs of plain data go over in one piece.
      const void* iac = std::memchr(data, kIac, static_cast<std::size_t>(end - data));
      const char* stop = iac ? static_cast<const char*>(iac) : end;
      dataOut.append(data, stop - data);
      data = stop;
      if (iac) {
        state_ = State::Command;
        ++data;
      }
      continue;
    }
    const auto byte = static_cast<unsigned char>(*data++);
    switch (state_) {
      case State::Data:
        break;
      case State::Command:
        // Every byte after IAC returns to Data unless it doubles IAC or starts a negotiation or
        // subnegotiation; other commands end here unreported.
        state_ = State::Data;
        if (byte == kIac) {
          dataOut.append(static_cast<char>(kIac));
        } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
          verb_ = byte;
          state_ = State::Option;
        } else if (byte == kSb) {
          sub_.clear();
          state_ = State::Sub;
        }
        break;
      case State::Option:
        state_ = State::Data;
        if (OnNegotiation)
          OnNegotiation(verb_, byte);
        break;
      case State::Sub:
        // Bytes past kLongestSub are read and dropped, so a long subnegotiation is cut short but
        // still ends at IAC SE.
        if (byte == kIac)
          state_ = State::SubIac;
        else if (sub_.size() < kLongestSub)
          sub_.append(static_cast<char>(byte));
        break;
      case State::SubIac:
        if (byte == kIac) {
          if (sub_.size() < kLongestSub)
            sub_.append(static_cast<char>(kIac));
          state_ = State::Sub;
        } else if (byte == kSe) {
          state_ = State::Data;
          // sub_ holds option, command and value, so only a COM-port subnegotiation with its
          // command byte reaches OnComPort.
          if (sub_.size() >= 2 && static_cast<unsigned char>(sub_[0]) == kComPort && OnComPort)
            OnComPort(static_cast<unsigned char>(sub_[1]), sub_.mid(2));
        } else {
          // A command inside an unfinished subnegotiation ends it; the command counts.
          state_ = State::Command;
          // Stepping back one byte lets Command state read this byte again as the command after
          // IAC.
          --data;
        }
        break;
    }
  }
}

// Each request is marked as asked so the server's reply is taken as an answer and not echoed back.
QByteArray Options::Offer() {
  QByteArray bytes;
  for (const unsigned char option : {kBinary, kSuppressGoAhead, kComPort}) {
    askedOurs_[option] = true;
    bytes += Negotiation(kWill, option);
  }
  for (const unsigned char option : {kBinary, kSuppressGoAhead}) {
    askedTheirs_[option] = true;
    bytes += Negotiation(kDo, option);
  }
  return bytes;
}

// Answer returns nothing when the requested state already holds or the verb answers one of our
// requests; only a change the server starts is acknowledged.
QByteArray Options::Answer(unsigned char verb, unsigned char option) {
  const bool comPort = option == kComPort;
  switch (verb) {
    case kDo:
      if (ours_[option])
        return {};
      // DO after our WILL only answers it; an unasked DO for a supported option is accepted with
      // WILL.
      if (askedOurs_[option] || Supported(option)) {
        const bool asked = askedOurs_[option];
        askedOurs_[option] = false;
        ours_[option] = true;
        if (comPort)
          comPort_ = Agreement::Yes;
        return asked ? QByteArray() : Negotiation(kWill, option);
      }
      return Negotiation(kWont, option);
    case kDont:
      if (comPort)
        comPort_ = Agreement::No;
      binaryRefused_ = binaryRefused_ || option == kBinary;
      if (askedOurs_[option]) {
        askedOurs_[option] = false;
        return {};
      }
      if (!ours_[option])
        return {};
      ours_[option] = false;
      return Negotiation(kWont, option);
    case kWill:
      if (theirs_[option])
        return {};
      // An unasked WILL is accepted only for binary and no go-ahead; any other option the server
      // offers is refused with DONT.
      if (askedTheirs_[option]) {
        askedTheirs_[option] = false;
        theirs_[option] = true;
        return {};
      }
      if (option == kBinary || option == kSuppressGoAhead) {
        theirs_[option] = true;
        return Negotiation(kDo, option);
      }
      return Negotiation(kDont, option);
    case kWont:
      binaryRefused_ = binaryRefused_ || option == kBinary;
      // WONT to our DO needs no reply; WONT for an option that was on turns it off and is
      // acknowledged with DONT.
      if (askedTheirs_[option]) {
        askedTheirs_[option] = false;
        return {};
      }
      if (!theirs_[option])
        return {};
      theirs_[option] = false;
      return Negotiation(kDont, option);
    default:
      return {};
  }
}

}  // namespace serial::rfc2217
