/*
 * Maps the port's name, baud rate and flow-control choice to three keys of one INI section and
 * back. Reading converts the texts through the serial module's parsers, and writing goes through
 * its formatters. A write changes only the content in memory until UpdateFile writes the file.
 */
#include "settings/PortSettingsFile.h"

#include <QDir>

namespace settings {

namespace {
const QString kSection = QStringLiteral("ComPort");
const QString kPortKey = QStringLiteral("ComPort");
const QString kBaudRateKey = QStringLiteral("BaudRate");
const QString kFlowControlKey = QStringLiteral("FlowControl");
}  // namespace

QString SettingsFilePath(const QString& executableDir) {
  return QDir(executableDir).filePath(QStringLiteral("terminal.ini"));
}

void ReadPortSettings(const TMemIniFile& ini, serial::TComPort& port) {
  // Without the key, the port's current name is the default, so the port is set to the name it
  // already has.
  port.SetPort(ini.ReadString(kSection, kPortKey, port.Port()));
  // The defaults go through the same conversion as a value from the file.
  port.SetBaudRate(
      serial::StrToBaudRate(ini.ReadString(kSection, kBaudRateKey, QStringLiteral("9600")))
          .value_or(serial::TBaudRate::br9600));
  port.SetFlowControlChoice(
      serial::StrToFlowControl(ini.ReadString(kSection, kFlowControlKey, QStringLiteral("none")))
          .value_or(serial::TFlowControl::fcCustom));
}

void WritePortSettings(TMemIniFile& ini, const serial::TComPort& port) {
  ini.WriteString(kSection, kPortKey, port.Port());
  ini.WriteString(kSection, kBaudRateKey, serial::BaudRateToStr(port.BaudRate()));
  ini.WriteString(kSection, kFlowControlKey, serial::FlowControlToStr(port.FlowControlChoice()));
}

}  // namespace settings
