// Windows's places for the settings file: the roaming application data of the user. No folder
// makes a program an installed one: Program Files is closed to users, which sends the file to
// %APPDATA% by itself, while a copied program keeps it beside itself.
#include <QDir>

#include "fileio/FileIo.h"
#include "settings/SettingsLocation.h"

namespace settings {

LocationEnvironment CurrentLocationEnvironment() {
  // Write access judged by trying, as the close will find it.
  return {fileio::IsWritableFolder, qEnvironmentVariable("APPDATA"), QDir::homePath(), {}};
}

QString UserSettingsFolder(const LocationEnvironment& env) {
  const QString configHome = !env.configHome.isEmpty() && QDir::isAbsolutePath(env.configHome)
                                 ? env.configHome
                                 : QDir(env.home).filePath(QStringLiteral("AppData/Roaming"));
  return QDir(configHome).filePath(QStringLiteral("Pexilo Commander"));
}

}  // namespace settings
