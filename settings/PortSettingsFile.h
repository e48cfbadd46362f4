#pragma once

#include <QString>

#include "serial/ComPort.h"
#include "settings/MemIniFile.h"

namespace settings {

// The settings that outlive a run live in section "ComPort" of terminal.ini beside the
// executable: the port's name, its baud rate and its flow-control choice.

// The settings file's path: the executable's folder followed by "terminal.ini".
QString SettingsFilePath(const QString& executableDir);

// Sets Port, BaudRate and the flow-control choice from the file. A missing port name keeps the
// current one; an unknown baud-rate text gives 9600, an unknown flow-control text changes no
// flow-control field. Meant for a closed port, where the setters only store.
void ReadPortSettings(const TMemIniFile& ini, serial::TComPort& port);

// Puts Port, BaudRate and the flow-control choice, as the port holds them now, into the file's
// content; UpdateFile writes it.
void WritePortSettings(TMemIniFile& ini, const serial::TComPort& port);

}  // namespace settings
