#include "cli/Hints.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <vector>

namespace cli {

namespace {

// getgrgid_r/getpwuid_r, which need a buffer of a size the system suggests; the plain calls
// share one static result between threads, and every port has its own thread.
QString GroupName(gid_t gid) {
  long size = sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return QString::number(gid);
  return QString::fromLocal8Bit(found->gr_name);
}

QString UserName(uid_t uid) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return QString::number(uid);
  return QString::fromLocal8Bit(found->pw_name);
}

QString Resolved(const QString& path) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

bool HoldsOpen(const QString& fdFolder, const QString& device) {
  const QDir fds(fdFolder);
  const QStringList entries =
      fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QString& entry : entries) {
    // Sockets and pipes read as "socket:[1234]"; they resolve to nothing and never match.
    const QString target = QFile::symLinkTarget(fds.filePath(entry));
    if (!target.isEmpty() && (target == device || Resolved(target) == device))
      return true;
  }
  return false;
}

}  // namespace

QString PermissionHint(const QString& devicePath) {
  struct stat node {};
  if (::stat(QFile::encodeName(devicePath).constData(), &node) != 0)
    return QString();
  const QString owner = UserName(node.st_uid);
  const QString ask = QStringLiteral(
                          "ask %1 for access, or add a udev rule that gives it a group such as "
                          "dialout with read and write rights.")
                          .arg(owner);
  if (node.st_gid == 0)
    return QStringLiteral("Your user may not use %1: it belongs to user %2 and group root; %3")
        .arg(devicePath, owner, ask);
  const QString group = GroupName(node.st_gid);
  if ((node.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
    return QStringLiteral("Your user may not use %1: its group %2 may not read and write it; %3")
        .arg(devicePath, group, ask);
  return QStringLiteral(
             "Your user may not use %1: it belongs to group %2. Join it with: sudo usermod -aG "
             "%2 $USER, then log in again.")
      .arg(devicePath, group);
}

QString BusyHint(const QString& devicePath, const QString& procRoot) {
  const QString device = Resolved(devicePath);
  const QString self = QString::number(::getpid());
  const QDir proc(procRoot);
  QStringList pids = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
  pids.removeIf([](const QString& name) {
    bool isNumber = false;
    name.toUInt(&isNumber);
    return !isNumber;
  });
  std::sort(pids.begin(), pids.end(),
            [](const QString& a, const QString& b) { return a.toUInt() < b.toUInt(); });

  QStringList holders;
  for (const QString& pid : pids) {
    if (pid == self || !HoldsOpen(proc.filePath(pid + QStringLiteral("/fd")), device))
      continue;
    QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
    const QString name =
        comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.read(256)).trimmed() : "";
    holders.append(name.isEmpty() ? QStringLiteral("PID %1").arg(pid)
                                  : QStringLiteral("PID %1 (%2)").arg(pid, name));
  }
  if (holders.isEmpty())
    return QStringLiteral(
        "Another program holds the port (one this user cannot see); close it first.");
  if (holders.size() == 1)
    return QStringLiteral("The port is held by %1; close that program first.").arg(holders.first());
  return QStringLiteral("The port is held by %1; close those programs first.")
      .arg(holders.join(QStringLiteral(", ")));
}

QString MissingPortHint(const QStringList& existingPorts) {
  if (existingPorts.isEmpty())
    return QStringLiteral("No serial ports were found on this machine.");
  return QStringLiteral("Ports on this machine: %1.").arg(existingPorts.join(QStringLiteral(", ")));
}

QString NoReplyHint() {
  return QStringLiteral("Check the cable, the line speed and the device's power.");
}

}  // namespace cli
