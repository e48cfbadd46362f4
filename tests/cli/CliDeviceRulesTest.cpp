// The rules of pexilo's device commands, run in this process against played devices on
// pseudo-terminals: results, files, exit codes, JSON and --retries, and the bytes and waits on
// the line. The built executable against the simulator is in CliCommandsTest.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMap>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "InProcess.h"
#include "PexiloRun.h"
#include "PlayedDevice.h"
#include "SampleProgram.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"

namespace {

using testsupport::Behaviour;
using testsupport::kOddImage;
using testsupport::kOddImageHex;
using testsupport::kOddImageText;
using testsupport::PexiloRun;
using testsupport::PlayedClock;
using testsupport::PlayedDevice;
using testsupport::ReadBytes;
using testsupport::RunInProcess;
using testsupport::SeededImage;

const QByteArray kConnect("\xAA");
const QByteArray kRead("\x52");
const QByteArray kWrite("\x53");
const QByteArray kDisconnect("\xFF");

class CliDeviceRules : public testsupport::ProgramFolder {
 protected:
  // Runs args against the devices, each added to the run's clock.
  PexiloRun Run(const QStringList& args, std::initializer_list<PlayedDevice*> devices) {
    PlayedClock clock;
    for (PlayedDevice* device : devices)
      clock.Add(*device);
    return RunInProcess(args, clock);
  }
};

TEST_F(CliDeviceRules, InfoConnectsWaitsAndDisconnects) {
  PlayedDevice device;
  const PexiloRun run = Run({"info", "-p", device.Port()}, {&device});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(run.out, "PX1.0\n");
  EXPECT_EQ(device.Wire(), kConnect + kDisconnect);
  // Connect's wait and the quiet after the reply that shows it has ended, then the settling
  // before the port closes.
  EXPECT_EQ(device.Waits(), (QList<int>{1500, 100, 50}));
}

TEST_F(CliDeviceRules, InfoEscapesBytesThatAreNotPrintable) {
  PlayedDevice device(Behaviour{.version = "PX\t1\\\xC3\xA4"});
  const PexiloRun run = Run({"info", "-p", device.Port()}, {&device});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(run.out, "PX\\x091\\\\\\xC3\\xA4\n");
}

TEST_F(CliDeviceRules, WriteSendsTheImageAfterThePauseAndNoDisconnect) {
  PlayedDevice device(Behaviour{.image = SeededImage(10, 5)});
  const PexiloRun run = Run({"write", Program("p.pxo", kOddImage), "-p", device.Port()}, {&device});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(device.Image(), kOddImage);
  // No Disconnect after the image: the device would take it for part of the image.
  EXPECT_EQ(device.Wire(), kConnect + kWrite + kOddImage);
  // After the image the line stays quiet until the device has ended it.
  EXPECT_EQ(device.Waits(), (QList<int>{1500, 100, 1000, 500}));
}

// read -> write -> verify: the program goes from one device through a file to another, byte
// for byte.
TEST_F(CliDeviceRules, AProgramReadFromOneDeviceIsWrittenToAnotherByteForByte) {
  const QByteArray original = SeededImage(200, 7);
  PlayedDevice source(Behaviour{.image = original});
  PlayedDevice target(Behaviour{.image = SeededImage(200, 8)});

  const QString saved = File("read.pxo");
  const PexiloRun read = Run({"read", "-p", source.Port(), "-o", saved}, {&source});
  ASSERT_EQ(read.exitCode, 0) << read.Err().toStdString();
  EXPECT_TRUE(read.out.isEmpty());
  EXPECT_EQ(ReadBytes(saved), original);
  EXPECT_EQ(source.Wire(), kConnect + kRead + kDisconnect);

  const PexiloRun before = Run({"verify", saved, "-p", target.Port()}, {&target});
  EXPECT_EQ(before.exitCode, 1);
  EXPECT_TRUE(before.Err().contains("Verify failed")) << before.Err().toStdString();

  const PexiloRun write = Run({"write", saved, "-p", target.Port()}, {&target});
  ASSERT_EQ(write.exitCode, 0) << write.Err().toStdString();
  EXPECT_EQ(target.Image(), original);

  const PexiloRun verify = Run({"verify", saved, "-p", target.Port()}, {&target});
  EXPECT_EQ(verify.exitCode, 0) << verify.Err().toStdString();
}

TEST_F(CliDeviceRules, WriteWithVerifyGivesTwoResultsAndSettlesBetween) {
  PlayedDevice device;
  const PexiloRun run = Run(
      {"write", Program("p.pxo", kOddImage), "-p", device.Port(), "--verify", "--json"}, {&device});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  const QList<QByteArray> lines = run.out.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object()["command"].toString(), "write");
  EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object()["command"].toString(), "verify");
  EXPECT_EQ(device.Wire(), kConnect + kWrite + kOddImage + kConnect + kRead + kDisconnect);
  // The device ends an image on a quiet line: half a second before the next Connect.
  EXPECT_EQ(device.Waits(), (QList<int>{1500, 100, 1000, 500, 1500, 100, 1000, 100, 50}));
}

