/*
 * Converts port settings between enum values and their setting texts, and between the flow-control
 * choice and the four fields behind it. Each enum value is the index of its text in a static list
 * that is built on first use, so conversion goes by position both ways. EComPort builds its
 * message from a PortError's code and keeps the code, kind and system text.
 */
#include "serial/SerialTypes.h"

namespace serial {

TFlowControl TComFlowControl::Choice() const {
  // Only ControlRTS, OutCTSFlow and the two XonXoff flags are tested, so DTR or DSR settings never
  // change the result. For example, rtsHandshake with OutCTSFlow and XonXoffIn both set matches no
  // pattern and gives fcCustom.
  if (ControlRTS == TRTSFlowControl::rtsHandshake && OutCTSFlow && !XonXoffIn && !XonXoffOut)
    return TFlowControl::fcHardware;
  if (ControlRTS == TRTSFlowControl::rtsDisable && !OutCTSFlow && XonXoffIn && XonXoffOut)
    return TFlowControl::fcSoftware;
  if (ControlRTS == TRTSFlowControl::rtsDisable && !OutCTSFlow && !XonXoffIn && !XonXoffOut)
    return TFlowControl::fcNone;
  return TFlowControl::fcCustom;
}

void TComFlowControl::SetChoice(TFlowControl choice) {
  switch (choice) {
    case TFlowControl::fcHardware:
      ControlRTS = TRTSFlowControl::rtsHandshake;
      OutCTSFlow = true;
      XonXoffIn = XonXoffOut = false;
      break;
    case TFlowControl::fcSoftware:
      ControlRTS = TRTSFlowControl::rtsDisable;
      OutCTSFlow = false;
      XonXoffIn = XonXoffOut = true;
      break;
    case TFlowControl::fcNone:
      ControlRTS = TRTSFlowControl::rtsDisable;
      OutCTSFlow = false;
      XonXoffIn = XonXoffOut = false;
      break;
    // The fields are left as they are, so Choice() afterwards still reports whatever they already
    // show.
    case TFlowControl::fcCustom:
      break;
  }
}

static std::string ComposeMessage(const QString& message, int code) {
  QString text = message;
  // A code of 0 is still appended: for example, "Open failed" with code 5 gives "Open failed
  // (Error: 5)", and with code -1 it gives "Open failed" alone.
  if (code >= 0)
    text += QStringLiteral(" (Error: %1)").arg(code);
  return text.toStdString();
}

// code_ stays at its default of -1 and kind_ at Other.
EComPort::EComPort(const QString& message) : std::runtime_error(message.toStdString()) {}

EComPort::EComPort(const QString& message, const PortError& cause)
    : std::runtime_error(ComposeMessage(message, cause.code)),
      code_(cause.code),
      kind_(cause.kind),
      systemText_(cause.text) {}

const QStringList& BaudRateTexts() {
  // The order must match TBaudRate's: br9600 is index 7, and its text "9600" sits at position 7.
  static const QStringList texts = {"Custom", "110",     "300",     "600",     "1200",   "2400",
                                    "4800",   "9600",    "14400",   "19200",   "38400",  "56000",
                                    "57600",  "115200",  "128000",  "153600",  "230400", "250000",
                                    "256000", "460800",  "500000",  "512000",  "600000", "750000",
                                    "921600", "1000000", "1500000", "2000000", "3000000"};
  return texts;
}

const QStringList& DataBitsTexts() {
  static const QStringList texts = {"5", "6", "7", "8"};
  return texts;
}

const QStringList& StopBitsTexts() {
  static const QStringList texts = {"1", "1.5", "2"};
  return texts;
}

const QStringList& ParityTexts() {
  static const QStringList texts = {"None", "Odd", "Even", "Mark", "Space"};
  return texts;
}

const QStringList& FlowControlTexts() {
  static const QStringList texts = {"Hardware", "Software", "None", "Custom"};
  return texts;
}

QString BaudRateToStr(TBaudRate value) {
  return BaudRateTexts().at(static_cast<int>(value));
}

QString FlowControlToStr(TFlowControl value) {
  return FlowControlTexts().at(static_cast<int>(value));
}

// Only a to z are capitalised: the conversion must not depend on the locale.
static QString AsciiUpper(const QString& text) {
  QString result = text;
  // A character outside a to z, including any non-ASCII letter, passes through unchanged.
  for (QChar& c : result) {
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
      c = QChar(c.unicode() - 'a' + 'A');
  }
  return result;
}

static std::optional<int> MatchText(const QStringList& texts, const QString& text) {
  const QString wanted = AsciiUpper(text);
  // The first equal text wins; if none is equal the result is nullopt. For example, "custom"
  // matches "Custom" at index 0.
  for (int i = 0; i < texts.size(); ++i) {
    if (AsciiUpper(texts.at(i)) == wanted)
      return i;
  }
  return std::nullopt;
}

std::optional<TBaudRate> StrToBaudRate(const QString& text) {
  if (auto index = MatchText(BaudRateTexts(), text))
    return static_cast<TBaudRate>(*index);
  return std::nullopt;
}

std::optional<TFlowControl> StrToFlowControl(const QString& text) {
  if (auto index = MatchText(FlowControlTexts(), text))
    return static_cast<TFlowControl>(*index);
  return std::nullopt;
}

int BaudRateNumber(TBaudRate value) {
  // Checked before the parse because "Custom" is not a number.
  if (value == TBaudRate::brCustom)
    return 0;
  return BaudRateTexts().at(static_cast<int>(value)).toInt();
}

}  // namespace serial
