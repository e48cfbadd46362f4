#include "settings/SettingsLocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

#include "settings/MemIniFile.h"
#include "settings/PortSettingsFile.h"

namespace settings {

namespace {

// Write access as the kernel would grant it to this process (effective ids), so that root
// and a user of the folder's group are judged as they would be at the close.
bool IsWritableDir(const QString& dir) {
  return ::faccessat(AT_FDCWD, QFile::encodeName(dir).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Present as a directory entry, even as a link whose target is missing: the close writes
// through it, as it always has beside the program.
bool EntryExists(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The folder is the prefix or lies below it, whole folder names compared; a prefix that is a
// link counts as its target too, since the running program learns its folder with links
// resolved.
bool IsUnderPrefix(const QString& folder, const QString& prefix) {
  const QString clean = QDir::cleanPath(folder);
  const auto under = [&clean](const QString& p) {
    return !p.isEmpty() && (clean == p || clean.startsWith(p + QLatin1Char('/')));
  };
  return under(QDir::cleanPath(prefix)) || under(QFileInfo(prefix).canonicalFilePath());
}

// mkdir -p; 0700, as XDG asks of the folders it makes. The errno
// value of the first failure, or 0.
int MakeFolders(const QByteArray& path) {
  struct stat st;
  if (::stat(path.constData(), &st) == 0)
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT)
    return errno;
  const qsizetype slash = path.lastIndexOf('/');
  if (slash > 0) {
    if (const int error = MakeFolders(path.left(slash)))
      return error;
  }
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
    return errno;
  return 0;
}

}  // namespace

LocationEnvironment CurrentLocationEnvironment() {
  // /usr/local lies under /usr.
  return {IsWritableDir,
          qEnvironmentVariable("XDG_CONFIG_HOME"),
          QDir::homePath(),
          {QStringLiteral("/usr"), QStringLiteral("/opt")}};
}

QString SettingsFileLocation(const QString& executableDir, const LocationEnvironment& env) {
  // An installed program never writes beside itself: a file that root's run left there would
  // be read, and not written, by every other user.
  const bool installed =
      std::any_of(env.systemPrefixes.begin(), env.systemPrefixes.end(),
                  [&](const QString& prefix) { return IsUnderPrefix(executableDir, prefix); });
  const QString beside = SettingsFilePath(executableDir);
  if (!installed && (EntryExists(beside) || env.isWritableDir(executableDir)))
    return beside;
  const QString configHome = !env.xdgConfigHome.isEmpty() && QDir::isAbsolutePath(env.xdgConfigHome)
                                 ? env.xdgConfigHome
                                 : QDir(env.home).filePath(QStringLiteral(".config"));
  return QDir(QDir(configHome).filePath(QStringLiteral("pexilo-commander")))
      .filePath(QStringLiteral("terminal.ini"));
}

QString SettingsFileLocation(const QString& executableDir) {
  return SettingsFileLocation(executableDir, CurrentLocationEnvironment());
}

void CreateSettingsFolder(const QString& settingsFile) {
  const QString folder = QFileInfo(settingsFile).absolutePath();
  if (const int error = MakeFolders(QFile::encodeName(QDir::cleanPath(folder))))
    throw EFCreateError(CreateErrorText(settingsFile, error));
}

}  // namespace settings
