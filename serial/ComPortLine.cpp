#include "serial/ComPortLine.h"

#include <cerrno>

namespace serial::detail {

termios LineForSettings(const termios& current, const TComPort& port) {
  const QString failed = QStringLiteral("SetCommState function failed");
  const TComFlowControl& flow = port.FlowControl();
  // Linux has no DTR or DSR handshake, no DSR-gated receiving and no RTS raised only while
  // sending; accepting them silently would leave the line unlike the settings.
  if (flow.ControlDTR == TDTRFlowControl::dtrHandshake ||
      flow.ControlRTS == TRTSFlowControl::rtsToggle || flow.OutDSRFlow || flow.DSRSensitivity)
    throw EComPort(failed, EOPNOTSUPP);

  termios line = current;
  cfmakeraw(&line);
  line.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | IMAXBEL | IUTF8 | IUCLC);
  line.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  line.c_cflag |= CREAD | CLOCAL;  // receive; opening and reading ignore the modem-status lines
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;

  switch (port.DataBits()) {
    case TDataBits::dbFive:
      line.c_cflag |= CS5;
      break;
    case TDataBits::dbSix:
      line.c_cflag |= CS6;
      break;
    case TDataBits::dbSeven:
      line.c_cflag |= CS7;
      break;
    case TDataBits::dbEight:
      line.c_cflag |= CS8;
      break;
  }
  switch (port.StopBits()) {
    case TStopBits::sbOneStopBit:
      break;
    case TStopBits::sbOne5StopBits:
      // A UART sends 1.5 stop bits only in 5-bit frames, where CSTOPB means exactly that.
      if (port.DataBits() != TDataBits::dbFive)
        throw EComPort(failed, EINVAL);
      line.c_cflag |= CSTOPB;
      break;
    case TStopBits::sbTwoStopBits:
      line.c_cflag |= CSTOPB;
      break;
  }
  switch (port.ParityBits()) {
    case TParityBits::prNone:
      break;
    case TParityBits::prOdd:
      line.c_cflag |= PARENB | PARODD;
      break;
    case TParityBits::prEven:
      line.c_cflag |= PARENB;
      break;
    case TParityBits::prMark:
      line.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case TParityBits::prSpace:
      line.c_cflag |= PARENB | CMSPAR;
      break;
  }
  // Checking alone drops failed bytes (Linux cannot flag them beside the data); with
  // replacement the driver delivers a zero byte in place of each failed one.
  if (port.ParityCheck()) {
    line.c_iflag |= INPCK;
    if (!port.ParityReplace())
      line.c_iflag |= IGNPAR;
  }

  if (flow.ControlRTS == TRTSFlowControl::rtsHandshake || flow.OutCTSFlow)
    line.c_cflag |= CRTSCTS;
  if (flow.XonXoffOut)
    line.c_iflag |= IXON;
  if (flow.XonXoffIn)
    line.c_iflag |= IXOFF;
  line.c_cc[VSTART] = flow.XonChar;
  line.c_cc[VSTOP] = flow.XoffChar;
  return line;
}

}  // namespace serial::detail
