// The Windows side of the port list: the registry key where the serial drivers enter each port
// they serve, one value per port whose data is the port's name and whose name is the driver's
// device ("\Device\Serial0" = "COM1"). No port is opened.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "serial/SystemPorts.h"

namespace serial {

namespace {

struct KeyPath {
  HKEY hive;
  std::wstring subkey;
};

// root as a hive and its subkey: "HKEY_CURRENT_USER\Software\..." or "HKCU\Software\...",
// HKEY_LOCAL_MACHINE or HKLM likewise; empty: the machine's own list of ports.
std::optional<KeyPath> KeyPathOf(const QString& root) {
  if (root.isEmpty())
    return KeyPath{HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM"};
  const qsizetype separator = root.indexOf(QLatin1Char('\\'));
  const QString hive = root.left(separator);
  const QString subkey = separator < 0 ? QString() : root.mid(separator + 1);
  auto is = [&hive](const char* name) {
    return hive.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
  };
  if (is("HKEY_CURRENT_USER") || is("HKCU"))
    return KeyPath{HKEY_CURRENT_USER, subkey.toStdWString()};
  if (is("HKEY_LOCAL_MACHINE") || is("HKLM"))
    return KeyPath{HKEY_LOCAL_MACHINE, subkey.toStdWString()};
  return std::nullopt;
}

// A value of the key: its name and, for a text value, its data.
struct PortValue {
  QString device;
  QString name;
};

// The text values of the key at root, in the registry's order. A key that cannot be opened has
// none; an enumeration that fails ends with the values read before.
std::vector<PortValue> PortValues(const QString& root) {
  std::vector<PortValue> values;
  const std::optional<KeyPath> path = KeyPathOf(root);
  HKEY key = nullptr;
  if (!path ||
      RegOpenKeyExW(path->hive, path->subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return values;
  DWORD count = 0, longestName = 0, longestData = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                       &longestName, &longestData, nullptr, nullptr) == ERROR_SUCCESS) {
    std::vector<wchar_t> name(longestName + 1);
    // Data in bytes, rounded up to whole characters, with room for a terminator it may lack.
    std::vector<wchar_t> data(longestData / sizeof(wchar_t) + 2);
    for (DWORD index = 0; index < count; ++index) {
      DWORD nameLength = static_cast<DWORD>(name.size());
      DWORD dataSize = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
      DWORD type = 0;
      if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                        reinterpret_cast<BYTE*>(data.data()), &dataSize) != ERROR_SUCCESS)
        break;
      // A driver enters its port as text; a value of another type names no port.
      if (type != REG_SZ)
        continue;
      QString port = QString::fromWCharArray(data.data(), dataSize / sizeof(wchar_t));
      const qsizetype end = port.indexOf(QChar(0));
      if (end >= 0)
        port.truncate(end);
      values.push_back({QString::fromWCharArray(name.data(), nameLength), port});
    }
  }
  RegCloseKey(key);
  return values;
}

}  // namespace

QStringList SystemPortNames(const QString& root) {
  QStringList names;
  for (const PortValue& value : PortValues(root))
    names << value.name;
  return names;
}

// The registry tells only the driver's device for the port ("\Device\VCP0" for an FTDI
// adapter's, "\Device\USBSER000" for a modem-class one): its name without the number is the
// nearest to a driver's name. The USB details would take the setup API.
PortHardware SystemPortHardware(const QString& root, const QString& name) {
  PortHardware hardware;
  for (const PortValue& value : PortValues(root)) {
    if (value.name.compare(name, Qt::CaseInsensitive) != 0)
      continue;
    QString device = value.device.mid(value.device.lastIndexOf(QLatin1Char('\\')) + 1);
    while (!device.isEmpty() && device.back().isDigit())
      device.chop(1);
    hardware.driver = device;
    break;
  }
  return hardware;
}

QString SystemPortAt(const QString& root, const QString& path) {
  const QString name = path.startsWith(QLatin1String("\\\\.\\")) ? path.mid(4) : path;
  for (const QString& port : SystemPortNames(root))
    if (port.compare(name, Qt::CaseInsensitive) == 0)
      return port;
  return QString();
}

// Windows keeps a COM port's name for its adapter itself; there are no other names.
QStringList StablePortNames(const QString&, const QStringList&) {
  return QStringList();
}

}  // namespace serial
