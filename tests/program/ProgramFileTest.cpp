/*
 * Runs LoadProgramFile and SaveProgramFile against real files in a temporary folder per test,
 * checking that each byte maps to one character and back, how the size limit and name limit apply,
 * and what errno and German message each failure raises through EInOutError. Saves are also
 * checked to replace a file through its link, keep its mode bits, and leave the old bytes and no
 * stray file behind on a full disk. FIFOs, sockets and devices are built with POSIX calls to show
 * they are refused before any byte moves. The last test checks InOutErrorText and the EInOutError
 * constructor against the same errno table.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "program/ProgramFile.h"
#include "program/ProgramImage.h"
#include "support/core/FileBytes.h"
#include "support/core/FullDisk.h"
#include "support/core/Printers.h"

using testsupport::ReadBytes;
using testsupport::WriteBytes;

namespace program {
namespace {

// One past the largest image, and the most a load reads: an over-long file still reads one byte
// past the limit, so it shows up as over-long without being read whole.
constexpr qsizetype kReadLimit = kMaxImageBytes + 1;

QByteArray Pattern(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) {
    // Since 7 is odd, i * 7 + 3 modulo 256 runs through all 256 values before repeating (03 0A 11
    // 18 ...), so a shorter pattern never matches the start of a longer one by chance.
    bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  }
  return bytes;
}

class ProgramFileTest : public ::testing::Test {
 protected:
  // Without the folder every path would be wrong, so the test stops before its body runs.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
};

struct ImageCase {
  const char* what;
  QByteArray bytes;
};

// Every byte value (in two halves so each loads whole) and the sizes that matter.
std::vector<ImageCase> ImageCases() {
  QByteArray lowHalf;
  QByteArray highHalf;
  for (int v = 0; v <= 0x7F; ++v) {
    lowHalf.append(static_cast<char>(v));
    highHalf.append(static_cast<char>(v + 0x80));
  }
  return {
      {"empty", {}},
      {"byte values 00 to 7F", lowHalf},
      {"byte values 80 to FF", highHalf},
      {"line ends, end of file, high bit", QByteArray::fromHex("0D0A1A80")},
      {"half a step at the end", QByteArray::fromHex("010A0214FF")},
      {"largest image", QByteArray(kMaxImageBytes, '\0')},
      {"one byte too many", Pattern(kReadLimit)},
  };
}

TEST_F(ProgramFileTest, SaveWritesOneBytePerCharacter) {
  for (const ImageCase& c : ImageCases()) {
    SCOPED_TRACE(c.what);
    const QString path = Path("image.pxo");
    // fromLatin1 gives each byte the character of the same code, so the file must come back byte
    // for byte.
    SaveProgramFile(path, QString::fromLatin1(c.bytes));
    EXPECT_EQ(ReadBytes(path), c.bytes);
  }
}

TEST_F(ProgramFileTest, LoadReadsOneCharacterPerByte) {
  for (const ImageCase& c : ImageCases()) {
    SCOPED_TRACE(c.what);
    const QString path = Path("image.pxo");
    WriteBytes(path, c.bytes);
    const LoadedProgram loaded = LoadProgramFile(path);
    EXPECT_EQ(loaded.data, QString::fromLatin1(c.bytes));
    EXPECT_EQ(loaded.length, c.bytes.size());
  }
}

TEST_F(ProgramFileTest, SaveKeepsTheLowEightBitsOfWideCharacters) {
  const QString path = Path("wide.pxo");
  // Only the low byte of each UTF-16 unit is written: 0x141 gives 41, 0xFF00 gives 00, 0x7F stays
  // 7F.
  SaveProgramFile(path, QString::fromStdU16String({0x141, 0xFF00, 0x7F}));
  EXPECT_EQ(ReadBytes(path), QByteArray::fromHex("41007F"));
}

TEST_F(ProgramFileTest, SaveReplacesALongerFile) {
  const QString path = Path("old.pxo");
  WriteBytes(path, Pattern(300));
  // Five bytes over 300 must leave five, so the old file is cut short and not only written over at
  // its start.
  SaveProgramFile(path, QString::fromLatin1(QByteArray::fromHex("0102030405")));
  EXPECT_EQ(ReadBytes(path), QByteArray::fromHex("0102030405"));

  // An empty image leaves an empty file, not a missing one.
  SaveProgramFile(path, QString());
  EXPECT_EQ(QFileInfo(path).size(), 0);
}

TEST_F(ProgramFileTest, SaveOnAFullDiskLeavesTheOldFileAsItWas) {
  testsupport::FullDisk disk;
  SKIP_UNLESS_FULL_DISK_READY(disk);
  const QString path = disk.Path("old.pxo");
  WriteBytes(path, Pattern(100));
  // The link is made before the disk fills, since nothing can be created afterwards.
  ASSERT_TRUE(QFile::link(path, disk.Path("link.pxo")));
  disk.Fill();

  for (const QString& name : {path, disk.Path("link.pxo")}) {
    SCOPED_TRACE(name.toStdString());
    const auto error = testsupport::Caught<EInOutError>(
        [&] { SaveProgramFile(name, QString::fromLatin1(Pattern(kMaxImageBytes))); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode(), ENOSPC);
    EXPECT_EQ(QString::fromUtf8(error->what()), "E/A-Fehler 28");
    EXPECT_EQ(ReadBytes(path), Pattern(100));
    // Only the filler and the two starting entries remain, so a failed save leaves no partial file
    // beside the old one.
    EXPECT_EQ(testsupport::FolderNames(disk.Path("")),
              QStringList({".filler", "link.pxo", "old.pxo"}));
  }
}

TEST_F(ProgramFileTest, SaveKeepsTheOldFilesPermissionsAndLink) {
  const QString path = Path("old.pxo");
  WriteBytes(path, Pattern(100));
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  ASSERT_TRUE(QFile::link(path, Path("link.pxo")));

  // Saved through the link: the target takes the new bytes, keeps mode 0640, and the link stays a
  // link.
  SaveProgramFile(Path("link.pxo"), QString::fromLatin1(Pattern(4)));
  EXPECT_EQ(ReadBytes(path), Pattern(4));
  EXPECT_TRUE(QFileInfo(Path("link.pxo")).isSymLink());
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(testsupport::FolderNames(Path("")), QStringList({"link.pxo", "old.pxo"}));
}

TEST_F(ProgramFileTest, LongFileReportsItsSizeButIsReadOnlyToTheLimit) {
  const QString path = Path("long.pxo");
  const QByteArray bytes = Pattern(70000);
  WriteBytes(path, bytes);

  const LoadedProgram loaded = LoadProgramFile(path);
  // The length is the file's full size while the data stops at kReadLimit.
  EXPECT_EQ(loaded.length, 70000);
  EXPECT_EQ(loaded.data, QString::fromLatin1(bytes.left(kReadLimit)));
}

// A FIFO's write end held open, so the test sees exactly what a reader took or a writer put.
class FifoHolder {
 public:
  explicit FifoHolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    EXPECT_EQ(::mkfifo(native.constData(), 0600), 0) << std::strerror(errno);
    // O_RDWR opens a FIFO without waiting for a reader and keeps a writer on it for as long as the
    // holder lives; O_NONBLOCK lets Waiting return once the FIFO is empty.
    fd_ = ::open(native.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << std::strerror(errno);
  }
  ~FifoHolder() { ::close(fd_); }
  void Put(const QByteArray& bytes) {
    ASSERT_EQ(::write(fd_, bytes.constData(), bytes.size()), bytes.size());
  }
  // Everything waiting in the FIFO; never blocks.
  QByteArray Waiting() {
    QByteArray all;
    char chunk[4096];
    ssize_t n;
    // With O_NONBLOCK an empty FIFO makes read return -1 at once, which ends the loop.
    while ((n = ::read(fd_, chunk, sizeof chunk)) > 0) {
      all.append(chunk, n);
    }
    return all;
  }

 private:
  int fd_ = -1;
};

// A listening socket file, closed with the test.
class SocketFile {
 public:
  explicit SocketFile(const QString& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // The zeroed address supplies the final NUL only if the path leaves room for it.
    EXPECT_LT(native.size(), static_cast<qsizetype>(sizeof address.sun_path));
    std::memcpy(address.sun_path, native.constData(), native.size());
    // bind creates the socket file at the path.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
  }
  ~SocketFile() { ::close(fd_); }

 private:
  int fd_ = -1;
};

const QString kDenied = "Dateizugriff verweigert";

// Opening a FIFO without a writer used to block for good, and /dev/zero never ends; anything
// that is not a regular file is refused before a byte is read.
TEST_F(ProgramFileTest, LoadRefusesWhatIsNotARegularFile) {
  FifoHolder heldFifo(Path("held.pxo"));
  heldFifo.Put(Pattern(1000));
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("lonely.pxo")).constData(), 0600), 0);
  // A link to a FIFO must be refused as well, so the check has to look at what the link points to.
  ASSERT_TRUE(QFile::link(Path("lonely.pxo"), Path("link-to-fifo.pxo")));
  SocketFile socket(Path("socket.pxo"));

  const QString names[] = {"/dev/zero", Path("held.pxo"), Path("lonely.pxo"),
                           Path("link-to-fifo.pxo"), Path("socket.pxo")};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const auto error = testsupport::Caught<EInOutError>([&] { LoadProgramFile(name); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode(), EACCES);
    EXPECT_EQ(QString::fromUtf8(error->what()), kDenied);
  }
  // All 1000 bytes still waiting show that no load read from the FIFO.
  EXPECT_EQ(heldFifo.Waiting(), Pattern(1000));
}

TEST_F(ProgramFileTest, SaveRefusesWhatIsNotARegularFile) {
  FifoHolder heldFifo(Path("held.pxo"));
  ASSERT_TRUE(QFile::link(Path("held.pxo"), Path("link-to-fifo.pxo")));
  SocketFile socket(Path("socket.pxo"));

  const QString names[] = {"/dev/null", "/dev/full", Path("held.pxo"), Path("link-to-fifo.pxo"),
                           Path("socket.pxo")};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const auto error = testsupport::Caught<EInOutError>([&] { SaveProgramFile(name, "data"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode(), EACCES);
    EXPECT_EQ(QString::fromUtf8(error->what()), kDenied);
  }
  // Nothing was written into the FIFO, and lstat shows it was not replaced by a regular file.
  EXPECT_EQ(heldFifo.Waiting(), QByteArray());
  struct stat info {};
  ASSERT_EQ(::lstat(QFile::encodeName(Path("held.pxo")).constData(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(ProgramFileTest, SaveWritesThroughALinkToARegularFile) {
  WriteBytes(Path("real.pxo"), Pattern(300));
  ASSERT_TRUE(QFile::link(Path("real.pxo"), Path("link.pxo")));
  SaveProgramFile(Path("link.pxo"), QString::fromLatin1(Pattern(6)));
  EXPECT_TRUE(QFileInfo(Path("link.pxo")).isSymLink());
  EXPECT_EQ(ReadBytes(Path("real.pxo")), Pattern(6));
}

TEST_F(ProgramFileTest, LoadReadsThroughALinkToARegularFile) {
  WriteBytes(Path("real.pxo"), Pattern(6));
  ASSERT_TRUE(QFile::link(Path("real.pxo"), Path("link.pxo")));
  EXPECT_EQ(LoadProgramFile(Path("link.pxo")).data, QString::fromLatin1(Pattern(6)));
}

// sysfs attributes report a size of a whole page and hold a few bytes.
TEST_F(ProgramFileTest, LengthOfAnAcceptedImageIsTheBytesRead) {
  QString attribute;
  for (const char* candidate :
       {"/sys/kernel/profiling", "/sys/devices/system/cpu/online", "/sys/kernel/uevent_seqnum"}) {
    if (QFileInfo(candidate).isReadable()) {
      attribute = candidate;
      break;
    }
  }
  if (attribute.isEmpty()) {
    GTEST_SKIP() << "no readable sysfs attribute here";
  }
  const QByteArray content = ReadBytes(attribute);
  // The reported size is above the limit while the content is within it, so the length must come
  // from the bytes actually read.
  ASSERT_GT(QFileInfo(attribute).size(), kMaxImageBytes);
  ASSERT_LE(content.size(), kMaxImageBytes);

  const LoadedProgram loaded = LoadProgramFile(attribute);
  EXPECT_EQ(loaded.data, QString::fromLatin1(content));
  EXPECT_EQ(loaded.length, content.size());
}

TEST_F(ProgramFileTest, NameLengthLimit) {
  // Pads the temporary folder's path with a long file name up to the given total length.
  const auto nameOfLength = [this](int total) {
    const QString prefix = Path("");
    // The 4 reserves room for ".pxo", so the whole path has exactly the given length.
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
    const auto error = testsupport::Caught<EInOutError>(operation);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode(), ENAMETOOLONG);
    EXPECT_EQ(QString::fromUtf8(error->what()),
              QString::fromUtf8("Ungültiger Dateiname - ") + tooLong);
    // A refused name leaves no file behind for either operation.
    EXPECT_FALSE(QFileInfo::exists(tooLong));
  }
}

TEST_F(ProgramFileTest, FailuresRaiseTheirErrors) {
  const QString notFound = "Die angegebene Datei wurde nicht gefunden";
  const QString denied = "Dateizugriff verweigert";
  const QString invalidName = QString::fromUtf8("Ungültiger Dateiname - ");
  const QString regularFile = Path("plain.pxo");
  WriteBytes(regularFile, "x");
  const QString missingFolder = Path("missing/x.pxo");
  const QString throughFile = regularFile + "/x.pxo";
  const QString folder = Path("");

  struct Case {
    const char* what;
    bool save;
    QString name;
    int code;
    QString text;
    // It can differ from code: a missing folder is reported as ENOTDIR although the system said
    // ENOENT.
    int systemCode;  // what the system said
  };
  const Case cases[] = {
      {"load of a missing file", false, Path("absent.pxo"), ENOENT, notFound, ENOENT},
      {"load from a missing folder", false, missingFolder, ENOTDIR, invalidName + missingFolder,
       ENOENT},
      {"save into a missing folder", true, missingFolder, ENOTDIR, invalidName + missingFolder,
       ENOENT},
      {"save through a regular file", true, throughFile, ENOTDIR, invalidName + throughFile,
       ENOTDIR},
      {"load through a regular file", false, throughFile, ENOTDIR, invalidName + throughFile,
       ENOTDIR},
      {"load of a folder", false, folder, EISDIR, denied, EISDIR},
      {"save onto a folder", true, folder, EISDIR, denied, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = testsupport::Caught<EInOutError>([&] {
      if (c.save) {
        SaveProgramFile(c.name, "data");
      } else {
        LoadProgramFile(c.name);
      }
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode(), c.code);
    EXPECT_EQ(QString::fromUtf8(error->what()), c.text);
    EXPECT_EQ(error->SystemCode(), c.systemCode);
    EXPECT_EQ(error->FileName(), c.name);
  }
  // The save through the regular file left it untouched, and no save created the missing folder.
  EXPECT_EQ(ReadBytes(regularFile), "x");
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
      {EIO, "E/A-Fehler " + QString::number(EIO)},
      {ENOSPC, "E/A-Fehler " + QString::number(ENOSPC)},
      {0, "E/A-Fehler 0"},
  };
  for (const auto& [code, text] : cases) {
    // strerrorname_np is a glibc call that names the errno value in the trace.
    SCOPED_TRACE(code == 0 ? "no error" : strerrorname_np(code));
    EXPECT_EQ(InOutErrorText(code, name), text);
    // The constructor must give the same text as InOutErrorText for the same code.
    const EInOutError error(code, name);
    EXPECT_EQ(error.ErrorCode(), code);
    EXPECT_EQ(QString::fromUtf8(error.what()), text);
  }
}

}  // namespace
}  // namespace program
