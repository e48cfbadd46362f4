// The setting texts: any text converts to at most one value, and only a text equal to that
// value's own text (ASCII letters compared in capitals) does.
#include <QByteArray>
#include <QString>

#include "FuzzSupport.h"
#include "serial/SerialTypes.h"

namespace fuzztargets {

namespace {

QString AsciiUpper(QString text) {
  for (QChar& c : text)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
      c = QChar(c.unicode() - 'a' + 'A');
  return text;
}

void Check(const QString& text) {
  if (const auto baud = serial::StrToBaudRate(text))
    Require(AsciiUpper(serial::BaudRateToStr(*baud)) == AsciiUpper(text),
            "a baud-rate text converts to a value whose text differs");
  if (const auto flow = serial::StrToFlowControl(text))
    Require(AsciiUpper(serial::FlowControlToStr(*flow)) == AsciiUpper(text),
            "a flow-control text converts to a value whose text differs");
}

}  // namespace

int SettingTexts(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  // The file's text may reach the conversion decoded either way.
  Check(QString::fromUtf8(bytes));
  Check(QString::fromLatin1(bytes));
  return 0;
}

}  // namespace fuzztargets
