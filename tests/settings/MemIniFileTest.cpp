// The in-memory INI file: format rules, encodings, errors, atomic replacement, bad input.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <cstring>
#include <random>
#include <string_view>

#include "settings/MemIniFile.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"

using settings::EFCreateError;
using settings::EFOpenError;
using settings::TMemIniFile;
using testsupport::Caught;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace {

using namespace std::literals;

// Literal bytes, zero bytes included.
QByteArray Bytes(std::string_view text) {
  // The length comes from the string_view, so zero bytes are kept where a C string would end.
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// 1 MiB is the largest file accepted; one byte more is refused.
constexpr qsizetype kMaxFileBytes = 1024 * 1024;

// The expected German open error: absolute path without quotes, then Qt's text for the error
// number.
QString OpenErrorText(const QString& path, int error) {
  return QString::fromUtf8("Datei ") + QFileInfo(path).absoluteFilePath() +
         QString::fromUtf8(" kann nicht geöffnet werden. ") + qt_error_string(error);
}

// The create error quotes the absolute path, unlike the open error.
QString CreateErrorText(const QString& path, int error) {
  return "Datei \"" + QFileInfo(path).absoluteFilePath() + "\" kann nicht erstellt werden. " +
         qt_error_string(error);
}

class MemIniFileTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, so files never carry over.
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
  // Control bytes 0x01 and 0x7F are trimmed like blanks; the inner '=' stays in the value; section
  // and key names match ignoring case; CRLF, LF and CR all end lines.
  TMemIniFile ini(Path());
  // Split at the first '=', names and values trimmed of blanks and control characters.
  EXPECT_EQ(ini.ReadString("COMPORT", "PORT", "def"), "COM3 = x");
  // An empty value is a value.
  EXPECT_EQ(ini.ReadString("ComPort", "Empty", "def"), "");
  EXPECT_EQ(ini.ReadString("ComPort", "Missing", "def"), "def");
  EXPECT_EQ(ini.ReadString("other", "port", "def"), "other");
  // A line without '=' is no key.
  EXPECT_EQ(ini.ReadString("Other", "noequals", "def"), "def");
  // Lines before the first section and comments are no keys.
  EXPECT_EQ(ini.ReadString("", "Before", "def"), "def");
  EXPECT_EQ(ini.ReadString("ComPort", "; Port", "def"), "def");
  // Only the first section of a name is read.
  EXPECT_EQ(ini.ReadString("ComPort", "Extra", "def"), "def");
  EXPECT_EQ(ini.ReadString("Missing", "Port", "def"), "def");
}

// Writing keeps the file's section spelling but uses the key name as passed, replaces the first
// matching key in place, appends new keys to the end of their section and new sections to the
// file's end, and writes CRLF with a blank line after each section.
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
  // Comments, blank lines and the text before the first section are gone, while the line without
  // '=' and the second "port" are kept.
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

TEST_F(MemIniFileTest, MissingFileReadsAsEmpty) {
  TMemIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("ComPort", "ComPort", "COM1"), "COM1");
  // Nothing read means nothing serialized, not even a blank line.
  EXPECT_EQ(ini.Serialize(), "");
}

TEST_F(MemIniFileTest, MissingFileIsCreatedOnWrite) {
  TMemIniFile ini(Path());
  ini.WriteString("ComPort", "ComPort", "COM1");
  ini.UpdateFile();
  // A created file has the same layout as a rewritten one.
  EXPECT_EQ(ReadBytes(Path()), "[ComPort]\r\nComPort=COM1\r\n\r\n");
}

// With a mark, the file is read in that encoding and written back in it with the same mark.
TEST_F(MemIniFileTest, FilesWithAMarkKeepTheirEncoding) {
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
    // Non-ASCII section names match ignoring case too.
    EXPECT_EQ(ini.ReadString(QString::fromUtf8("größe"), "name", ""), QString::fromUtf8("Grüße €"));
    ini.WriteString("ComPort", "BaudRate", "9600");
    ini.WriteString("ComPort", "ComPort", QString::fromUtf8("Ω1"));
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(Path()), c.mark + QStringEncoder(c.encoding).encode(out));
  }
}

