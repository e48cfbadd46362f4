#pragma once

#include <QString>
#include <functional>

namespace settings {

// Where terminal.ini lives. A build folder or a copied, portable program keeps the file beside
// the executable; an installed one (its folder not writable by the user, no file there) keeps
// it in the user's configuration folder, so that the close can write it.

// What the decision looks at, so that tests can set each part.
struct LocationEnvironment {
  std::function<bool(const QString& dir)> isWritableDir;
  QString xdgConfigHome;  // $XDG_CONFIG_HOME as set; ignored when empty or not absolute
  QString home;           // the user's home folder
};

// The running process's environment: its user's write access, $XDG_CONFIG_HOME and $HOME.
LocationEnvironment CurrentLocationEnvironment();

// The settings file's full path: beside the executable (SettingsFilePath) when a terminal.ini
// is there already (a dangling link included) or the folder is writable; otherwise
// <config>/pexilo-commander/terminal.ini, where <config> is $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config. Looks only; creates nothing.
QString SettingsFileLocation(const QString& executableDir, const LocationEnvironment& env);
QString SettingsFileLocation(const QString& executableDir);

// Makes the folder the settings file goes into, with its missing parents, before the close
// writes the file; nothing to do when it is there. Raises EFCreateError with the file's write
// error text and the system's text for the failure.
void CreateSettingsFolder(const QString& settingsFile);

}  // namespace settings
