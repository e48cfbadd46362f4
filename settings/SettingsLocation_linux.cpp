// Linux's places for the settings file: XDG's configuration folder, and the prefixes of
// installed programs.
#include <QDir>

#include "fileio/FileIo.h"
#include "settings/SettingsLocation.h"

namespace settings {

LocationEnvironment CurrentLocationEnvironment() {
  // Write access as the system will grant it to this process at the close, root and a user of
  // the folder's group included. /usr/local lies under /usr.
  return {fileio::IsWritableFolder,
          qEnvironmentVariable("XDG_CONFIG_HOME"),
          QDir::homePath(),
          {QStringLiteral("/usr"), QStringLiteral("/opt")}};
}

QString UserSettingsFolder(const LocationEnvironment& env) {
  const QString configHome = !env.configHome.isEmpty() && QDir::isAbsolutePath(env.configHome)
                                 ? env.configHome
                                 : QDir(env.home).filePath(QStringLiteral(".config"));
  return QDir(configHome).filePath(QStringLiteral("pexilo-commander"));
}

}  // namespace settings
