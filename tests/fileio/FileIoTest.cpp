// The kinds fileio gives real failures of real files, beside the system's own code and text,
// and how its writes meet a slow reader and one that has gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "fileio/FileIo.h"
#include "support/core/FileBytes.h"
#include "support/core/FullDisk.h"
#include "support/core/Printers.h"

using fileio::ErrorKind;

namespace {

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  void MakeFifo(const QString& name) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path(name)).constData(), 0600), 0) << std::strerror(errno);
  }
  // The FIFO's read end, opened without waiting for a writer; reads then wait.
  int OpenReader(const QString& name) {
    const int fd = ::open(QFile::encodeName(Path(name)).constData(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::fcntl(fd, F_SETFL, 0), 0);
    return fd;
  }

  QTemporaryDir dir_;
};

TEST_F(FileIoTest, RealFailuresHaveTheirKindsAndTheSystemsWords) {
  testsupport::WriteBytes(Path("plain"), "x");
  MakeFifo("fifo");
  ASSERT_TRUE(QFile::link(Path("loop-b"), Path("loop-a")));
  ASSERT_TRUE(QFile::link(Path("loop-a"), Path("loop-b")));
  ASSERT_TRUE(QFile::link(Path("absent"), Path("dangling")));

  struct Case {
    const char* what;
    std::function<int()> fail;  // the code of the failure
    ErrorKind kind;
    QString path;          // the path the failure is reported on
    ErrorKind reportedAs;  // the kind of fileio::ReportedCode
  };
  const auto open = [](const QString& path) {
    return [path] { return fileio::OpenRegular(path).error; };
  };
  const Case cases[] = {
      {"a missing file", open(Path("absent")), ErrorKind::NotFound, Path("absent"),
       ErrorKind::NotFound},
      // Linux says the same for a missing folder on the way; the report tells them apart.
      {"a missing folder on the way", open(Path("no/x")), ErrorKind::NotFound, Path("no/x"),
       ErrorKind::NotAFolder},
      {"a file on the way", open(Path("plain/x")), ErrorKind::NotAFolder, Path("plain/x"),
       ErrorKind::NotAFolder},
      {"a name too long", open(Path(QString(300, 'n'))), ErrorKind::NameTooLong,
       Path(QString(300, 'n')), ErrorKind::NameTooLong},
      {"a loop of links", open(Path("loop-a")), ErrorKind::InvalidName, Path("loop-a"),
       ErrorKind::InvalidName},
      {"a folder opened as a file", open(dir_.path()), ErrorKind::IsAFolder, dir_.path(),
       ErrorKind::IsAFolder},
      {"a FIFO opened as a file", open(Path("fifo")), ErrorKind::AccessDenied, Path("fifo"),
       ErrorKind::AccessDenied},
      {"a device opened as a file", open("/dev/null"), ErrorKind::AccessDenied, "/dev/null",
       ErrorKind::AccessDenied},
      {"a FIFO no one reads, opened for writing",
       [&] { return fileio::OpenForWriting(Path("fifo")).error; }, ErrorKind::NoReader,
       Path("fifo"), ErrorKind::NoReader},
      {"a folder replaced", [&] { return fileio::ReplaceFile(dir_.path(), "x"); },
       ErrorKind::IsAFolder, dir_.path(), ErrorKind::IsAFolder},
      {"a link to nothing replaced", [&] { return fileio::ReplaceFile(Path("dangling"), "x"); },
       ErrorKind::NotFound, Path("dangling"), ErrorKind::NotFound},
      {"a folder made where a file stands", [&] { return fileio::MakeFolders(Path("plain/sub")); },
       ErrorKind::NotAFolder, Path("plain/sub"), ErrorKind::NotAFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int code = c.fail();
    EXPECT_EQ(fileio::KindOf(code), c.kind) << code;
    EXPECT_EQ(fileio::ErrorText(code), QString::fromLatin1(strerrordesc_np(code)));
    EXPECT_EQ(fileio::KindOf(fileio::ReportedCode(code, c.path)), c.reportedAs);
  }
  EXPECT_EQ(testsupport::ReadBytes(Path("plain")), "x");
  EXPECT_FALSE(QFileInfo::exists(Path("absent")));
}

TEST(ErrorKindTest, TheCodeOfAKindHasThatKind) {
  for (const ErrorKind kind :
       {ErrorKind::None, ErrorKind::NotFound, ErrorKind::NotAFolder, ErrorKind::NameTooLong,
        ErrorKind::InvalidName, ErrorKind::TooManyOpen, ErrorKind::AccessDenied,
        ErrorKind::NotPermitted, ErrorKind::IsAFolder, ErrorKind::TooBig, ErrorKind::NoReader,
        ErrorKind::ReaderGone, ErrorKind::Other}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(fileio::KindOf(fileio::CodeOf(kind)), kind);
  }
}

TEST(ErrorKindTest, AFullDiskIsAFailureOfNoKindOfItsOwn) {
  testsupport::FullDisk disk;
  SKIP_UNLESS_FULL_DISK_READY(disk);
  disk.Fill();

  const int code = fileio::ReplaceFile(disk.Path("new.pxo"), QByteArray(65536, 'x'));
  EXPECT_EQ(fileio::KindOf(code), ErrorKind::Other);
  EXPECT_EQ(fileio::ErrorText(code), "No space left on device");
  EXPECT_FALSE(QFileInfo::exists(disk.Path("new.pxo")));
}

// A FIFO that is not read fast enough fills up; the writes then wait rather than fail, although
// the open did not wait.
TEST_F(FileIoTest, WritesWaitForASlowReader) {
  MakeFifo("fifo");
  const int reader = OpenReader("fifo");
  fileio::Opened opened = fileio::OpenForWriting(Path("fifo"));
  ASSERT_TRUE(opened.file.IsOpen()) << opened.error;
  const QByteArray bytes(1024 * 1024, 'p');
  int written = -1;
  std::thread writer([&written, &bytes, file = std::move(opened.file)]() mutable {
    written = file.WriteAll(bytes);
    file.Close();
  });

  // The end of the FIFO comes once the writer has closed it.
  QByteArray arrived;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(reader, chunk, sizeof chunk)) > 0)
    arrived.append(chunk, got);
  writer.join();
  ::close(reader);
  EXPECT_EQ(written, 0) << std::strerror(written);
  EXPECT_EQ(arrived.size(), bytes.size());
}

TEST_F(FileIoTest, AReaderThatHasGoneIsReaderGone) {
  // As pexilo does: the write fails instead of the process ending.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  MakeFifo("fifo");
  const int reader = OpenReader("fifo");
  fileio::Opened opened = fileio::OpenForWriting(Path("fifo"));
  ASSERT_TRUE(opened.file.IsOpen()) << opened.error;
  ::close(reader);

  const int code = opened.file.WriteAll("result\n");
  ::sigaction(SIGPIPE, &before, nullptr);
  EXPECT_EQ(fileio::KindOf(code), ErrorKind::ReaderGone);
  EXPECT_EQ(fileio::ErrorText(code), "Broken pipe");
}

}  // namespace
