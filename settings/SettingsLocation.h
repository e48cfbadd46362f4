#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace settings {

// Where terminal.ini lives. A program installed under a system prefix (/usr, /usr/local, /opt)
// keeps it per user in the user's configuration folder, whoever runs it, root included. Any
// other program (a build folder, a copied, portable one) keeps it beside the executable, unless
// the user cannot write there and no file is there yet.

// What the decision looks at, so that tests can set each part.
struct LocationEnvironment {
  std::function<bool(const QString& dir)> isWritableDir;
  QString xdgConfigHome;  // $XDG_CONFIG_HOME as set; ignored when empty or not absolute
  QString home;           // the user's home folder
  // Folders whose programs are installed ones; a prefix reached through a link counts as the
  // folder it names too.
  QStringList systemPrefixes;
};

// The running process's environment: its user's write access, $XDG_CONFIG_HOME, $HOME, and
// /usr and /opt as the system prefixes.
LocationEnvironment CurrentLocationEnvironment();

// The settings file's full path: for an executable folder under one of the system prefixes,
// <config>/pexilo-commander/terminal.ini, where <config> is $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config. For any other folder, beside the executable
// (SettingsFilePath) when a terminal.ini is there already (a dangling link included) or the
// folder is writable, otherwise the same path in <config>. Looks only; creates nothing.
QString SettingsFileLocation(const QString& executableDir, const LocationEnvironment& env);
QString SettingsFileLocation(const QString& executableDir);

// Makes the folder the settings file goes into, with its missing parents, before the close
// writes the file; nothing to do when it is there. Raises EFCreateError with the file's write
// error text and the system's text for the failure.
void CreateSettingsFolder(const QString& settingsFile);

}  // namespace settings
