#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <ostream>

#include "program/ProgramFile.h"
#include "program/ProgramImage.h"

// Readable failure output for texts of byte-valued characters.
static void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << "\" (" << text.size() << " characters)";
}

namespace program {
namespace {

constexpr qsizetype kReadLimit = kMaxImageBytes + 1;

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray Pattern(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  }
  return bytes;
}

class ProgramFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
};

TEST_F(ProgramFileTest, SaveWritesOneBytePerCharacterAndLoadReadsItBack) {
  // Every byte value, in two halves so each loads whole.
  QByteArray lowHalf;
  QByteArray highHalf;
  for (int v = 0; v <= 0x7F; ++v) {
    lowHalf.append(static_cast<char>(v));
    highHalf.append(static_cast<char>(v + 0x80));
  }
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"byte values 00 to 7F", lowHalf},
      {"byte values 80 to FF", highHalf},
      {"line ends, end of file, high bit", QByteArray::fromHex("0D0A1A80")},
      {"half a step at the end", QByteArray::fromHex("010A0214FF")},
      {"largest image", QByteArray(kMaxImageBytes, '\0')},
      {"one byte too many", Pattern(kReadLimit)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = Path("image.pxo");
    const QString image = QString::fromLatin1(c.bytes);
    SaveProgramFile(path, image);
    EXPECT_EQ(ReadAll(path), c.bytes);

    const LoadedProgram loaded = LoadProgramFile(path);
    // An over-long file brings no more than the largest image.
    EXPECT_EQ(loaded.data, image.left(kMaxImageBytes));
    EXPECT_EQ(loaded.length, c.bytes.size());
  }
}

TEST_F(ProgramFileTest, SaveKeepsTheLowEightBitsOfWideCharacters) {
  const QString path = Path("wide.pxo");
  SaveProgramFile(path, QString::fromStdU16String({0x141, 0xFF00, 0x7F}));
  EXPECT_EQ(ReadAll(path), QByteArray::fromHex("41007F"));
}

TEST_F(ProgramFileTest, SaveReplacesALongerFile) {
  const QString path = Path("old.pxo");
  WriteAll(path, Pattern(300));
  SaveProgramFile(path, QString::fromLatin1(QByteArray::fromHex("0102030405")));
  EXPECT_EQ(ReadAll(path), QByteArray::fromHex("0102030405"));

  SaveProgramFile(path, QString());
  EXPECT_EQ(QFileInfo(path).size(), 0);
}

TEST_F(ProgramFileTest, LongFileReportsItsSizeButIsReadOnlyToTheLimit) {
  const QString path = Path("long.pxo");
  const QByteArray bytes = Pattern(70000);
  WriteAll(path, bytes);

  const LoadedProgram loaded = LoadProgramFile(path);
  EXPECT_EQ(loaded.length, 70000);
  EXPECT_EQ(loaded.data, QString::fromLatin1(bytes.left(kMaxImageBytes)));
}

TEST_F(ProgramFileTest, LoadFromAnEndlessDeviceStopsAtTheLimit) {
  const LoadedProgram loaded = LoadProgramFile("/dev/zero");
  EXPECT_EQ(loaded.data, QString(kMaxImageBytes, QChar(0)));
  EXPECT_EQ(loaded.length, kReadLimit);
}

