// The settings file and the program files on Windows: where terminal.ini lives, and that both
// kinds of file come back byte for byte through the Windows file routines.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>

#include "fileio/FileIo.h"
#include "program/ProgramFile.h"
#include "program/ProgramFormats.h"
#include "program/ProgramImage.h"
#include "settings/MemIniFile.h"
#include "settings/PortSettingsFile.h"
#include "settings/SettingsLocation.h"

using namespace settings;

namespace {

// ASSERT inside a void helper ends only this helper on failure, so the calling test goes on
// running with the file missing or short.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// EXPECT rather than ASSERT, so a file that cannot be opened is reported and readAll() still
// returns, giving an empty array that then fails the caller's comparison.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

QString Native(const QString& path) {
  return QDir::toNativeSeparators(QDir::cleanPath(path));
}

// The three places the table below expects the file: beside the program, under the given
// application data folder, or under home/AppData/Roaming when that folder is unusable.
enum class Expected { Beside, AppData, HomeAppData };

TEST(SettingsFileLocation, BesideTheProgramOrInTheUsersApplicationData) {
  const struct {
    const char* name;
    bool programFolderWritable;
    bool fileBeside;
    const char* appData;  // below the test folder, or as it stands when it is no absolute path
    Expected expected;
  } cases[] = {
      {"a copied program", true, false, "roaming", Expected::Beside},
      {"a copied program with its file", true, true, "roaming", Expected::Beside},
      {"under Program Files", false, false, "roaming", Expected::AppData},
      {"under Program Files with a file left there", false, true, "roaming", Expected::Beside},
      {"under Program Files, %APPDATA% unset", false, false, "", Expected::HomeAppData},
      {"under Program Files, %APPDATA% relative", false, false, "roaming\\x",
       Expected::HomeAppData},
  };
  // Each case gets its own temporary folder, so a file or folder made by one case cannot change
  // the decision in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QDir dir(temporary.path());
    const QString program = dir.filePath("Program Files/Pexilo");
    ASSERT_TRUE(QDir().mkpath(program));
    // Only a minimal section header is written; this case expects the file's mere presence to keep
    // it beside a program folder that is not writable.
    if (c.fileBeside)
      WriteBytes(QDir(program).filePath("terminal.ini"), "[ComPort]\r\n");

    // Records every folder the writability hook is asked about, checked after the decision.
    QStringList askedAbout;
    // Starts from the real environment and replaces only the writability hook, configHome and
    // home, so the outcome rests on the table and not on the machine.
    LocationEnvironment env = CurrentLocationEnvironment();
    env.isWritableDir = [&](const QString& folder) {
      askedAbout << folder;
      return c.programFolderWritable;
    };
    const QString appData = QString::fromLatin1(c.appData);
    // Only the literal "roaming" becomes an absolute folder under the test folder; "" and
    // "roaming\x" are passed as they stand, and both cases expect the fallback under home.
    env.configHome = appData == QLatin1String("roaming") ? Native(dir.filePath(appData)) : appData;
    env.home = Native(dir.filePath("home"));

    const QString expected =
        c.expected == Expected::Beside    ? dir.filePath("Program Files/Pexilo/terminal.ini")
        : c.expected == Expected::AppData ? dir.filePath("roaming/Pexilo Commander/terminal.ini")
                                          : dir.filePath(
                                                "home/AppData/Roaming/Pexilo Commander/"
                                                "terminal.ini");
    // Both sides go through Native and toStdString, so separators cannot cause a mismatch and
    // gtest prints readable paths on failure.
    EXPECT_EQ(Native(SettingsFileLocation(program, env)).toStdString(),
              Native(expected).toStdString());
    // The hook may not be asked at all, or only about the program folder itself, never about
    // application data or home.
    EXPECT_TRUE(askedAbout.isEmpty() || askedAbout == QStringList{program});
    // Deciding makes nothing.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("roaming")));
    // The home fallback is only named, not created.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("home")));
  }
}

