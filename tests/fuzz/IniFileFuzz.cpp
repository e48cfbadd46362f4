// The INI file: whatever the bytes, reading never fails or crashes, and what it writes reads
// back to the same content (the first write drops comments and blanks; after it nothing moves).
#include <QByteArray>

#include "FuzzSupport.h"
#include "settings/MemIniFile.h"

namespace fuzztargets {

int IniFile(const std::uint8_t* data, std::size_t size) {
  const QString first = ScratchPath(QStringLiteral("first.ini"));
  const QString second = ScratchPath(QStringLiteral("second.ini"));
  WriteScratch(first, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

  settings::TMemIniFile ini(first);
  // Keys the program uses, and one the input may have made.
  ini.ReadString(QStringLiteral("ComPort"), QStringLiteral("ComPort"), QStringLiteral("COM1"));
  ini.WriteString(QStringLiteral("Fuzz"), QStringLiteral("Key"), QStringLiteral("value"));
  const QByteArray written = ini.Serialize();

  WriteScratch(second, written);
  const settings::TMemIniFile again(second);
  Require(again.Serialize() == written, "a written INI file reads back to other content");
  Require(again.ReadString(QStringLiteral("fuzz"), QStringLiteral("KEY"), QString()) ==
              QStringLiteral("value"),
          "a written key reads back to another value");
  return 0;
}

}  // namespace fuzztargets
