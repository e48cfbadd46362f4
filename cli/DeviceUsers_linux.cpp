// The Linux side of the device's users: the node's owner from stat(2) and the user and group
// databases, the holders from the fd links under /proc.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

#include "cli/DeviceUsers.h"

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

std::optional<NodeOwner> OwnerOf(const QString& devicePath) {
  struct stat node {};
  if (::stat(QFile::encodeName(devicePath).constData(), &node) != 0)
    return std::nullopt;
  NodeOwner owner;
  owner.user = UserName(node.st_uid);
  owner.group = GroupName(node.st_gid);
  owner.groupIsRoot = node.st_gid == 0;
  owner.groupMayReadAndWrite = (node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  return owner;
}

QList<DeviceHolder> HoldersOf(const QString& devicePath, const QString& processRoot) {
  const QString device = Resolved(devicePath);
  const QDir proc(processRoot.isEmpty() ? QStringLiteral("/proc") : processRoot);
  QList<DeviceHolder> holders;
  const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QString& entry : entries) {
    bool isNumber = false;
    const qint64 pid = entry.toUInt(&isNumber);
    if (!isNumber || !HoldsOpen(proc.filePath(entry + QStringLiteral("/fd")), device))
      continue;
    QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
    const QString name =
        comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.read(256)).trimmed() : "";
    holders.append({pid, name});
  }
  return holders;
}

}  // namespace cli