// As the running program finds it: %APPDATA% from Wine or Windows, write access by trying.
TEST(SettingsFileLocation, TheRunningProgramsEnvironment) {
  // No overrides here: the values come from the process's own environment.
  const LocationEnvironment env = CurrentLocationEnvironment();
  EXPECT_EQ(env.configHome, qEnvironmentVariable("APPDATA"));
  ASSERT_TRUE(QDir::isAbsolutePath(env.configHome)) << env.configHome.toStdString();
  EXPECT_TRUE(env.systemPrefixes.isEmpty()) << "no folder makes a program an installed one";

  QTemporaryDir program;
  ASSERT_TRUE(program.isValid());
  // In a fresh temporary folder, which is writable, the one-argument form and SettingsFilePath
  // give the same path.
  EXPECT_EQ(SettingsFileLocation(program.path()), SettingsFilePath(program.path()));
  // The user folder is a fixed subfolder name directly under configHome.
  EXPECT_EQ(Native(UserSettingsFolder(env)),
            Native(QDir(env.configHome).filePath("Pexilo Commander")));
}

TEST(SettingsFileLocation, TheFolderInApplicationDataIsMadeAtTheClose) {
  QTemporaryDir temporary;
  ASSERT_TRUE(temporary.isValid());
  LocationEnvironment env = CurrentLocationEnvironment();
  // A hook that always answers false forces the application data route, whose folder does not
  // exist yet.
  env.isWritableDir = [](const QString&) { return false; };
  env.configHome = Native(temporary.filePath("Roaming"));
  const QString file = SettingsFileLocation(temporary.filePath("Program Files/Pexilo"), env);
  // Takes the file path and makes its parent folder; SettingsFileLocation alone must not have made
  // it.
  CreateSettingsFolder(file);
  EXPECT_TRUE(QFileInfo(temporary.filePath("Roaming/Pexilo Commander")).isDir());

  TMemIniFile ini(file);
  ini.WriteString("ComPort", "ComPort", "COM3");
  ini.UpdateFile();
  // Output form: section header, key=value, a blank line after the section, each line ended by
  // CRLF.
  EXPECT_EQ(ReadBytes(file), QByteArray("[ComPort]\r\nComPort=COM3\r\n\r\n"));

  // A file where the folder should be stops it, with the system's words.
  WriteBytes(temporary.filePath("Blocked"), "x");
  // "Blocked" is a plain file, so its subfolder cannot be made and EFCreateError is raised.
  EXPECT_THROW(CreateSettingsFolder(temporary.filePath("Blocked/Pexilo Commander/terminal.ini")),
               EFCreateError);
}

TEST(SettingsFile, WrittenWithCrlfAndReadBackTheSame) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("terminal.ini");
  {
    TMemIniFile ini(path);
    ini.WriteString("ComPort", "ComPort", "COM1");
    ini.WriteString("ComPort", "BaudRate", "9600");
    ini.WriteString("ComPort", "FlowControl", "None");
    ini.UpdateFile();
  }
  const QByteArray written =
      "[ComPort]\r\nComPort=COM1\r\nBaudRate=9600\r\nFlowControl=None\r\n\r\n";
  EXPECT_EQ(ReadBytes(path), written);
  // Hidden files are listed too: the write leaves no temporary or backup file beside terminal.ini.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"terminal.ini"});

  // A file read and rewritten without changes comes back with exactly the same bytes.
  TMemIniFile again(path);
  EXPECT_EQ(again.ReadString("ComPort", "BaudRate", "x"), "9600");
  again.UpdateFile();
  EXPECT_EQ(ReadBytes(path), written);
}

