#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace settings {

// Where terminal.ini lives. A program installed under a system prefix (/usr, /usr/local, /opt
// on Linux; Windows has none) keeps it per user in the user's configuration folder, whoever
// runs it, root included. Any other program (a build folder, a copied, portable one, any
// program on Windows) keeps it beside the executable, unless the user cannot write there (as
// under Program Files) and no file is there yet.

// What the decision looks at, so that tests can set each part.
struct LocationEnvironment {
  std::function<bool(const QString& dir)> isWritableDir;
  // The user's configuration folder as the environment names it: $XDG_CONFIG_HOME on Linux,
  // %APPDATA% on Windows; ignored when empty or not absolute.
  QString configHome;
  QString home;  // the user's home folder
  // Folders whose programs are installed ones; a prefix reached through a link counts as the
  // folder it names too.
  QStringList systemPrefixes;
};

// The running process's environment: its user's write access, the configuration folder's
// variable, the home folder, and on Linux /usr and /opt as the system prefixes.
LocationEnvironment CurrentLocationEnvironment();

// The folder of the settings file when it is not beside the executable: on Linux
// <config>/pexilo-commander, where <config> is configHome when it is an absolute path, else
// ~/.config; on Windows <config>\Pexilo Commander, where <config> is configHome when it is an
// absolute path, else <home>\AppData\Roaming.
QString UserSettingsFolder(const LocationEnvironment& env);

// The settings file's full path: for an executable folder under one of the system prefixes,
// terminal.ini in UserSettingsFolder. For any other folder, beside the executable
// (SettingsFilePath) when a terminal.ini is there already (a dangling link included) or the
// folder is writable, otherwise terminal.ini in UserSettingsFolder. Looks only; creates
// nothing.
QString SettingsFileLocation(const QString& executableDir, const LocationEnvironment& env);
QString SettingsFileLocation(const QString& executableDir);

// Makes the folder the settings file goes into, with its missing parents, before the close
// writes the file; nothing to do when it is there. Raises EFCreateError with the file's write
// error text and the system's text for the failure.
void CreateSettingsFolder(const QString& settingsFile);

}  // namespace settings
