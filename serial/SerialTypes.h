#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <string>

namespace serial {

// Values of the port's settings, in the order of their setting texts.
enum class TBaudRate {
  brCustom,
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200,
  br128000,
  br153600,
  br230400,
  br250000,
  br256000,
  br460800,
  br500000,
  br512000,
  br600000,
  br750000,
  br921600,
  br1000000,
  br1500000,
  br2000000,
  br3000000
};
enum class TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
// The flow-control choice: read from and written to the fields of TComFlowControl.
enum class TFlowControl { fcHardware, fcSoftware, fcNone, fcCustom };

struct TComFlowControl {
  TDTRFlowControl ControlDTR = TDTRFlowControl::dtrEnable;
  TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
  bool OutCTSFlow = false;
  bool OutDSRFlow = false;
  bool XonXoffIn = false;
  bool XonXoffOut = false;
  bool DSRSensitivity = false;
  bool TxContinueOnXoff = false;
  unsigned char XonChar = 17;
  unsigned char XoffChar = 19;

  bool operator==(const TComFlowControl&) const = default;

  // The choice as the four fields ControlRTS, OutCTSFlow, XonXoffIn, XonXoffOut show it.
  TFlowControl Choice() const;
  // Writes the four fields for the choice; fcCustom writes nothing.
  void SetChoice(TFlowControl choice);
};

struct TComTimeouts {
  // -1 stands for the largest unsigned 32-bit value: reads return at once.
  int ReadInterval = -1;
  int ReadTotalMultiplier = 0;
  int ReadTotalConstant = 0;
  int WriteTotalMultiplier = 100;
  int WriteTotalConstant = 1000;
};

struct TComBuffer {
  int InputSize = 1024;
  int OutputSize = 1024;
};

// What went wrong with a port, in terms every transport can give, whatever its system calls
// them: callers decide by these rather than by one system's codes.
enum class ErrorKind {
  NotFound,            // no port by that name
  NoAccess,            // the port exists but this user may not open it
  Busy,                // another holder has the port
  UnsupportedSetting,  // the line cannot have the settings asked for
  LineLost,            // the other side hung up or the port went away
  TimedOut,            // the bytes could not leave within the time allowed
  Interrupted,         // a wait was abandoned on request (a network port's open)
  Other
};

// The parts of a line's configuration, in the order a transport sets them. Each has its own
// message when the system refuses it.
enum class ConfigureStep { QueueSizes, Line, Timeouts };

// A failure as a transport reports it: its kind, with the system's own code and text for it.
struct PortError {
  ErrorKind kind = ErrorKind::Other;
  int code = 0;
  QString text;
  // For a refused configuration: the part refused. Transports that set the line in one go leave
  // it at Line.
  ConfigureStep step = ConfigureStep::Line;
};

// The serial component's error: the failed step's message followed by " (Error: %d)" with the
// system's code; a step without one (or a code below 0) has the message alone.
class EComPort : public std::runtime_error {
 public:
  // A step without a system error: Code() is -1 and the kind Other.
  explicit EComPort(const QString& message);
  EComPort(const QString& message, const PortError& cause);
  int Code() const { return code_; }
  ErrorKind Kind() const { return kind_; }
  // The system's text for Code(); empty without one.
  const QString& SystemText() const { return systemText_; }

 private:
  int code_ = -1;
  ErrorKind kind_ = ErrorKind::Other;
  QString systemText_;
};

// Setting texts, one per value in value order.
const QStringList& BaudRateTexts();
const QStringList& DataBitsTexts();
const QStringList& StopBitsTexts();
const QStringList& ParityTexts();
const QStringList& FlowControlTexts();

QString BaudRateToStr(TBaudRate value);
QString FlowControlToStr(TFlowControl value);

// Compares the text, ASCII letters capitalised, with each setting text in table order.
std::optional<TBaudRate> StrToBaudRate(const QString& text);
std::optional<TFlowControl> StrToFlowControl(const QString& text);

// Bits per second of a value; 0 for brCustom.
int BaudRateNumber(TBaudRate value);

}  // namespace serial
