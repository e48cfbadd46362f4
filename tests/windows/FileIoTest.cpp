// fileio on Windows: the kinds of real failures of real files, the device names refused in
// every folder, replacements that leave the old or the new file and nothing else, and the
// standard streams on pipes with and without a stop.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h makes ReplaceFile a name for ReplaceFileW; here it is fileio's own.
#undef ReplaceFile

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "fileio/FileIo.h"

using fileio::ErrorKind;

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// Win32 calls such as GetFileAttributesW take backslash paths, while QTemporaryDir::filePath
// builds its paths with forward slashes.
std::wstring Native(const QString& path) {
  return QDir::toNativeSeparators(path).toStdWString();
}

// Sets or clears only the read-only bit on the attributes the file already has. A hidden file made
// read-only, for example, stays hidden.
void SetReadOnly(const QString& path, bool readOnly) {
  const DWORD attributes = ::GetFileAttributesW(Native(path).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(
      ::SetFileAttributesW(Native(path).c_str(), readOnly ? attributes | FILE_ATTRIBUTE_READONLY
                                                          : attributes & ~FILE_ATTRIBUTE_READONLY));
}

// Each test gets a fresh temporary folder, and the QTemporaryDir removes it with all it holds when
// the fixture ends.
class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  // Everything in the test folder, hidden files included: a temporary file left behind shows.
  QStringList Entries() const {
    return QDir(dir_.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  QTemporaryDir dir_;
};

// CodeOf and KindOf must be inverses for every kind: None is code 0 both ways, and each other
// kind's code maps back to that kind.
TEST_F(FileIoTest, EveryKindHasACodeThatGivesItBackAndTheSystemsWordsForIt) {
  const ErrorKind kinds[] = {
      ErrorKind::NotFound,     ErrorKind::NotAFolder,  ErrorKind::NameTooLong,
      ErrorKind::InvalidName,  ErrorKind::TooManyOpen, ErrorKind::AccessDenied,
      ErrorKind::NotPermitted, ErrorKind::IsAFolder,   ErrorKind::TooBig,
      ErrorKind::NoReader,     ErrorKind::ReaderGone,  ErrorKind::Other,
  };
  EXPECT_EQ(fileio::CodeOf(ErrorKind::None), 0);
  EXPECT_EQ(fileio::KindOf(0), ErrorKind::None);
  for (const ErrorKind kind : kinds) {
    const int code = fileio::CodeOf(kind);
    SCOPED_TRACE(code);
    EXPECT_EQ(fileio::KindOf(code), kind);
    const QString text = fileio::ErrorText(code);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(text, text.trimmed()) << "the system's line break is gone";
  }
  // The codes Windows gives for the same failures have the same kinds.
  const struct {
    DWORD code;
    ErrorKind kind;
  } system[] = {
      {ERROR_SHARING_VIOLATION, ErrorKind::AccessDenied},
      {ERROR_INVALID_NAME, ErrorKind::InvalidName},
      {ERROR_WRITE_PROTECT, ErrorKind::NotPermitted},
      {ERROR_DISK_FULL, ErrorKind::Other},
      {ERROR_HANDLE_DISK_FULL, ErrorKind::Other},
      {ERROR_BROKEN_PIPE, ErrorKind::ReaderGone},
      {ERROR_NO_DATA, ErrorKind::ReaderGone},
  };
  for (const auto& c : system) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(fileio::KindOf(static_cast<int>(c.code)), c.kind);
  }
  // ErrorText is fed raw Windows codes too. Two different failures must not get the same words.
  EXPECT_NE(fileio::ErrorText(ERROR_FILE_NOT_FOUND), fileio::ErrorText(ERROR_ACCESS_DENIED));
}

TEST_F(FileIoTest, RealFailuresHaveTheirKinds) {
  WriteBytes(Path("plain"), "x");
  struct Case {
    const char* what;
    QString path;
    ErrorKind kind;        // what the open gives
    ErrorKind reportedAs;  // the kind of fileio::ReportedCode
  };
  // Each path is opened for reading. The kind of the raw error is checked, and so is the kind of
  // ReportedCode, which gets the path and could report a different kind for it. In these cases
  // both kinds agree.
  const Case cases[] = {
      {"a missing file", Path("absent"), ErrorKind::NotFound, ErrorKind::NotFound},
      // Windows names a missing folder on the way itself; the report keeps it so.
      {"a missing folder on the way", Path("no/x"), ErrorKind::NotAFolder, ErrorKind::NotAFolder},
      {"a missing folder, backslashes", QDir::toNativeSeparators(Path("no/x")),
       ErrorKind::NotAFolder, ErrorKind::NotAFolder},
      {"a file on the way", Path("plain/x"), ErrorKind::NotAFolder, ErrorKind::NotAFolder},
      {"a name too long", Path(QString(300, 'n')), ErrorKind::NameTooLong, ErrorKind::NameTooLong},
      {"a name Windows cannot take", Path("a<b"), ErrorKind::InvalidName, ErrorKind::InvalidName},
      {"a folder opened as a file", dir_.path(), ErrorKind::IsAFolder, ErrorKind::IsAFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fileio::Opened read = fileio::OpenRegular(c.path);
    EXPECT_FALSE(read.file.IsOpen());
    EXPECT_EQ(fileio::KindOf(read.error), c.kind) << read.error;
    EXPECT_EQ(fileio::KindOf(fileio::ReportedCode(read.error, c.path)), c.reportedAs);
  }
  // Writing finds the same, and a folder is no file to write either.
  EXPECT_EQ(fileio::KindOf(fileio::OpenForWriting(Path("no/x")).error), ErrorKind::NotAFolder);
  EXPECT_EQ(fileio::KindOf(fileio::OpenForWriting(dir_.path()).error), ErrorKind::IsAFolder);
  EXPECT_EQ(fileio::KindOf(fileio::ReplaceFile(dir_.path(), "x")), ErrorKind::IsAFolder);
  EXPECT_EQ(fileio::KindOf(fileio::ReplaceFile(Path("no/x"), "x")), ErrorKind::NotAFolder);
  // The failed writes and replacements under "no" must not have made the missing folder.
  EXPECT_FALSE(QFileInfo::exists(Path("no")));
  // A single name part of 300 characters is longer than the 255 that a Windows file name may have.
  EXPECT_EQ(fileio::KindOf(fileio::OpenForWriting(Path(QString(300, 'n'))).error),
            ErrorKind::NameTooLong);
  EXPECT_EQ(fileio::KindOf(fileio::ReplaceFile(Path(QString(300, 'n')), "x")),
            ErrorKind::NameTooLong);
}

// Windows gives these names its devices in every folder, with any extension and in any case:
// opening one would act on the device (a COM port's lines, the console's keyboard).
TEST_F(FileIoTest, DeviceNamesAreRefusedForReadingWritingAndReplacing) {
  // The device-namespace forms "\\.\COM1" and "//./nul" are whole paths, so they are not joined to
  // the test folder. "NUL " with its trailing space still names the device.
  const struct {
    const char* name;
    bool inAFolder;  // the name in the test folder names the device too
  } names[] = {
      {"CON", true},      {"nul", true},          {"nul.txt", true},  {"COM1", true},
      {"lpt9.pxo", true}, {"\\\\.\\COM1", false}, {"//./nul", false}, {"aux.tar.gz", true},
      {"Prn", true},      {"com9", true},         {"conin$", true},   {"NUL ", true},
  };
  for (const auto& n : names) {
    // Each name is tried as given, relative to the current folder, and, where inAFolder holds,
    // inside the test folder as well.
    QStringList paths = {QString::fromLatin1(n.name)};
    if (n.inAFolder)
      paths << Path(QString::fromLatin1(n.name));
    for (const QString& path : paths) {
      SCOPED_TRACE(path.toStdString());
      const fileio::Opened read = fileio::OpenRegular(path);
      EXPECT_FALSE(read.file.IsOpen());
      EXPECT_EQ(fileio::KindOf(read.error), ErrorKind::AccessDenied);
      const fileio::Opened written = fileio::OpenForWriting(path);
      EXPECT_FALSE(written.file.IsOpen());
      EXPECT_EQ(fileio::KindOf(written.error), ErrorKind::AccessDenied);
      // All three ways of opening refuse a device name with the same kind, AccessDenied, and none
      // of them touches the device.
      EXPECT_EQ(fileio::KindOf(fileio::ReplaceFile(path, "x")), ErrorKind::AccessDenied);
    }
  }
  EXPECT_EQ(Entries(), QStringList()) << "nothing was made in the folder";
  // Names that only begin like a device's are files.
  for (const char* name : {"console", "com10", "nullity.txt", "lpt", "com0"}) {
    SCOPED_TRACE(name);
    // ReplaceFile returns 0 on success, and each of these names becomes a real file that can then
    // be opened.
    EXPECT_EQ(fileio::ReplaceFile(Path(name), "x"), 0);
    EXPECT_EQ(fileio::OpenRegular(Path(name)).error, 0);
  }
}

TEST_F(FileIoTest, TypesOfFilesFoldersAndDevices) {
  WriteBytes(Path("plain"), "x");
  EXPECT_EQ(fileio::TypeOf(Path("plain")), fileio::FileType::Regular);
  EXPECT_EQ(fileio::TypeOf(dir_.path()), fileio::FileType::Folder);
  EXPECT_EQ(fileio::TypeOf(Path("absent")), fileio::FileType::None);
  EXPECT_EQ(fileio::TypeOf("NUL"), fileio::FileType::CharacterDevice);
  EXPECT_EQ(fileio::TypeOf(Path("nul.txt")), fileio::FileType::CharacterDevice);
  // One device under all its names.
  const std::optional<quint64> nul = fileio::CharacterDeviceNumber("NUL");
  // The comparisons below need a number, so a device with no number ends the test here.
  ASSERT_TRUE(nul);
  EXPECT_EQ(fileio::CharacterDeviceNumber("\\\\.\\nul"), nul);
  EXPECT_EQ(fileio::CharacterDeviceNumber(Path("Nul.pxo")), nul);
  // Only character devices have a number; a regular file gives none.
  EXPECT_FALSE(fileio::CharacterDeviceNumber(Path("plain")));
  EXPECT_TRUE(fileio::IsSameFile("nul", "\\\\.\\NUL"));

  // The same file is found whatever the letter case or separators of the path.
  EXPECT_TRUE(fileio::IsSameFile(Path("plain"), QDir::toNativeSeparators(Path("PLAIN"))));
  // "sub" does not exist. The ".." is taken away before the file is looked up, so the path still
  // leads to "plain".
  EXPECT_TRUE(fileio::IsSameFile(Path("plain"), Path("sub/../plain")));
  WriteBytes(Path("other"), "x");
  EXPECT_FALSE(fileio::IsSameFile(Path("plain"), Path("other")));
  // A missing file is the same as nothing, not even another missing path.
  EXPECT_FALSE(fileio::IsSameFile(Path("plain"), Path("absent")));

  EXPECT_TRUE(fileio::EntryExists(Path("plain")));
  EXPECT_TRUE(fileio::EntryExists(dir_.path()));
  EXPECT_FALSE(fileio::EntryExists(Path("absent")));
  EXPECT_TRUE(fileio::MayReadAndWrite(Path("plain")));
  EXPECT_FALSE(fileio::MayReadAndWrite(Path("absent")));
}

TEST_F(FileIoTest, OpenedFilesReadTheirBytesAndTellWhetherMoreFollowed) {
  QByteArray bytes;
  for (int i = 0; i < 256; ++i)
    bytes.append(static_cast<char>(i));
  WriteBytes(Path("all.pxo"), bytes);
  const struct {
    qsizetype limit;
    qsizetype got;
    bool more;
  } cases[] = {{1000, 256, false}, {256, 256, false}, {255, 255, true}, {0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // The file is opened again for each case because a read moves the file's position.
    fileio::Opened opened = fileio::OpenRegular(Path("all.pxo"));
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(opened.size, 256);
    const fileio::ReadResult read = opened.file.ReadAtMost(c.limit);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.bytes, bytes.left(c.got));
    EXPECT_EQ(read.more, c.more);
    EXPECT_EQ(opened.file.Close(), 0);
  }

  fileio::Opened written = fileio::OpenForWriting(Path("all.pxo"));
  ASSERT_EQ(written.error, 0);
  // Carriage return, line feed and Ctrl+Z are bytes that a text-mode write or read would change.
  // They must come back exactly as written.
  EXPECT_EQ(written.file.WriteAll("\r\n\x1a"), 0);
  EXPECT_EQ(written.file.Close(), 0);
  EXPECT_EQ(ReadBytes(Path("all.pxo")), QByteArray("\r\n\x1a"));
}

TEST_F(FileIoTest, ReplacingLeavesTheNewFileWholeAndNoTemporaryFile) {
  QByteArray large(1 << 20, '\0');
  // The values step by 7, taken modulo 256. Since 7 shares no factor with 256, all 256 byte values
  // appear; for example, i = 37 gives 259, which is stored as 3.
  for (qsizetype i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>(i * 7);
  // The explicit length 5 keeps the embedded NUL byte and the 0xff after it, where a C string
  // would stop at the NUL.
  const QByteArray contents[] = {"first", QByteArray(), QByteArray("\r\n\x1a\0\xff", 5), large};
  for (const QByteArray& content : contents) {
    SCOPED_TRACE(content.size());
    ASSERT_EQ(fileio::ReplaceFile(Path("prog.pxo"), content), 0);
    EXPECT_EQ(ReadBytes(Path("prog.pxo")), content);
    // Only the target name is left after each replacement, so any temporary file used on the way
    // has been removed or renamed into place.
    EXPECT_EQ(Entries(), QStringList{"prog.pxo"});
  }
}

// A reader never sees a part of a file: each read finds one of the two contents whole.
TEST_F(FileIoTest, ReadersSeeTheOldOrTheNewFileNeverAPart) {
  // The two contents differ in size as well as in bytes, so a short read of either one also counts
  // as a part.
  const QByteArray a(64 * 1024, 'a');
  const QByteArray b(96 * 1024, 'b');
  ASSERT_EQ(fileio::ReplaceFile(Path("prog.pxo"), a), 0);
  std::atomic<bool> done{false};
  int reads = 0;
  int parts = 0;
  // The reader thread opens and reads the file in a loop, at the same time as the replacements,
  // until done is set after the last one.
  std::thread reader([&] {
    while (!done) {
      fileio::Opened opened = fileio::OpenRegular(Path("prog.pxo"));
      // The name may be between the old file and the new for an instant: that is no part.
      if (!opened.file.IsOpen())
        continue;
      // The limit is above both sizes, so a whole file comes back in one call.
      const QByteArray got = opened.file.ReadAtMost(1 << 20).bytes;
      ++reads;
      if (got != a && got != b)
        ++parts;
    }
  });
  // The sequence alternates: i = 0 writes b over the initial a, i = 1 writes a again, and so on
  // for 100 replacements.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(fileio::ReplaceFile(Path("prog.pxo"), i % 2 == 0 ? b : a), 0) << i;
  done = true;
  reader.join();
  EXPECT_EQ(parts, 0) << "of " << reads << " reads";
  // Without at least one read, zero parts would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(Entries(), QStringList{"prog.pxo"});
}

TEST_F(FileIoTest, AReadOnlyFileIsNotReplaced) {
  WriteBytes(Path("kept.pxo"), "old");
  SetReadOnly(Path("kept.pxo"), true);
  const int error = fileio::ReplaceFile(Path("kept.pxo"), "new");
  EXPECT_EQ(fileio::KindOf(error), ErrorKind::AccessDenied) << error;
  EXPECT_EQ(ReadBytes(Path("kept.pxo")), QByteArray("old"));
  // A refused replacement must leave the attribute as well as the content.
  EXPECT_NE(::GetFileAttributesW(Native(Path("kept.pxo")).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(Entries(), QStringList{"kept.pxo"});
  // The flag is cleared so that the folder's removal at the end can delete the file.
  SetReadOnly(Path("kept.pxo"), false);
}

TEST_F(FileIoTest, AReplacedFileKeepsItsAttributes) {
  WriteBytes(Path("hidden.pxo"), "old");
  // SetFileAttributesW sets the whole attribute set, so the file is now only hidden.
  ASSERT_TRUE(::SetFileAttributesW(Native(Path("hidden.pxo")).c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(fileio::ReplaceFile(Path("hidden.pxo"), "new"), 0);
  EXPECT_EQ(ReadBytes(Path("hidden.pxo")), QByteArray("new"));
  EXPECT_NE(::GetFileAttributesW(Native(Path("hidden.pxo")).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// A link stays a link: what it leads to gets the new content.
TEST_F(FileIoTest, ALinkStaysAndItsTargetIsReplaced) {
  WriteBytes(Path("target.pxo"), "old");
  // The flag allows a link to be made without elevation where the system permits it. Whether a
  // link was made is checked by the attributes below.
  const bool made =
      ::CreateSymbolicLinkW(Native(Path("link.pxo")).c_str(), Native(Path("target.pxo")).c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD attributes = ::GetFileAttributesW(Native(Path("link.pxo")).c_str());
  // Wine 8 says yes and makes nothing.
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no symbolic link could be made here";
  }
  ASSERT_EQ(fileio::ReplaceFile(Path("link.pxo"), "new"), 0);
  EXPECT_EQ(ReadBytes(Path("target.pxo")), QByteArray("new"));
  // The link itself is still a reparse point after the replacement, not a plain file put in its
  // place.
  EXPECT_NE(::GetFileAttributesW(Native(Path("link.pxo")).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
            0u);
  EXPECT_EQ(Entries(), (QStringList{"link.pxo", "target.pxo"}));
}

TEST_F(FileIoTest, AFileHeldOpenWithoutSharingIsNotReplaced) {
  WriteBytes(Path("held.pxo"), "old");
  // A share mode of 0 refuses every other open while this handle stays open.
  const HANDLE held = ::CreateFileW(Native(Path("held.pxo")).c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const int error = fileio::ReplaceFile(Path("held.pxo"), "new");
  EXPECT_EQ(fileio::KindOf(error), ErrorKind::AccessDenied) << error;
  const fileio::Opened read = fileio::OpenRegular(Path("held.pxo"));
  // A sharing violation has the kind AccessDenied, as the first test maps it.
  EXPECT_EQ(fileio::KindOf(read.error), ErrorKind::AccessDenied) << read.error;
  ::CloseHandle(held);
  EXPECT_EQ(ReadBytes(Path("held.pxo")), QByteArray("old"));
  EXPECT_EQ(Entries(), QStringList{"held.pxo"});
}

TEST_F(FileIoTest, WritableFoldersAreFoundByTrying) {
  EXPECT_TRUE(fileio::IsWritableFolder(dir_.path()));
  EXPECT_TRUE(fileio::IsWritableFolder(QDir::toNativeSeparators(dir_.path())));
  // IsWritableFolder finds its answer by making a file, and it must delete that file again
  // afterwards.
  EXPECT_EQ(Entries(), QStringList()) << "the trial file is gone";
  WriteBytes(Path("plain"), "x");
  EXPECT_FALSE(fileio::IsWritableFolder(Path("absent")));
  EXPECT_FALSE(fileio::IsWritableFolder(Path("plain")));

  // Windows ignores a folder's read-only attribute for the files in it, and Wine keeps it out
  // of the folder's Unix permissions: such a folder is still writable.
  ASSERT_TRUE(QDir().mkdir(Path("marked")));
  SetReadOnly(Path("marked"), true);
  EXPECT_TRUE(fileio::IsWritableFolder(Path("marked")));
  SetReadOnly(Path("marked"), false);

  // Under Wine, Linux's /sys refuses new files to everyone, root included.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr &&
      QFileInfo(QStringLiteral("Z:/sys")).isDir()) {
    EXPECT_FALSE(fileio::IsWritableFolder(QStringLiteral("Z:/sys")));
  }
}

TEST_F(FileIoTest, MakeFoldersMakesTheMissingOnesAndStopsAtAFile) {
  const QString nested = Path("Pexilo Commander/a/b");
  EXPECT_EQ(fileio::MakeFolders(nested), 0);
  EXPECT_TRUE(QFileInfo(nested).isDir());
  // Folders that are already there are no error. A trailing backslash is accepted too.
  EXPECT_EQ(fileio::MakeFolders(nested), 0) << "nothing to do";
  EXPECT_EQ(fileio::MakeFolders(QDir::toNativeSeparators(nested) + "\\"), 0);
  WriteBytes(Path("plain"), "x");
  // A file where a folder should be gives NotAFolder, both for the file's own path and for a path
  // under it.
  EXPECT_EQ(fileio::KindOf(fileio::MakeFolders(Path("plain"))), ErrorKind::NotAFolder);
  EXPECT_EQ(fileio::KindOf(fileio::MakeFolders(Path("plain/sub"))), ErrorKind::NotAFolder);
}

// The standard streams, put on pipes of the test's own for a while.
class StandardStreamTest : public ::testing::Test {
 protected:
  // The pipe gets the system's default buffer size. The handles in place now are saved so that
  // TearDown can put them back.
  void SetUp() override {
    ASSERT_TRUE(::CreatePipe(&read_, &write_, nullptr, 0));
    savedInput_ = ::GetStdHandle(STD_INPUT_HANDLE);
    savedOutput_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  }
  // The saved handles are restored before the pipe ends are closed, so the process never keeps a
  // standard handle that is already closed.
  void TearDown() override {
    ::SetStdHandle(STD_INPUT_HANDLE, savedInput_);
    ::SetStdHandle(STD_OUTPUT_HANDLE, savedOutput_);
    CloseRead();
    CloseWrite();
  }
  // std::exchange leaves the field null, so a handle closed by the test is not closed a second
  // time in TearDown.
  void CloseRead() {
    if (read_ != nullptr)
      ::CloseHandle(std::exchange(read_, nullptr));
  }
  void CloseWrite() {
    if (write_ != nullptr)
      ::CloseHandle(std::exchange(write_, nullptr));
  }
  // The bytes must go into the pipe in a single write.
  void Send(const QByteArray& bytes) {
    DWORD done = 0;
    ASSERT_TRUE(
        ::WriteFile(write_, bytes.constData(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    ASSERT_EQ(done, static_cast<DWORD>(bytes.size()));
  }

  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  HANDLE savedInput_ = nullptr;
  HANDLE savedOutput_ = nullptr;
};

TEST_F(StandardStreamTest, WritesToAPipeAreTheBytesAsTheyAre) {
  ::SetStdHandle(STD_OUTPUT_HANDLE, write_);
  EXPECT_FALSE(fileio::IsTerminal(fileio::StandardStream::Output));
  const QByteArray bytes =
      "0     01    0A\nGr\xc3\xb6\xc3\x9f"
      "e\r\n";
  // The UTF-8 bytes and the CRLF are written unchanged, with no conversion to a console code page
  // or of line endings.
  EXPECT_EQ(fileio::WriteStandard(fileio::StandardStream::Output, bytes), 0);
  char buffer[64];
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(read_, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(QByteArray(buffer, static_cast<qsizetype>(got)), bytes);

  // Once the read end is closed, writing to the pipe fails. That failure must come back with the
  // kind ReaderGone.
  CloseRead();
  const int error = fileio::WriteStandard(fileio::StandardStream::Output, "lost");
  EXPECT_EQ(fileio::KindOf(error), ErrorKind::ReaderGone) << error;
}

TEST_F(StandardStreamTest, InputFromAPipeEndsWithItsWriter) {
  ::SetStdHandle(STD_INPUT_HANDLE, read_);
  EXPECT_FALSE(fileio::IsTerminal(fileio::StandardStream::Input));
  Send("0 01 0A\r\n");
  CloseWrite();
  // The writer is closed, so the read ends at the pipe's end with 9 bytes, well below the limit of
  // 1000. Nothing more follows, so more is false.
  const fileio::ReadResult read = fileio::ReadStandardInput(1000);
  EXPECT_EQ(read.error, 0);
  EXPECT_EQ(read.bytes, QByteArray("0 01 0A\r\n"));
  EXPECT_FALSE(read.more);
  EXPECT_FALSE(read.stopped);
}

// A stop ends a wait for a pipe that sends nothing, and the read it cancelled takes nothing
// from the pipe: what comes later is there for the next read.
TEST_F(StandardStreamTest, AStopEndsTheWaitForAQuietPipe) {
  ::SetStdHandle(STD_INPUT_HANDLE, read_);
  // A manual-reset event, created unsignalled, that stays signalled once it is set.
  const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(stop, nullptr);
  // The pipe stays quiet, so the read below can end only when this thread sets the stop after 200
  // ms.
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::SetEvent(stop);
  });
  const fileio::ReadResult stopped =
      fileio::ReadStandardInput(1000, fileio::StopHandle(reinterpret_cast<qintptr>(stop)));
  stopper.join();
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.error, 0);

  // Still signalled: the next wait ends at once, the stop first.
  Send("late");
  EXPECT_TRUE(
      fileio::ReadStandardInput(1000, fileio::StopHandle(reinterpret_cast<qintptr>(stop))).stopped);
  ::CloseHandle(stop);

  // Closing the writer lets a read without a stop end at the pipe's end, after the bytes that the
  // cancelled read left in place.
  CloseWrite();
  const fileio::ReadResult later = fileio::ReadStandardInput(1000);
  EXPECT_EQ(later.bytes, QByteArray("late"));
  EXPECT_FALSE(later.stopped);
}

TEST_F(StandardStreamTest, InputThatComesBeforeTheStopIsRead) {
  ::SetStdHandle(STD_INPUT_HANDLE, read_);
  const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(stop, nullptr);
  Send("0 01 0A\n");
  CloseWrite();
  // The stop is never signalled, and the 8 waiting bytes are more than the limit of 4. The read
  // returns "0 01" and reports the 4 bytes that follow as more.
  const fileio::ReadResult read =
      fileio::ReadStandardInput(4, fileio::StopHandle(reinterpret_cast<qintptr>(stop)));
  ::CloseHandle(stop);
  EXPECT_FALSE(read.stopped);
  EXPECT_EQ(read.bytes, QByteArray("0 01"));
  EXPECT_TRUE(read.more);
}

}  // namespace