TEST_F(CliDeviceRules, JsonGivesOneObjectPerPortAndNothingElse) {
  PlayedDevice good;
  PlayedDevice silent(Behaviour{.silent = true});
  const PexiloRun run =
      Run({"info", "-p", good.Port(), "-p", silent.Port(), "--json"}, {&good, &silent});
  EXPECT_EQ(run.exitCode, 1);
  const QList<QByteArray> lines = run.out.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
  QMap<QString, QJsonObject> byPort;
  for (const QByteArray& line : lines) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    byPort[doc.object()["port"].toString()] = doc.object();
  }
  const QJsonObject ok = byPort[good.Port()];
  EXPECT_EQ(ok["command"].toString(), "info");
  EXPECT_TRUE(ok["ok"].toBool());
  EXPECT_EQ(ok["code"].toInt(), 0);
  EXPECT_EQ(ok["version"].toString(), "PX1.0");
  // The played waits take no time; the real duration is checked end to end (CliCommandsTest).
  EXPECT_TRUE(ok["duration_ms"].isDouble()) << lines[0].toStdString();
  const QJsonObject failed = byPort[silent.Port()];
  EXPECT_FALSE(failed["ok"].toBool());
  EXPECT_EQ(failed["code"].toInt(), 1);
  EXPECT_EQ(failed["message"].toString(), "Pexilo antwortet nicht!");
  EXPECT_TRUE(failed["version"].isNull());
}