// Notepad and other editors end lines with CRLF, some with LF alone; a mark is kept.
TEST(SettingsFile, LineEndsAndMarksOfWindowsEditorsReadAlike) {
  const struct {
    const char* name;
    QByteArray bytes;
  } files[] = {
      {"CRLF", "; edited\r\n[comport]\r\nbaudrate = 115200\r\nComPort=COM7 \r\n"},
      {"LF", "; edited\n[comport]\nbaudrate = 115200\nComPort=COM7 \n"},
      {"CRLF, UTF-8 mark",
       "\xef\xbb\xbf; edited\r\n[comport]\r\nbaudrate = 115200\r\nComPort=COM7 \r\n"},
      {"CRLF, no last line end", "[comport]\r\nbaudrate = 115200\r\nComPort=COM7"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("terminal.ini");
    WriteBytes(path, f.bytes);
    TMemIniFile ini(path);
    // Section and key match case-insensitively, and spaces around "=" and after the value are
    // trimmed: "baudrate = 115200" reads as 115200, "COM7 " as COM7.
    EXPECT_EQ(ini.ReadString("ComPort", "BaudRate", "9600"), "115200");
    EXPECT_EQ(ini.ReadString("ComPort", "ComPort", "COM1"), "COM7");
    // Writing an existing key is what makes UpdateFile rewrite the file in its own form.
    ini.WriteString("ComPort", "BaudRate", "115200");
    ini.UpdateFile();
    // Only a UTF-8 mark survives. The rewrite drops the comment line, keeps the section spelled as
    // in the file ("comport"), uses the spelling just written for BaudRate, and ends lines with
    // CRLF.
    const QByteArray mark = f.bytes.startsWith("\xef\xbb\xbf") ? "\xef\xbb\xbf" : "";
    EXPECT_EQ(ReadBytes(path), mark + "[comport]\r\nBaudRate=115200\r\nComPort=COM7\r\n\r\n");
  }
}

TEST(SettingsFile, AFileThatCannotBeWrittenRaisesWithTheSystemsWords) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("terminal.ini");
  WriteBytes(path, "[ComPort]\r\nComPort=COM2\r\n");
  const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
  // The read-only attribute makes the later write fail with the system's access-denied error.
  ASSERT_TRUE(::SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY));
  TMemIniFile ini(path);
  ini.WriteString("ComPort", "ComPort", "COM3");
  // Reaching ADD_FAILURE means UpdateFile returned without throwing.
  try {
    ini.UpdateFile();
    ADD_FAILURE() << "a read-only file was written";
  } catch (const EFCreateError& error) {
    const QString text = QString::fromUtf8(error.what());
    // The path may appear with either kind of separator.
    EXPECT_TRUE(text.contains(path) || text.contains(QDir::toNativeSeparators(path)))
        << error.what();
    // The message must include the system's own text for ERROR_ACCESS_DENIED.
    EXPECT_TRUE(text.contains(fileio::ErrorText(ERROR_ACCESS_DENIED))) << error.what();
  }
  // A failed update leaves the old content untouched.
  EXPECT_EQ(ReadBytes(path), QByteArray("[ComPort]\r\nComPort=COM2\r\n"));
  ::SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Every byte value, the ones that text modes would change included (CR, LF, ^Z, NUL).
QByteArray AllValuesImage() {
  // Consecutive bytes differ by 37 modulo 256; since 37 is odd, no value repeats within 256
  // positions. For example, i=0 gives 0x0A and i=1 gives 0x2F.
  QByteArray image;
  for (int i = 0; i < program::kMaxImageBytes; ++i)
    image.append(static_cast<char>((i * 37 + 0x0A) & 0xFF));
  // The first four bytes are forced to CR, LF, ^Z and NUL so they appear whatever the image
  // length.
  image[0] = '\x0D';
  image[1] = '\x0A';
  image[2] = '\x1A';
  image[3] = '\0';
  return image;
}

