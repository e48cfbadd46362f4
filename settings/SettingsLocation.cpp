#include "settings/SettingsLocation.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "fileio/FileIo.h"
#include "settings/MemIniFile.h"
#include "settings/PortSettingsFile.h"

namespace settings {

namespace {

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

}  // namespace

QString SettingsFileLocation(const QString& executableDir, const LocationEnvironment& env) {
  // An installed program never writes beside itself: a file that root's run left there would
  // be read, and not written, by every other user.
  const bool installed =
      std::any_of(env.systemPrefixes.begin(), env.systemPrefixes.end(),
                  [&](const QString& prefix) { return IsUnderPrefix(executableDir, prefix); });
  const QString beside = SettingsFilePath(executableDir);
  // A dangling link counts: the close writes through it, as it always has beside the program.
  if (!installed && (fileio::EntryExists(beside) || env.isWritableDir(executableDir)))
    return beside;
  return QDir(UserSettingsFolder(env)).filePath(QStringLiteral("terminal.ini"));
}

QString SettingsFileLocation(const QString& executableDir) {
  return SettingsFileLocation(executableDir, CurrentLocationEnvironment());
}

void CreateSettingsFolder(const QString& settingsFile) {
  const QString folder = QFileInfo(settingsFile).absolutePath();
  if (const int error = fileio::MakeFolders(QDir::cleanPath(folder)))
    throw EFCreateError(CreateErrorText(settingsFile, error));
}

}  // namespace settings