// A file an editor saved as UTF-8 without a mark used to read as Latin-1 ("gerÃ¤te").
TEST_F(MemIniFileTest, FilesWithoutAMarkAreUtf8WhenValid) {
  // Without a mark, valid UTF-8 is read as UTF-8; otherwise every byte is read as Latin-1 and
  // written back unchanged.
  struct Case {
    const char* what;
    QByteArray in;
    QString portRead;
    QString portWritten;
    QByteArray out;
  };
  // The two new keys are appended after ComPort.
  const QByteArray tail = "BaudRate=9600\r\nFlowControl=None\r\n\r\n";
  // Invalid sequences after a UTF-8 mark are kept byte for byte, and a mark inside a line is
  // content, read as U+FEFF.
  const Case cases[] = {
      {"valid UTF-8",
       "[Other]\r\nName=Gr\xC3\xBC\xC3\x9F"
       "e\r\n[ComPort]\r\nComPort=/srv/ger\xC3\xA4te\r\n",
       QString::fromUtf8("/srv/geräte"), QString::fromUtf8("/srv/geräte"),
       "[Other]\r\nName=Gr\xC3\xBC\xC3\x9F"
       "e\r\n\r\n[ComPort]\r\nComPort=/srv/ger\xC3\xA4te\r\n" +
           tail},
      {"Latin-1",
       "[Other]\r\nName=Gr\xFC\xDF"
       "e\r\n[ComPort]\r\nComPort=/srv/ger\xE4te\r\n",
       QString::fromUtf8("/srv/geräte"), QString::fromUtf8("/srv/geräte"),
       "[Other]\r\nName=Gr\xFC\xDF"
       "e\r\n\r\n[ComPort]\r\nComPort=/srv/ger\xE4te\r\n" +
           tail},
      {"UTF-8 but one Latin-1 byte: all bytes as they are",
       "[Other]\r\nName=\xFC\r\n[ComPort]\r\nComPort=/srv/ger\xC3\xA4te\r\n",
       QString::fromLatin1("/srv/ger\xC3\xA4te"), QString::fromLatin1("/srv/ger\xC3\xA4te"),
       "[Other]\r\nName=\xFC\r\n\r\n[ComPort]\r\nComPort=/srv/ger\xC3\xA4te\r\n" + tail},
      {"ASCII takes a new name as UTF-8", "[ComPort]\r\nComPort=COM1\r\n", "COM1",
       QString::fromUtf8("/dev/gerät"), "[ComPort]\r\nComPort=/dev/ger\xC3\xA4t\r\n" + tail},
      {"UTF-8 mark, invalid bytes elsewhere kept",
       "\xEF\xBB\xBF[Other]\r\nK=a\xFF\xC3"
       "b\xED\xA0\x80\xF4\x90\x80\x80\xC0\xAF\r\n[ComPort]\r\nComPort=COM\xC3\xA4\r\n",
       QString::fromUtf8("COMä"), QString::fromUtf8("COMä"),
       "\xEF\xBB\xBF[Other]\r\nK=a\xFF\xC3"
       "b\xED\xA0\x80\xF4\x90\x80\x80\xC0\xAF\r\n\r\n[ComPort]\r\nComPort=COM\xC3\xA4\r\n" +
           tail},
      {"a byte-order mark inside a line is content",
       "[ComPort]\r\nComPort=A\xEF\xBB\xBF"
       "B\r\n",
       QString::fromUtf8("A\uFEFFB"), QString::fromUtf8("A\uFEFFB"),
       "[ComPort]\r\nComPort=A\xEF\xBB\xBF"
       "B\r\n" +
           tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path(), c.in);
    TMemIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("ComPort", "ComPort", ""), c.portRead);
    ini.WriteString("ComPort", "ComPort", c.portWritten);
    ini.WriteString("ComPort", "BaudRate", "9600");
    ini.WriteString("ComPort", "FlowControl", "None");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(Path()), c.out);
  }
}

// A new file carries no mark.
TEST_F(MemIniFileTest, NewFileIsUtf8WithoutAMark) {
  TMemIniFile ini(Path());
  ini.WriteString("ComPort", "ComPort", QString::fromUtf8("/dev/gerät"));
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(Path()), "[ComPort]\r\nComPort=/dev/ger\xC3\xA4t\r\n\r\n");
}

// Starting at 0x21 leaves out blanks and control bytes, which trimming would remove.
TEST_F(MemIniFileTest, EightBitBytesSurviveUnchanged) {
  QByteArray bytes;
  for (int b = 0x21; b <= 0xFF; ++b)
    bytes.append(static_cast<char>(b));
  // UTF-8 in a file that is not UTF-8 as a whole is bytes too.
  const QByteArray section = "[\xC3\xA4rger]\r\nKey=" + bytes + "\r\n\r\n";
  WriteBytes(Path(), section + "[ComPort]\r\nComPort=COM1\r\n");
  TMemIniFile ini(Path());
  EXPECT_EQ(ini.ReadString("ComPort", "ComPort", ""), "COM1");
  // The section name is found only by its Latin-1 reading, since the whole file is not valid
  // UTF-8.
  EXPECT_EQ(ini.ReadString(QString::fromLatin1("\xC3\xA4rger"), "Key", "").toLatin1(), bytes);
  ini.WriteString("ComPort", "BaudRate", "9600");
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(Path()), section + "[ComPort]\r\nComPort=COM1\r\nBaudRate=9600\r\n\r\n");
}

