// The in-memory INI file: format rules, encodings, errors, atomic replacement, bad input.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <random>
#include <string_view>

#include "settings/MemIniFile.h"
#include "support/core/FileBytes.h"

using settings::EFCreateError;
using settings::EFOpenError;
using settings::TMemIniFile;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

using namespace std::literals;

// Literal bytes, zero bytes included.
QByteArray Bytes(std::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

class MemIniFileTest : public ::testing::Test {
 protected:
  QString Path(const QString& name = QStringLiteral("terminal.ini")) const {
    return dir_.filePath(name);
  }
  QTemporaryDir dir_;
};

TEST_F(MemIniFileTest, ReadsByTheFormatRules) {
  WriteBytes(Path(),
             "Before=ignored\r\n"
             "[ComPort]\r\n"
             "; Port=comment\r\n"
             "  \t  \r\n"
             " port \t= \x01 COM3 = x \x7f\r\n"
             "Empty=\r\n"
             "Port=second\r\n"
             "[ Other ]\n"
             "noequals\n"
             "Port=other\n"
             "[comport]\r"
             "Extra=dup-section\r");
  TMemIniFile ini(Path());
  // Split at the first '=', names and values trimmed of blanks and control characters.
  EXPECT_EQ(ini.ReadString("COMPORT", "PORT", "def"), "COM3 = x");
  // An empty value is a value.
  EXPECT_EQ(ini.ReadString("ComPort", "Empty", "def"), "");
  EXPECT_EQ(ini.ReadString("ComPort", "Missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("other", "port", "def"), "other");
  EXPECT_EQ(ini.ReadString("Other", "noequals", "def"), "def");
  // Lines before the first section and comments are no keys.
  EXPECT_EQ(ini.ReadString("", "Before", "def"), "def");
  EXPECT_EQ(ini.ReadString("ComPort", "; Port", "def"), "def");
  // Only the first section of a name is read.
  EXPECT_EQ(ini.ReadString("ComPort", "Extra", "def"), "def");
  EXPECT_EQ(ini.ReadString("Missing", "Port", "def"), "def");
}

TEST_F(MemIniFileTest, WritesWholeContentInReadOrder) {
  WriteBytes(Path(),
             "; leading comment\r\n"
             "[ComPort]\r\n"
             "  port = COM3\r\n"
             "\r\n"
             "noequals\r\n"
             "port=second\r\n"
             "[ Other ]\n"
             "A = 1\n"
             "[comport]\r"
             "Extra=dup-section\r");
  TMemIniFile ini(Path());
  ini.WriteString("COMPORT", "Port", "COM9");
  ini.WriteString("comPort", "Baud", "9600");
  ini.WriteString("other", "a", "2");
  ini.WriteString("New", "Key", "v");
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(Path()),
            "[ComPort]\r\n"
            "Port=COM9\r\n"
            "noequals\r\n"
            "port=second\r\n"
            "Baud=9600\r\n"
            "\r\n"
            "[Other]\r\n"
            "a=2\r\n"
            "\r\n"
            "[comport]\r\n"
            "Extra=dup-section\r\n"
            "\r\n"
            "[New]\r\n"
            "Key=v\r\n"
            "\r\n");
}

TEST_F(MemIniFileTest, MissingFileIsEmptyAndCreatedOnWrite) {
  TMemIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("ComPort", "ComPort", "COM1"), "COM1");
  ini.WriteString("ComPort", "ComPort", "COM1");
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(Path()), "[ComPort]\r\nComPort=COM1\r\n\r\n");
}

TEST_F(MemIniFileTest, UnicodeFilesKeepTheirEncodingAndMark) {
  struct Case {
    const char* name;
    QStringConverter::Encoding encoding;
    QByteArray mark;
  };
  const Case cases[] = {
      {"utf8", QStringConverter::Utf8, QByteArray("\xEF\xBB\xBF")},
      {"utf16le", QStringConverter::Utf16LE, QByteArray("\xFF\xFE", 2)},
      {"utf16be", QStringConverter::Utf16BE, QByteArray("\xFE\xFF", 2)},
  };
  const QString in = QString::fromUtf8("[Größe]\nName = Grüße €\n[ComPort]\nBaudRate=1200\n");
  const QString out = QString::fromUtf8(
      "[Größe]\r\nName=Grüße €\r\n\r\n[ComPort]\r\nBaudRate=9600\r\nComPort=Ω1\r\n\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path(), c.mark + QStringEncoder(c.encoding).encode(in));
    TMemIniFile ini(Path());
    EXPECT_EQ(ini.ReadString(QString::fromUtf8("größe"), "name", ""), QString::fromUtf8("Grüße €"));
    ini.WriteString("ComPort", "BaudRate", "9600");
    ini.WriteString("ComPort", "ComPort", QString::fromUtf8("Ω1"));
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(Path()), c.mark + QStringEncoder(c.encoding).encode(out));
  }
}

TEST_F(MemIniFileTest, EightBitBytesSurviveUnchanged) {
  QByteArray bytes;
  for (int b = 0x21; b <= 0xFF; ++b)
    bytes.append(static_cast<char>(b));
  // A UTF-8 text without a mark is bytes too.
  const QByteArray section = "[\xC3\xA4rger]\r\nKey=" + bytes + "\r\n\r\n";
  WriteBytes(Path(), section + "[ComPort]\r\nComPort=COM1\r\n");
  TMemIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("ComPort", "ComPort", ""), "COM1");
  EXPECT_EQ(ini.ReadString(QString::fromLatin1("\xC3\xA4rger"), "Key", "").toLatin1(), bytes);
  ini.WriteString("ComPort", "BaudRate", "9600");
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(Path()), section + "[ComPort]\r\nComPort=COM1\r\nBaudRate=9600\r\n\r\n");
}

