// pexilo's messages about files it cannot use: each names the file, what was attempted (open,
// read, write) and the system's reason with its number, in the text and in JSON.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <ostream>
#include <string>

#include "PexiloRun.h"
#include "support/core/FileBytes.h"
#include "support/core/FullDisk.h"
#include "support/core/Printers.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::PexiloRun;
using testsupport::RunPexilo;
using testsupport::SimProcess;

// "FILE: cannot ACTION: the system's text (Error: N)", the text as pexilo gives it in the C
// locale.
QString Refused(const QString& file, const char* action, int code) {
  return QStringLiteral("%1: cannot %2: %3 (Error: %4)")
      .arg(file, QString::fromLatin1(action), QString::fromLatin1(strerrordesc_np(code)))
      .arg(code);
}

struct FileMessageCase {
  const char* name;
  QStringList args;  // {good}: a program file, {folder}: a folder, {fifo}: a FIFO, {dir}: the
                     // test's folder
  const char* file;  // the file the message names ({dir} replaced)
  const char* action;
  int code;  // 0: refused for not being a regular file
};

void PrintTo(const FileMessageCase& c, std::ostream* os) {
  *os << c.name;
}

class FileMessage : public testsupport::ProgramFolder,
                    public testing::WithParamInterface<FileMessageCase> {};

TEST_P(FileMessage, NamesTheFileWhatWasAttemptedAndTheSystemsReason) {
  const FileMessageCase& c = GetParam();
  const QString good = Program("good.pxo", QByteArray("\x01\x0A", 2));
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.pxt"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(File("fifo.pxo")).constData(), 0600), 0);
  const auto filled = [&](QString text) {
    return text.replace("{good}", good)
        .replace("{folder}", File("folder.pxt"))
        .replace("{fifo}", File("fifo.pxo"))
        .replace("{dir}", dir.path());
  };
  QStringList args;
  for (const QString& arg : c.args)
    args << filled(arg);
  const QString file = filled(c.file);
  const QString expected =
      c.code != 0 ? Refused(file, c.action, c.code)
                  : QStringLiteral("%1: cannot %2: a FIFO, not a regular file").arg(file, c.action);
  const PexiloRun run = RunPexilo(args);
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.Err(), "pexilo: " + expected + "\n");
  EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileMessage,
    testing::Values(
        FileMessageCase{"ConvertIn",
                        {"convert", "{dir}/none.pxo", "{dir}/out.pxt"},
                        "{dir}/none.pxo",
                        "read",
                        ENOENT},
        // A missing folder on the way is what the system says it is, not an invalid name.
        FileMessageCase{"ConvertOutInAMissingFolder",
                        {"convert", "{good}", "{dir}/no/out.pxt"},
                        "{dir}/no/out.pxt",
                        "write",
                        ENOENT},
        FileMessageCase{
            "ConvertOutAFolder", {"convert", "{good}", "{folder}"}, "{folder}", "write", EISDIR},
        FileMessageCase{"ShowAFifo", {"show", "{fifo}"}, "{fifo}", "read", 0},
        FileMessageCase{"DiffAFolder", {"diff", "{good}", "{folder}"}, "{folder}", "read", EISDIR},
        FileMessageCase{"WriteAMissingFile",
                        {"write", "{dir}/none.pxt", "-p", "ttyNoSuchPort9"},
                        "{dir}/none.pxt",
                        "read",
                        ENOENT},
        FileMessageCase{"LogInAMissingFolder",
                        {"info", "-p", "ttyNoSuchPort9", "--log", "{dir}/no/line.log"},
                        "{dir}/no/line.log",
                        "open",
                        ENOENT}),
    [](const testing::TestParamInfo<FileMessageCase>& info) {
      return std::string(info.param.name);
    });

// /dev/null reads as an empty file nowhere here: it is refused as what it is.
TEST(FileMessageOfADevice, SaysItIsNotARegularFile) {
  QTemporaryDir dir;
  const QString good = dir.filePath("good.pxo");
  testsupport::WriteBytes(good, "ab");
  const PexiloRun run = RunPexilo({"diff", good, "/dev/null"});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.Err(), "pexilo: /dev/null: cannot read: a character device, not a regular file\n");
}

TEST(FileMessageOfAFullDisk, SaysNoSpaceLeft) {
  testsupport::FullDisk disk;
  SKIP_UNLESS_FULL_DISK_READY(disk);
  QTemporaryDir dir;
  const QString good = dir.filePath("good.pxo");
  testsupport::WriteBytes(good, QByteArray(200, '\x01'));
  disk.Fill();
  const QString out = disk.Path("out.pxt");
  const PexiloRun run = RunPexilo({"convert", good, out});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.Err(), "pexilo: " + Refused(out, "write", ENOSPC) + "\n");
}

TEST(FileMessageOfShow, IsTheJsonMessage) {
  QTemporaryDir dir;
  const QString none = dir.filePath("none.pxo");
  const PexiloRun run = RunPexilo({"show", none, "--json"});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(QJsonDocument::fromJson(run.out).object()["message"].toString(),
            Refused(none, "read", ENOENT));
  EXPECT_EQ(run.Err(), "pexilo: " + Refused(none, "read", ENOENT) + "\n");
}

}  // namespace
