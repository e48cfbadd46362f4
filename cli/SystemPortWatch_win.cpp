// The Windows side of the system's port watch. Windows lists its serial ports in the registry,
// a value per port under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM whose data is the COM
// name; a port's driver adds the value when the port comes and deletes it when the port goes.
// RegNotifyChangeKeyValue sets an event at the next change, which the event loop watches; the
// list is then read anew and compared with the last one. The key is volatile and exists only
// once a serial driver has made it: while it is missing, its nearest parent is watched for it.
#include <windows.h>

#include <QSet>
#include <QWinEventNotifier>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "cli/SystemPortWatch_win.h"
#include "fileio/FileIo.h"
#include "serial/SystemPorts.h"

namespace cli {

namespace {

struct KeyPath {
  HKEY hive = nullptr;
  QString path;  // under the hive, parts separated by backslashes
};

// The hives serial::SystemPortNames accepts.
std::optional<KeyPath> ParseKeyPath(const QString& root) {
  if (root.isEmpty())
    return KeyPath{HKEY_LOCAL_MACHINE, QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM")};
  const QString hive = root.section(QLatin1Char('\\'), 0, 0).toUpper();
  const QString path = root.section(QLatin1Char('\\'), 1);
  if (hive == QLatin1String("HKEY_CURRENT_USER") || hive == QLatin1String("HKCU"))
    return KeyPath{HKEY_CURRENT_USER, path};
  if (hive == QLatin1String("HKEY_LOCAL_MACHINE") || hive == QLatin1String("HKLM"))
    return KeyPath{HKEY_LOCAL_MACHINE, path};
  return std::nullopt;
}

HKEY OpenForNotify(const KeyPath& key) {
  HKEY opened = nullptr;
  const std::wstring path = key.path.toStdWString();
  if (::RegOpenKeyExW(key.hive, path.c_str(), 0, KEY_NOTIFY, &opened) != ERROR_SUCCESS)
    return nullptr;
  return opened;
}

std::runtime_error Failure(const QString& what, LSTATUS code) {
  return std::runtime_error(
      (what + QStringLiteral(": ") + fileio::ErrorText(static_cast<int>(code))).toStdString());
}

class RegistryPortWatch : public PortWatch {
 public:
  explicit RegistryPortWatch(const QString& root) : root_(root) {
    const std::optional<KeyPath> key = ParseKeyPath(root);
    if (!key)
      throw std::runtime_error(
          QStringLiteral("%1 is no key of HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE")
              .arg(root)
              .toStdString());
    portsKey_ = *key;
    // Auto-reset: the notifier's wait takes each change once.
    changed_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (changed_ == nullptr)
      throw Failure(QStringLiteral("no event for the registry's changes"), ::GetLastError());
    if (const LSTATUS error = Arm(); error != ERROR_SUCCESS) {
      if (watched_ != nullptr)
        ::RegCloseKey(watched_);
      ::CloseHandle(changed_);
      throw Failure(QStringLiteral("the registry key %1").arg(Shown(portsKey_)), error);
    }
    ports_ = serial::SystemPortNames(root_);
    notifier_ = new QWinEventNotifier(changed_, this);
    connect(notifier_, &QWinEventNotifier::activated, this, [this] { OnChanged(); });
  }

  ~RegistryPortWatch() override {
    // The notifier goes before the event it waits on; closing the key ends its notification.
    delete notifier_;
    if (watched_ != nullptr)
      ::RegCloseKey(watched_);
    ::CloseHandle(changed_);
  }

 private:
  static QString Shown(const KeyPath& key) {
    const QString hive = key.hive == HKEY_CURRENT_USER ? QStringLiteral("HKEY_CURRENT_USER")
                                                       : QStringLiteral("HKEY_LOCAL_MACHINE");
    return hive + QLatin1Char('\\') + key.path;
  }

  // Asks for the next change: of the ports' values, or while the key is missing, of the subkeys
  // of its nearest parent that exists. A notification ends with its change, so this comes again
  // after each, before the list is read: a change in between is then seen, never missed.
  LSTATUS Arm() {
    if (watched_ != nullptr)
      ::RegCloseKey(std::exchange(watched_, nullptr));
    const QStringList parts = portsKey_.path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    const auto upTo = [&](qsizetype depth) {
      return KeyPath{portsKey_.hive, parts.first(depth).join(QLatin1Char('\\'))};
    };
    for (qsizetype depth = parts.size(); depth >= 0; --depth) {
      watched_ = OpenForNotify(upTo(depth));
      if (watched_ == nullptr)
        continue;
      const bool isPortsKey = depth == parts.size();
      const LSTATUS error = ::RegNotifyChangeKeyValue(
          watched_, FALSE, isPortsKey ? REG_NOTIFY_CHANGE_LAST_SET : REG_NOTIFY_CHANGE_NAME,
          changed_, TRUE);
      if (error != ERROR_SUCCESS || isPortsKey)
        return error;
      // The next step on the way may have been made before the notification took hold.
      if (HKEY next = OpenForNotify(upTo(depth + 1))) {
        ::RegCloseKey(next);
        return Arm();
      }
      return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
  }

  void OnChanged() {
    // A key that cannot be watched any more (the system refuses the notification) leaves the
    // ports as they were last read.
    if (Arm() != ERROR_SUCCESS)
      return;
    const QStringList now = serial::SystemPortNames(root_);
    const QStringList before = std::exchange(ports_, now);
    for (const QString& port : before)
      if (!now.contains(port) && reported_.remove(port))
        emit portGone(port);
    for (const QString& port : now)
      if (!before.contains(port)) {
        reported_.insert(port);
        emit portAppeared(port);
      }
  }

  QString root_;
  KeyPath portsKey_;
  HANDLE changed_ = nullptr;
  HKEY watched_ = nullptr;
  QWinEventNotifier* notifier_ = nullptr;
  QStringList ports_;       // as last read
  QSet<QString> reported_;  // the ports reported since the start
};

}  // namespace

std::unique_ptr<PortWatch> MakeRegistryPortWatch(const QString& root) {
  return std::make_unique<RegistryPortWatch>(root);
}

std::unique_ptr<PortWatch> MakeSystemPortWatch() {
  return MakeRegistryPortWatch(QString());
}

QString SystemPortWatchPlace() {
  return QStringLiteral("the system's list of serial ports");
}

}  // namespace cli