TEST_F(MemIniFileTest, UnreadableFileRaisesOpenError) {
  // Root can read any file, but not a folder.
  ASSERT_TRUE(QDir(dir_.path()).mkdir("terminal.ini"));
  const QString full = QFileInfo(Path()).absoluteFilePath();
  try {
    TMemIniFile ini(Path());
    FAIL() << "no error raised";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8("Datei ") + full +
                                               QString::fromUtf8(" kann nicht geöffnet werden. ") +
                                               qt_error_string(EISDIR));
  }
}

TEST_F(MemIniFileTest, UnwritableFolderRaisesCreateError) {
  // The folder is a regular file: refused to root as well.
  WriteBytes(Path("folder"), "not a folder");
  const QString path = Path("folder") + "/terminal.ini";
  TMemIniFile ini(path);
  ini.WriteString("ComPort", "ComPort", "COM1");
  try {
    ini.UpdateFile();
    FAIL() << "no error raised";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(QString::fromUtf8(e.what()), "Datei \"" + QFileInfo(path).absoluteFilePath() +
                                               "\" kann nicht erstellt werden. " +
                                               qt_error_string(ENOTDIR));
  }
  EXPECT_EQ(ReadBytes(Path("folder")), "not a folder");
}

// A write that fails halfway (the file size limit, which binds root too) leaves the old file
// whole and no temporary file behind. Run in a child so the limit stays there.
TEST_F(MemIniFileTest, FailedWriteLeavesOldFileWhole) {
  const QByteArray old = "[ComPort]\r\nComPort=COM4\r\n";
  WriteBytes(Path(), old);
  const QString full = QFileInfo(Path()).absoluteFilePath();

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    QByteArray report = "no error";
    try {
      TMemIniFile ini(full);
      ini.WriteString("ComPort", "ComPort", QString(1000, QLatin1Char('x')));
      ini.UpdateFile();
    } catch (const EFCreateError& e) {
      report = e.what();
    } catch (...) {
      report = "other error";
    }
    (void)!::write(pipeFds[1], report.constData(), report.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  QByteArray report;
  char chunk[512];
  ssize_t got;
  while ((got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
    report.append(chunk, got);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  EXPECT_EQ(QString::fromUtf8(report),
            "Datei \"" + full + "\" kann nicht erstellt werden. " + qt_error_string(EFBIG));
  EXPECT_EQ(ReadBytes(Path()), old);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"terminal.ini"});
}

TEST_F(MemIniFileTest, ReplacementKeepsModeAndLink) {
  WriteBytes(Path("real.ini"), "[A]\r\nK=1\r\n");
  ASSERT_EQ(::chmod(QFile::encodeName(Path("real.ini")).constData(), 0640), 0);
  ASSERT_TRUE(QFile::link(Path("real.ini"), Path()));
  TMemIniFile ini(Path());
  ini.WriteString("A", "K", "2");
  ini.UpdateFile();
  EXPECT_TRUE(QFileInfo(Path()).isSymLink());
  EXPECT_EQ(ReadBytes(Path("real.ini")), "[A]\r\nK=2\r\n\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(Path("real.ini")).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

TEST_F(MemIniFileTest, ArbitraryBytesLoseNothingBesideWrittenKeys) {
  std::mt19937 random(12345);
  QByteArray garbage;
  for (int i = 0; i < 256 * 1024; ++i)
    garbage.append(static_cast<char>(random() & 0xFF));
  const QByteArray keep = Bytes("[Keep]\r\nKey=Va\0lue\x01\xFF\r\n\r\n"sv);
  WriteBytes(Path(), garbage + "\r\n" + keep +
                         Bytes("[ComPort]\r\nBaudRate=\0\x01\r\nComPort=\0COM2\r\n"sv));
  TMemIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("ComPort", "BaudRate", "def"), "");
  EXPECT_EQ(ini.ReadString("ComPort", "ComPort", "def"), "COM2");
  ini.WriteString("ComPort", "BaudRate", "9600");
  ini.UpdateFile();
  const QByteArray written = ReadBytes(Path());
  EXPECT_TRUE(written.endsWith(keep + "[ComPort]\r\nBaudRate=9600\r\nComPort=COM2\r\n\r\n"));

  // What the garbage held reads back the same after the write.
  TMemIniFile again(Path());
  again.UpdateFile();
  EXPECT_EQ(ReadBytes(Path()), written);
}

TEST_F(MemIniFileTest, LongLinesAndLargeFiles) {
  const QByteArray longValue(1024 * 1024, 'v');
  QByteArray big = "[Big]\r\n";
  for (int i = 0; big.size() < 20 * 1024 * 1024; ++i)
    big += "Key" + QByteArray::number(i) + "=some value of the key\r\n";
  big += "\r\n";
  const QByteArray content = "[Long]\r\nLine=" + longValue + "\r\n\r\n" + big;
  WriteBytes(Path(), content);

  TMemIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("Long", "Line", "").size(), longValue.size());
  EXPECT_EQ(ini.ReadString("Big", "Key0", ""), "some value of the key");
  ini.WriteString("ComPort", "ComPort", "COM1");
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(Path()), content + "[ComPort]\r\nComPort=COM1\r\n\r\n");
}

}  // namespace