TEST_F(ProgramFileTest, LoadFromAFifoConsumesNoMoreThanTheLimit) {
  const QString path = Path("pipe.pxo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  // Holding a write end open means a reader that wanted the end of the data would block, and
  // the bytes left in the pipe show exactly how many were taken.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const QByteArray sent = Pattern(1000);
  ASSERT_EQ(::write(fd, sent.constData(), sent.size()), sent.size());

  const LoadedProgram loaded = LoadProgramFile(path);
  EXPECT_EQ(loaded.data, QString::fromLatin1(sent.left(kMaxImageBytes)));
  EXPECT_EQ(loaded.length, kReadLimit);

  QByteArray rest(sent.size(), '\0');
  const ssize_t left = ::read(fd, rest.data(), rest.size());
  ::close(fd);
  EXPECT_EQ(left, sent.size() - kReadLimit);
}

TEST_F(ProgramFileTest, NameLengthLimit) {
  // Pads the temporary folder's path with a long file name up to the given total length.
  const auto nameOfLength = [this](int total) {
    const QString prefix = Path("");
    return prefix + QString(total - prefix.size() - 4, QChar('n')) + ".pxo";
  };

  const QString longest = nameOfLength(kMaxFileNameLength);
  SaveProgramFile(longest, "ab");
  EXPECT_EQ(LoadProgramFile(longest).data, "ab");

  const QString tooLong = nameOfLength(kMaxFileNameLength + 1);
  const std::function<void()> operations[] = {
      [&] { SaveProgramFile(tooLong, "ab"); },
      [&] { LoadProgramFile(tooLong); },
  };
  for (const auto& operation : operations) {
    try {
      operation();
      ADD_FAILURE() << "no error for a name of " << tooLong.size() << " characters";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), ENAMETOOLONG);
      EXPECT_EQ(QString::fromUtf8(e.what()),
                QString::fromUtf8("Ungültiger Dateiname - ") + tooLong);
    }
    EXPECT_FALSE(QFileInfo::exists(tooLong));
  }
}

TEST_F(ProgramFileTest, FailuresRaiseTheirErrors) {
  const QString notFound = "Die angegebene Datei wurde nicht gefunden";
  const QString denied = "Dateizugriff verweigert";
  const QString invalidName = QString::fromUtf8("Ungültiger Dateiname - ");
  const QString regularFile = Path("plain.pxo");
  WriteAll(regularFile, "x");
  const QString missingFolder = Path("missing/x.pxo");
  const QString throughFile = regularFile + "/x.pxo";
  const QString folder = Path("");

  struct Case {
    const char* what;
    bool save;
    QString name;
    int code;
    QString text;
  };
  const Case cases[] = {
      {"load of a missing file", false, Path("absent.pxo"), ENOENT, notFound},
      {"load from a missing folder", false, missingFolder, ENOTDIR, invalidName + missingFolder},
      {"save into a missing folder", true, missingFolder, ENOTDIR, invalidName + missingFolder},
      {"save through a regular file", true, throughFile, ENOTDIR, invalidName + throughFile},
      {"load through a regular file", false, throughFile, ENOTDIR, invalidName + throughFile},
      {"load of a folder", false, folder, EISDIR, denied},
      {"save onto a folder", true, folder, EISDIR, denied},
      {"write to a full device", true, "/dev/full", ENOSPC, "E/A-Fehler 28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      if (c.save) {
        SaveProgramFile(c.name, "data");
      } else {
        LoadProgramFile(c.name);
      }
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(QString::fromUtf8(e.what()), c.text);
    }
  }
  EXPECT_EQ(ReadAll(regularFile), "x");
  EXPECT_FALSE(QFileInfo::exists(Path("missing")));
}

TEST(InOutErrorTextTest, MapsErrnoValuesToMessages) {
  const QString name = QString::fromUtf8("C:/Prüfung/a.pxo");
  const QString invalidName = QString::fromUtf8("Ungültiger Dateiname - ") + name;
  const QString tooMany = QString::fromUtf8("Zu viele geöffnete Dateien");
  const QString denied = "Dateizugriff verweigert";
  const std::pair<int, QString> cases[] = {
      {ENOENT, "Die angegebene Datei wurde nicht gefunden"},
      {ENOTDIR, invalidName},
      {ENAMETOOLONG, invalidName},
      {EINVAL, invalidName},
      {ELOOP, invalidName},
      {EMFILE, tooMany},
      {ENFILE, tooMany},
      {EACCES, denied},
      {EPERM, denied},
      {EROFS, denied},
      {EISDIR, denied},
      {EIO, "E/A-Fehler 5"},
      {ENOSPC, "E/A-Fehler 28"},
      {0, "E/A-Fehler 0"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(InOutErrorText(code, name), text) << "errno " << code;
    const EInOutError error(code, name);
    EXPECT_EQ(error.ErrorCode(), code);
    EXPECT_EQ(QString::fromUtf8(error.what()), text) << "errno " << code;
  }
}

}  // namespace
}  // namespace program
