#pragma once

#include <QString>
#include <QStringList>

#include "serial/ComPort.h"
#include "serial/SerialTypes.h"

namespace serial {

// The port setup dialog's content as plain lists and values, not a Qt model: the window
// builds its drop-down lists from them, and tests need no widget.

// What the port setup dialog holds when OK is pressed.
struct SetupChoice {
  QString port;
  TBaudRate baudRate = TBaudRate::br9600;
  TDataBits dataBits = TDataBits::dbEight;
  TStopBits stopBits = TStopBits::sbOneStopBit;
  TParityBits parity = TParityBits::prNone;
  TFlowControl flowControl = TFlowControl::fcNone;
};

// The dialog's six lists and the entry each preselects (-1: none).
struct SetupLists {
  QStringList ports, baudRates, dataBits, stopBits, parities, flowControls;
  int portIndex = -1;
  int baudIndex = -1;
  int dataIndex = -1;
  int stopIndex = -1;
  int parityIndex = -1;
  int flowIndex = -1;
};

// Fills the lists from the system's ports (sorted ignoring case), then their stable names (the
// by-id links that survive re-plugging), and the setting texts, and preselects the port's
// current values; the flow control at the choice its fields show, the port at the entry equal
// to Port ignoring case. A current port name that is not listed and not empty is added among
// the system's ports in sorted place and preselected, so OK without a pick keeps it.
SetupLists BuildSetupLists(const TComPort& port, const QStringList& systemPorts,
                           const QStringList& stableNames = {});

// Within one update, sets Port, BaudRate, DataBits, StopBits, parity and the flow-control
// choice in this order. The update is ended on every path; an error of a setter is raised
// after that, and so is an error of ending the update (for an open port, the one
// configuration of the driver).
void ApplySetupChoice(TComPort& port, const SetupChoice& choice);

}  // namespace serial