TEST_F(MemIniFileTest, UnreadableFileRaisesOpenError) {
  // Root can read any file, but not a folder.
  ASSERT_TRUE(QDir(dir_.path()).mkdir("terminal.ini"));
  // The constructor reads the file, so the error is raised there.
  const auto error = Caught<EFOpenError>([&] { TMemIniFile ini(Path()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(QString::fromUtf8(error->what()), OpenErrorText(Path(), EISDIR));
}

TEST_F(MemIniFileTest, UnwritableFolderRaisesCreateError) {
  // The folder is a regular file: refused to root as well.
  WriteBytes(Path("folder"), "not a folder");
  const QString path = Path("folder") + "/terminal.ini";
  TMemIniFile ini(path);
  ini.WriteString("ComPort", "ComPort", "COM1");
  const auto error = Caught<EFCreateError>([&] { ini.UpdateFile(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(QString::fromUtf8(error->what()), CreateErrorText(path, ENOTDIR));
  // The regular file named like the folder is left as it was.
  EXPECT_EQ(ReadBytes(Path("folder")), "not a folder");
}

// A write that fails halfway (the file size limit, which binds root too) leaves the old file
// whole and no temporary file behind. Run in a child so the limit stays there.
TEST_F(MemIniFileTest, FailedWriteLeavesOldFileWhole) {
  // The old file is small enough to be read under the limit; the limit only hits when the new
  // content is written.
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
    // The child reports through the pipe and leaves by _exit, which skips the destructors, so its
    // copy of the temporary folder is not removed.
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
  // The loop ends at EOF, which comes once the child exits, since the parent closed its own write
  // end first.
  while ((got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
    report.append(chunk, got);
  ::close(pipeFds[0]);
  int status = 0;
  // The child is reaped before its report is checked.
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  EXPECT_EQ(QString::fromUtf8(report), CreateErrorText(full, EFBIG));
  EXPECT_EQ(ReadBytes(Path()), old);
  // Hidden files are listed too, so a leftover temporary file is found whatever its name.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"terminal.ini"});
}

// The file is replaced by a new one, so its mode must be carried over to stay 0640.
TEST_F(MemIniFileTest, ReplacementKeepsTheMode) {
  WriteBytes(Path(), "[A]\r\nK=1\r\n");
  ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0640), 0);
  TMemIniFile ini(Path());
  ini.WriteString("A", "K", "2");
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(Path()), "[A]\r\nK=2\r\n\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// The write goes to the link's target and the link stays a link.
TEST_F(MemIniFileTest, ReplacementWritesThroughALink) {
  WriteBytes(Path("real.ini"), "[A]\r\nK=1\r\n");
  ASSERT_TRUE(QFile::link(Path("real.ini"), Path()));
  TMemIniFile ini(Path());
  ini.WriteString("A", "K", "2");
  ini.UpdateFile();
  EXPECT_TRUE(QFileInfo(Path()).isSymLink());
  EXPECT_EQ(ReadBytes(Path("real.ini")), "[A]\r\nK=2\r\n\r\n");
  // Two entries: the link and real.ini, no temporary file.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

TEST_F(MemIniFileTest, ArbitraryBytesLoseNothingBesideWrittenKeys) {
  // A fixed seed gives the same garbage on every run.
  std::mt19937 random(12345);
  QByteArray garbage;
  for (int i = 0; i < 256 * 1024; ++i)
    garbage.append(static_cast<char>(random() & 0xFF));
  const QByteArray keep = Bytes("[Keep]\r\nKey=Va\0lue\x01\xFF\r\n\r\n"sv);
  WriteBytes(Path(), garbage + "\r\n" + keep +
                         Bytes("[ComPort]\r\nBaudRate=\0\x01\r\nComPort=\0COM2\r\n"sv));
  TMemIniFile ini(Path());
  // A zero byte counts as a control character, so "\0\x01" trims to empty and "\0COM2" to COM2.
  EXPECT_EQ(ini.ReadString("ComPort", "BaudRate", "def"), "");
  EXPECT_EQ(ini.ReadString("ComPort", "ComPort", "def"), "COM2");
  ini.WriteString("ComPort", "BaudRate", "9600");
  ini.UpdateFile();
  const QByteArray written = ReadBytes(Path());
  // The Keep section survives with its zero byte and 0xFF, and BaudRate is replaced where it
  // stood.
  EXPECT_TRUE(written.endsWith(keep + "[ComPort]\r\nBaudRate=9600\r\nComPort=COM2\r\n\r\n"));

  // What the garbage held reads back the same after the write.
  TMemIniFile again(Path());
  // Reading and writing again without changes gives the same bytes.
  again.UpdateFile();
  EXPECT_EQ(ReadBytes(Path()), written);
}

TEST_F(MemIniFileTest, LargeFileWithALongLineUpToTheLimit) {
  QByteArray content = "[Big]\r\n";
  // Keys are added until the section passes 300 KiB.
  for (int i = 0; content.size() < 300 * 1024; ++i)
    content += "Key" + QByteArray::number(i) + "=some value of the key\r\n";
  content += "\r\n[Long]\r\nLine=";
  // The long line fills the file up to exactly 1 MiB.
  content += QByteArray(kMaxFileBytes - content.size() - 4, 'v') + "\r\n\r\n";
  ASSERT_EQ(content.size(), kMaxFileBytes);
  WriteBytes(Path(), content);

  TMemIniFile ini(Path());
  EXPECT_GT(ini.ReadString("Long", "Line", "").size(), 700 * 1024);
  EXPECT_EQ(ini.ReadString("Big", "Key0", ""), "some value of the key");
  ini.WriteString("ComPort", "ComPort", "COM1");
  ini.UpdateFile();
  // A file of exactly 1 MiB is read whole, and the write may grow it past that limit.
  EXPECT_EQ(ReadBytes(Path()), content + "[ComPort]\r\nComPort=COM1\r\n\r\n");
}

// A FIFO without a writer used to block and /dev/zero never ended, so the window never came
// up; a huge file was held whole. All of them are refused, a FIFO or device without a read.
TEST_F(MemIniFileTest, OddFilesRaiseOpenError) {
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.ini")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link("/dev/zero", Path("zero.ini")));
  WriteBytes(Path("big.ini"), QByteArray(kMaxFileBytes + 1, 'x'));
  struct Case {
    const char* what;
    QString path;
    int error;
  };
  // A file that is not regular is refused with EACCES before any read; a file over the limit gets
  // EFBIG.
  const Case cases[] = {
      {"a FIFO without a writer", Path("fifo.ini"), EACCES},
      {"a link to /dev/zero", Path("zero.ini"), EACCES},
      {"/dev/zero", "/dev/zero", EACCES},
      {"one byte over 1 MiB", Path("big.ini"), EFBIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = Caught<EFOpenError>([&] { TMemIniFile ini(c.path); });
    ASSERT_TRUE(error);
    EXPECT_EQ(QString::fromUtf8(error->what()), OpenErrorText(c.path, c.error));
  }
}

// Running as root, a terminal.ini that links to a device node had the node replaced by a
// regular file at the close. Now only a regular file is replaced, and nothing else is touched.
TEST_F(MemIniFileTest, WriteRefusesWhatIsNotARegularFile) {
  const QByteArray fifo = QFile::encodeName(Path("target.fifo"));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  // makedev(1, 3) is the node of /dev/null; making it needs privilege, so this may fail.
  const bool haveDevice =
      ::mknod(QFile::encodeName(Path("null.dev")).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  struct Case {
    const char* what;
    QString name;
    QString linkTo;  // empty: the name itself is made a FIFO
    int error;
  };
  const Case cases[] = {
      {"a FIFO", "fifo.ini", "", EACCES},
      {"a link to a FIFO", "link-to-fifo.ini", Path("target.fifo"), EACCES},
      {"a link to a device node", "link-to-device.ini", Path("null.dev"), EACCES},
      {"a link to nothing", "dangling.ini", Path("missing.ini"), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the node that case is reported as a failure rather than passed.
    if (c.linkTo == Path("null.dev") && !haveDevice) {
      ADD_FAILURE() << "cannot make a device node here: " << std::strerror(errno);
      continue;
    }
    const QString path = Path(c.name);
    TMemIniFile ini(path);
    ini.WriteString("ComPort", "ComPort", "COM1");
    // The odd file is made after the constructor read a missing file, so only UpdateFile meets it.
    if (c.linkTo.isEmpty())
      ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
      ASSERT_TRUE(QFile::link(c.linkTo, path));
    // The folder is listed before the write so that any file added or replaced by the failed write
    // shows up.
    const QStringList before =
        QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);

    const auto error = Caught<EFCreateError>([&] { ini.UpdateFile(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(QString::fromUtf8(error->what()), CreateErrorText(path, c.error));
    EXPECT_EQ(QDir(dir_.path())
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              before);
    // Links still point at their targets; a FIFO has no link target, so the result is empty.
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), c.linkTo.isEmpty() ? QString() : c.linkTo);
  }
  // The FIFO and the device node are still what they were, not regular files.
  struct stat info {};
  ASSERT_EQ(::lstat(fifo.constData(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::lstat(QFile::encodeName(Path("fifo.ini")).constData(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  if (haveDevice) {
    ASSERT_EQ(::lstat(QFile::encodeName(Path("null.dev")).constData(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
  }
}

}  // namespace
