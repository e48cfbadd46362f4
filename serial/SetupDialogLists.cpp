/*
 * Turns a TComPort's settings into the setup dialog's drop-down lists and preselected entries, and
 * writes a dialog choice back to the port. List positions come straight from the enum values,
 * since the setting texts are in enum order. Port names are compared ignoring case, and the
 * current port is kept listed even when the system no longer reports it.
 */
#include "serial/SetupDialogLists.h"

#include <algorithm>

namespace serial {

namespace {
int IndexIgnoringCase(const QStringList& list, const QString& wanted) {
  for (int i = 0; i < list.size(); ++i) {
    if (list.at(i).compare(wanted, Qt::CaseInsensitive) == 0)
      return i;
  }
  return -1;
}
}  // namespace

SetupLists BuildSetupLists(const TComPort& port, const QStringList& systemPorts,
                           const QStringList& stableNames) {
  SetupLists lists;
  lists.ports = systemPorts;
  const QString current = port.Port();
  // Example: system ports {ttyS0, ttyUSB0} and current ttyACM0 give {ttyACM0, ttyS0, ttyUSB0}, and
  // portIndex becomes 0. The list is sorted only when the current name is added here.
  if (!current.isEmpty() && IndexIgnoringCase(lists.ports, current) < 0 &&
      IndexIgnoringCase(stableNames, current) < 0) {
    lists.ports.append(current);
    std::stable_sort(
        lists.ports.begin(), lists.ports.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  }
  // Stable names go after the system ports, without duplicating an entry that is already present.
  for (const QString& name : stableNames)
    if (IndexIgnoringCase(lists.ports, name) < 0)
      lists.ports.append(name);
  lists.portIndex = IndexIgnoringCase(lists.ports, current);

  lists.baudRates = BaudRateTexts();
  lists.dataBits = DataBitsTexts();
  lists.stopBits = StopBitsTexts();
  lists.parities = ParityTexts();
  lists.flowControls = FlowControlTexts();
  lists.baudIndex = static_cast<int>(port.BaudRate());
  lists.dataIndex = static_cast<int>(port.DataBits());
  lists.stopIndex = static_cast<int>(port.StopBits());
  lists.parityIndex = static_cast<int>(port.ParityBits());
  lists.flowIndex = static_cast<int>(port.FlowControlChoice());
  return lists;
}

void ApplySetupChoice(TComPort& port, const SetupChoice& choice) {
  // All six setters run inside one update, so an open port is configured once, at EndUpdate.
  port.BeginUpdate();
  try {
    port.SetPort(choice.port);
    port.SetBaudRate(choice.baudRate);
    port.SetDataBits(choice.dataBits);
    port.SetStopBits(choice.stopBits);
    port.SetParityBits(choice.parity);
    port.SetFlowControlChoice(choice.flowControl);
  } catch (...) {
    // The setter's error is the one reported; ending the update must not hide it.
    try {
      port.EndUpdate();
    } catch (...) {
    }
    throw;
  }
  port.EndUpdate();
}

}  // namespace serial