struct FailureCase {
  const char* name;
  Behaviour device;
  const char* command;
  int exitCode;
  const char* message;
  QByteArray wire;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceFailure : public CliDeviceRules, public testing::WithParamInterface<FailureCase> {};

TEST_P(DeviceFailure, GivesTheWindowsTextAndExitCode) {
  const FailureCase& c = GetParam();
  PlayedDevice device(c.device);
  QStringList args{c.command, "-p", device.Port()};
  if (QString(c.command) == "verify")
    args.insert(1, Program("other.pxo", SeededImage(20, 3)));
  const PexiloRun run = Run(args, {&device});
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_TRUE(run.Err().contains(QString::fromUtf8(c.message))) << run.Err().toStdString();
  EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
  // Once connected, every command ends with the Disconnect.
  EXPECT_EQ(device.Wire(), c.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceFailure,
    testing::Values(
        FailureCase{"Silent", {.silent = true}, "info", 1, "Pexilo antwortet nicht!", kConnect},
        FailureCase{"SilentToRead",
                    {.readReplyBytes = 0},
                    "read",
                    1,
                    "Keine Daten empfangen!",
                    kConnect + kRead + kDisconnect},
        FailureCase{"Oversize",
                    {.readReplyBytes = 201},
                    "read",
                    1,
                    "Datensatz zu groß",
                    kConnect + kRead + kDisconnect},
        // The reply comes after Read's wait: nothing within it.
        FailureCase{"ReadTooLate",
                    {.readLateBy = 1},
                    "read",
                    1,
                    "Keine Daten empfangen!",
                    kConnect + kRead + kDisconnect},
        FailureCase{"VerifyMismatch",
                    {.image = SeededImage(20, 4)},
                    "verify",
                    1,
                    "Verify failed",
                    kConnect + kRead + kDisconnect},
        FailureCase{"VerifyOfASilentRead",
                    {.readReplyBytes = 0},
                    "verify",
                    1,
                    "Keine Daten empfangen!",
                    kConnect + kRead + kDisconnect}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(CliDeviceRules, AReadThatCannotBeSavedIsAFileError) {
  PlayedDevice device(Behaviour{.image = kOddImage});
  const QString out = File("no/such/folder/x.pxo");
  const PexiloRun text = Run({"read", "-p", device.Port(), "-o", out}, {&device});
  EXPECT_EQ(text.exitCode, 4);
  const QString refused =
      out + ": cannot write: " + QString::fromLatin1(strerrordesc_np(ENOENT)) + " (Error: 2)";
  // The result line and the JSON message say the same.
  EXPECT_TRUE(text.Err().contains("read FAILED (exit 4): " + refused + " ("))
      << text.Err().toStdString();
  const PexiloRun json = Run({"read", "-p", device.Port(), "-o", out, "--json"}, {&device});
  EXPECT_EQ(json.exitCode, 4);
  EXPECT_EQ(QJsonDocument::fromJson(json.out).object()["message"].toString(), refused);
}

// The device answers each command a wait late. The first Connect gives up; the second one's
// wait then catches the late reply to the first, a whole version text, and the reply to the
// second is dropped before anything else is asked.
struct RetryCase {
  int attempts;
  int exitCode;
  QByteArray wire;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
  *os << c.attempts << " attempt(s)";
}

class RetryAgainstALateDevice : public CliDeviceRules,
                                public testing::WithParamInterface<RetryCase> {};

TEST_P(RetryAgainstALateDevice, ConnectsOnlyWithASecondTry) {
  const RetryCase& c = GetParam();
  PlayedDevice device(Behaviour{.connectLateBy = 1});
  const PexiloRun run = Run(
      {"info", "-p", device.Port(), "--retries", QString::number(c.attempts), "--json"}, {&device});
  EXPECT_EQ(run.exitCode, c.exitCode) << run.Err().toStdString();
  const QJsonObject object = QJsonDocument::fromJson(run.out).object();
  EXPECT_EQ(object["code"].toInt(), c.exitCode);
  EXPECT_EQ(device.Wire(), c.wire);
  if (c.exitCode == 0) {
    EXPECT_EQ(object["version"].toString(), "PX1.0");
    // Two Connect waits, then quiet waits until one passes without a late reply.
    EXPECT_EQ(device.Waits(), (QList<int>{1500, 1500, 2000, 2000, 50}));
  } else {
    EXPECT_EQ(object["message"].toString(), "Pexilo antwortet nicht!");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryAgainstALateDevice,
                         testing::Values(RetryCase{1, 1, QByteArray("\xAA")},
                                         RetryCase{2, 0, QByteArray("\xAA\xAA\xFF")}),
                         [](const testing::TestParamInfo<RetryCase>& info) {
                           return "Attempts" + std::to_string(info.param.attempts);
                         });

// The second Connect takes the reply to the first, and the reply to the second one is still to
// come. It must not pass for the program Read asks for.
TEST_F(CliDeviceRules, ALateReplyToAnEarlierConnectIsNotTakenForTheProgram) {
  // Read's reply is late too, so that only the late Connect reply could pass for a program.
  PlayedDevice device(Behaviour{.image = kOddImage, .connectLateBy = 1, .readLateBy = 1});
  const QString file = File("read.pxo");
  const PexiloRun run = Run({"read", "-p", device.Port(), "--retries", "2", "-o", file}, {&device});
  EXPECT_EQ(run.exitCode, 1) << run.Err().toStdString();
  EXPECT_TRUE(run.Err().contains("Keine Daten empfangen!")) << run.Err().toStdString();
  EXPECT_FALSE(QFile::exists(file));
}

// write --if-different and --dry-run read the device's program first: what goes on the line,
// what the device holds then, and what each JSON line says was done. The file is kOddImage.
struct ReadFirstCase {
  const char* name;
  QByteArray held;  // the device's program before; empty: it holds none
  QStringList options;
  QByteArray wire;
  QStringList results;  // per JSON line: command, and the write's action
  int differing;        // the write line's "differing"; -1: none, as it did not read first
};

void PrintTo(const ReadFirstCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadFirst : public CliDeviceRules, public testing::WithParamInterface<ReadFirstCase> {};

TEST_P(ReadFirst, WritesOnlyWhatIsAsked) {
  const ReadFirstCase& c = GetParam();
  PlayedDevice device(Behaviour{.image = c.held});
  const PexiloRun run = Run(
      QStringList{"write", Program("p.pxo", kOddImage), "-p", device.Port(), "--json"} + c.options,
      {&device});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(device.Wire(), c.wire);
  const bool written = c.wire.contains(kWrite);
  EXPECT_EQ(device.Image(), written ? kOddImage : c.held);
  QStringList results;
  for (const QByteArray& line : run.out.trimmed().split('\n')) {
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    const QString command = object["command"].toString();
    EXPECT_EQ(object.contains("action"), command == "write") << line.toStdString();
    results << (command + " " + object["action"].toString()).trimmed();
    if (command == "write") {
      EXPECT_EQ(object["differing"].toInt(-1), c.differing) << line.toStdString();
      EXPECT_EQ(object["steps"].toInt(), 3) << line.toStdString();
    }
  }
  EXPECT_EQ(results, c.results) << run.out.toStdString();
}

const QByteArray kOther = SeededImage(10, 5);  // differs from kOddImage in all its 5 steps

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFirst,
    testing::Values(
        ReadFirstCase{"Plain", kOther, {}, kConnect + kWrite + kOddImage, {"write written"}, -1},
        ReadFirstCase{"IfDifferentSame",
                      kOddImage,
                      {"--if-different"},
                      kConnect + kRead + kDisconnect,
                      {"write unchanged"},
                      0},
        // Within the one connection, straight after the Read.
        ReadFirstCase{"IfDifferentOther",
                      kOther,
                      {"--if-different"},
                      kConnect + kRead + kWrite + kOddImage,
                      {"write written"},
                      5},
        ReadFirstCase{"IfDifferentNoProgram",
                      {},
                      {"--if-different"},
                      kConnect + kRead + kWrite + kOddImage,
                      {"write written"},
                      4},
        // The Read has just compared it: no verify follows.
        ReadFirstCase{"IfDifferentSameWithVerify",
                      kOddImage,
                      {"--if-different", "--verify"},
                      kConnect + kRead + kDisconnect,
                      {"write unchanged"},
                      0},
        ReadFirstCase{"IfDifferentOtherWithVerify",
                      kOther,
                      {"--if-different", "--verify"},
                      kConnect + kRead + kWrite + kOddImage + kConnect + kRead + kDisconnect,
                      {"write written", "verify"},
                      5},
        ReadFirstCase{"DryRunSame",
                      kOddImage,
                      {"--dry-run"},
                      kConnect + kRead + kDisconnect,
                      {"write unchanged"},
                      0},
        ReadFirstCase{"DryRunOther",
                      kOther,
                      {"--dry-run"},
                      kConnect + kRead + kDisconnect,
                      {"write would-write"},
                      5},
        // A dry run of a whole command line: still nothing written.
        ReadFirstCase{"DryRunWithTheRest",
                      kOther,
                      {"--dry-run", "--if-different", "--verify", "--retries", "2"},
                      kConnect + kRead + kDisconnect,
                      {"write would-write"},
                      5}),
    [](const testing::TestParamInfo<ReadFirstCase>& info) { return std::string(info.param.name); });

// The steps the write would change, as diff shows them, the device's column named by its port;
// a port whose program would not change prints nothing. Exit code 0 either way.
TEST_F(CliDeviceRules, DryRunPrintsTheStepsThatWouldChangeAndWritesNothing) {
  // Step 1 differs, and the file has a half step 3 that the device lacks.
  PlayedDevice other(Behaviour{.image = QByteArray("\x01\x0A\x02\x15\xFF\x00", 6)});
  PlayedDevice same(Behaviour{.image = kOddImage});
  const QString file = Program("p.pxo", kOddImage);
  const PexiloRun run =
      Run({"write", file, "-p", other.Port(), "-p", same.Port(), "--dry-run"}, {&other, &same});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  const QString label = other.Port().mid(5);  // "pts/3"
  const int width = static_cast<int>(std::max<qsizetype>(label.size(), 5)) + 2;
  const QString diff = "# PC  " + label.leftJustified(width) + file + "\n" + "1     " +
                       QString("02 15").leftJustified(width) + "02 14\n" + "3     " +
                       QString("-").leftJustified(width) + "7F\n";
  EXPECT_EQ(run.Out(), diff);
  EXPECT_TRUE(run.Err().contains(label + ": write ok: dry run, 2 step(s) would change"))
      << run.Err().toStdString();
  EXPECT_TRUE(run.Err().contains(same.Port().mid(5) + ": write ok: unchanged, 3 steps, 7 bytes"))
      << run.Err().toStdString();
  for (const PlayedDevice* device : {&other, &same}) {
    EXPECT_EQ(device->Wire(), kConnect + kRead + kDisconnect);
    EXPECT_EQ(device->Writes(), 0);
  }
}

struct FormatCase {
  const char* extension;
  QByteArray content;  // kOddImage in this format
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.extension;
}

// write, verify and read -o with the image in each format.
class FormatOnTheLine : public CliDeviceRules, public testing::WithParamInterface<FormatCase> {
 protected:
  QString Source() const {
    return Program(QStringLiteral("p.") + GetParam().extension, GetParam().content);
  }
};

TEST_P(FormatOnTheLine, WriteStoresTheImage) {
  PlayedDevice device(Behaviour{.image = SeededImage(10, 1)});
  const PexiloRun run = Run({"write", Source(), "-p", device.Port()}, {&device});
  ASSERT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(device.Image(), kOddImage);
}

TEST_P(FormatOnTheLine, VerifyComparesTheImage) {
  PlayedDevice device(Behaviour{.image = kOddImage});
  const PexiloRun run = Run({"verify", Source(), "-p", device.Port()}, {&device});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
}

TEST_P(FormatOnTheLine, ReadSavesInTheFormatOfTheExtension) {
  PlayedDevice device(Behaviour{.image = kOddImage});
  const QString saved = File(QStringLiteral("read.") + GetParam().extension);
  const PexiloRun run = Run({"read", "-p", device.Port(), "-o", saved}, {&device});
  ASSERT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(ReadBytes(saved), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatOnTheLine,
                         testing::Values(FormatCase{"pxo", kOddImage},
                                         FormatCase{"pxt", kOddImageText},
                                         FormatCase{"hex", kOddImageHex}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.extension);
                         });

}  // namespace
