#pragma once

#include <optional>

#include "serial/SerialTypes.h"

namespace serial {

// A serial line's configuration as plain values: what TComPort sets on its device, and what the
// simulator and the tests read back from a terminal.
struct LineSettings {
  unsigned speed = 9600;  // bits per second; the input follows the output speed
  TDataBits dataBits = TDataBits::dbEight;
  TStopBits stopBits = TStopBits::sbOneStopBit;
  TParityBits parity = TParityBits::prNone;
  bool parityCheck = false;    // test the parity of received bytes
  bool parityReplace = false;  // with parityCheck: a zero byte in place of a failed one
  TComFlowControl flow;

  // Shown by ReadLineSettings only; SetLineSettings does not look at them.
  unsigned inputSpeed = 0;      // bits per second of the receiving side
  bool arbitrarySpeed = false;  // set through BOTHER: no standard speed constant has it
};

// The line set on the terminal descriptor fd, as its driver shows it (a pseudo-terminal, for
// one, always shows 8 data bits without parity). Speeds without a standard constant are shown
// too. ControlDTR and ControlRTS come from the modem-control lines where the port has them;
// a port without them (a pseudo-terminal) shows dtrEnable, and rtsDisable unless CRTSCTS is on.
// nullopt when fd is no terminal or cannot be read.
std::optional<LineSettings> ReadLineSettings(int fd);

// Sets the whole line on the terminal descriptor fd at once: raw transfer without time-outs
// (reads return at once), the frame, parity, flow control and the DTR and RTS lines; a speed
// without a standard constant is set as an arbitrary one. Returns 0, or the errno of the
// refusal: EINVAL for a speed of 0 or a frame the line cannot carry (1.5 stop bits beside 6 to 8
// data bits, 2 beside 5), EOPNOTSUPP for a handshake the system does not have (DTR or DSR
// handshake, DSR sensitivity, RTS raised while sending).
int SetLineSettings(int fd, const LineSettings& line);

}  // namespace serial