TEST(ProgramFiles, EveryFormatSavesAndLoadsByteForByte) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const struct {
    const char* file;
    program::ProgramFormat format;
  } formats[] = {
      {"prog.pxo", program::ProgramFormat::Pxo},
      {"prog.pxt", program::ProgramFormat::Text},
      {"prog.hex", program::ProgramFormat::IntelHex},
  };
  // Images of every size down to empty; the six-byte one needs an explicit length because it ends
  // in NUL.
  const QByteArray images[] = {AllValuesImage(), QByteArray("\x01\x0A\x02\x14\xFF\x00", 6),
                               QByteArray("\x01\x0A\x02", 3), QByteArray()};
  for (const auto& f : formats) {
    for (const QByteArray& image : images) {
      SCOPED_TRACE(std::string(f.file) + ", " + std::to_string(image.size()) + " bytes");
      // One path per format is reused, so each image overwrites the previous one.
      const QString path = dir.filePath(f.file);
      program::SaveProgramAs(path, image, f.format);
      // The file on disk must be exactly the encoder's output, with no line-end or end-of-file
      // translation by the file routines.
      EXPECT_EQ(ReadBytes(path), program::EncodeProgram(image, f.format));
      EXPECT_EQ(program::LoadProgramAs(path, f.format), image);
    }
  }
  // Exactly one file per format remains after all the overwrites.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"prog.hex", "prog.pxo", "prog.pxt"}));
}

// The extension is the name's, whichever separator the user typed.
TEST(ProgramFiles, TheFormatComesFromTheNamesExtension) {
  const struct {
    const char* file;
    std::optional<program::ProgramFormat> format;
  } cases[] = {
      {"C:\\work\\prog.HEX", program::ProgramFormat::IntelHex},
      {"C:/work/prog.pxt", program::ProgramFormat::Text},
      {"C:\\work.hex\\prog", std::nullopt},
      {"..\\old.pxt\\prog.pxo", program::ProgramFormat::Pxo},
      {"prog", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The extension is matched case-insensitively ("HEX"); a dot in a folder name does not count,
    // and a name without an extension gives nullopt.
    EXPECT_EQ(program::FormatOf(QString::fromLatin1(c.file)), c.format);
  }
}

TEST(ProgramFiles, FailuresGiveTheWindowsMessages) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString readOnly = dir.filePath("kept.pxo");
  WriteBytes(readOnly, "\x01\x02");
  const std::wstring native = QDir::toNativeSeparators(readOnly).toStdWString();
  ASSERT_TRUE(::SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY));

  // Returns the exception text, or "saved" when no EInOutError was thrown, so that EXPECT_EQ shows
  // which happened.
  const auto saveFails = [](const QString& path) {
    try {
      program::SaveProgramFile(path, QStringLiteral("ab"));
    } catch (const program::EInOutError& error) {
      return QString::fromUtf8(error.what());
    }
    return QStringLiteral("saved");
  };
  const auto loadFails = [](const QString& path) {
    try {
      program::LoadProgramFile(path);
    } catch (const program::EInOutError& error) {
      return QString::fromUtf8(error.what());
    }
    return QStringLiteral("loaded");
  };
  const QString missingFolder = dir.filePath("no/prog.pxo");
  // The read-only file refuses the write and keeps its two bytes, as the next line checks.
  EXPECT_EQ(saveFails(readOnly), "Dateizugriff verweigert");
  EXPECT_EQ(ReadBytes(readOnly), QByteArray("\x01\x02"));
  // A folder given as the file name fails with the same message as the read-only file.
  EXPECT_EQ(saveFails(dir.path()), "Dateizugriff verweigert");
  // "nul.pxo" names the Windows NUL device and is refused on save.
  EXPECT_EQ(saveFails("nul.pxo"), "Dateizugriff verweigert");
  // A missing folder gives a different message, which carries the path.
  EXPECT_EQ(saveFails(missingFolder), QString("Ungültiger Dateiname - ") + missingFolder);
  EXPECT_EQ(loadFails(dir.filePath("absent.pxo")), "Die angegebene Datei wurde nicht gefunden");
  EXPECT_EQ(loadFails(missingFolder), QString("Ungültiger Dateiname - ") + missingFolder);
  // "COM1.pxo" names a device and is refused on load.
  EXPECT_EQ(loadFails("COM1.pxo"), "Dateizugriff verweigert");
  EXPECT_EQ(loadFails(dir.path()), "Dateizugriff verweigert");
  ::SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
