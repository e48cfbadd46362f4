// Run by the location tests as an unprivileged user: prints where terminal.ini lives for the
// executable folder given, then does what the window's close does with the file there.
#include <cstdio>
#include <exception>

#include "settings/MemIniFile.h"
#include "settings/SettingsLocation.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: settings_location_probe EXECUTABLE_DIR\n", stderr);
    return 2;
  }
  const QString location = settings::SettingsFileLocation(QString::fromLocal8Bit(argv[1]));
  std::printf("location=%s\n", location.toLocal8Bit().constData());
  try {
    settings::TMemIniFile ini(location);
    ini.WriteString(QStringLiteral("ComPort"), QStringLiteral("ComPort"), QStringLiteral("COM1"));
    settings::CreateSettingsFolder(location);
    ini.UpdateFile();
    std::printf("written\n");
  } catch (const std::exception& error) {
    std::printf("error=%s\n", error.what());
  }
  return 0;
}
