// terminal.ini: the port's three settings read from any file, written back and read again give
// the same settings.
#include <QByteArray>

#include "FuzzSupport.h"
#include "serial/ComPort.h"
#include "settings/MemIniFile.h"
#include "settings/PortSettingsFile.h"

namespace fuzztargets {

int TerminalIni(const std::uint8_t* data, std::size_t size) {
  const QString path = ScratchPath(QStringLiteral("terminal.ini"));
  WriteScratch(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

  serial::TComPort port;  // never opened: the setters only store
  settings::TMemIniFile ini(path);
  settings::ReadPortSettings(ini, port);
  settings::WritePortSettings(ini, port);
  ini.UpdateFile();

  serial::TComPort again;
  settings::ReadPortSettings(settings::TMemIniFile(path), again);
  Require(again.Port() == port.Port(), "the port name changes on its way through the file");
  Require(again.BaudRate() == port.BaudRate(), "the baud rate changes on its way through the file");
  Require(again.FlowControlChoice() == port.FlowControlChoice(),
          "the flow control changes on its way through the file");
  return 0;
}

}  // namespace fuzztargets
