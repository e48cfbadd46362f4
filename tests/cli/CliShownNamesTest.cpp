// Names from outside (port links, file names) reach the terminal escaped: a name that holds ESC
// and a line break must neither set the terminal's title or colours nor start a line of its own.
// JSON keeps them as they are, in JSON's own escapes.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <ostream>
#include <string>

#include "InProcess.h"
#include "PexiloRun.h"
#include "PlayedDevice.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"

namespace {

using testsupport::Behaviour;
using testsupport::PexiloRun;
using testsupport::PlayedClock;
using testsupport::PlayedDevice;
using testsupport::ReadBytes;
using testsupport::RunInProcess;
using testsupport::RunPexilo;
using testsupport::RunPexiloFed;

// A name that would set the window title, turn the text red and start a line of its own.
const QString kTrap = QStringLiteral("\x1b]0;owned\x07\x1b[31m\nfake line");
// The same as a terminal must get it.
const QString kTrapShown = QStringLiteral("\\x1B]0;owned\\x07\\x1B[31m\\x0Afake line");

// The output holds the shown name and nothing of the trap's own.
void ExpectShownOnly(const QByteArray& output, const QString& shownName) {
  EXPECT_FALSE(output.contains('\x1b')) << output.toStdString();
  EXPECT_FALSE(output.contains('\x07')) << output.toStdString();
  EXPECT_FALSE(output.contains("\nfake line")) << output.toStdString();
  EXPECT_TRUE(output.contains(shownName.toUtf8())) << output.toStdString();
}

// Port names run in this process against played devices.
class ShownNames : public testsupport::ProgramFolder {
 protected:
  // Links the device's port under name in the folder; returns the link.
  QString Plug(PlayedDevice& device, const QString& name) {
    const QString link = File(name);
    EXPECT_TRUE(QFile::link(device.Port(), link));
    clock.Add(device);
    return link;
  }
  PexiloRun Run(const QStringList& args) { return RunInProcess(args, clock); }

  PlayedClock clock;
};

// Two boards on links with trap names, one of them silent: status and result lines, the hint,
// the summary, the version lines on standard output and the log.
TEST_F(ShownNames, PortNamesAreEscapedInEveryLineForPeople) {
  PlayedDevice good;
  PlayedDevice mute(Behaviour{.silent = true});
  const QString log = File("line.log");
  const PexiloRun run = Run(
      {"info", "-p", Plug(good, "good" + kTrap), "-p", Plug(mute, "mute" + kTrap), "--log", log});
  EXPECT_EQ(run.exitCode, 1) << run.Err().toStdString();
  EXPECT_EQ(run.Out(), "good" + kTrapShown + ": PX1.0\n");
  ExpectShownOnly(run.err, "mute" + kTrapShown);
  EXPECT_TRUE(run.Err().contains("  mute" + kTrapShown + "  info FAILED (exit 1)"))
      << run.Err().toStdString();
  const QByteArray lines = ReadBytes(log);
  ExpectShownOnly(lines, "good" + kTrapShown);
  for (const QByteArray& line : lines.split('\n')) {
    if (line.isEmpty())
      continue;
    SCOPED_TRACE(line.toStdString());
    EXPECT_TRUE(line.mid(8).startsWith("good\\x1B") || line.mid(8).startsWith("mute\\x1B"));
  }
}

TEST_F(ShownNames, JsonKeepsThePortNameAsItIs) {
  PlayedDevice device;
  const PexiloRun run = Run({"info", "-p", Plug(device, "board" + kTrap), "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  // The line break of the name is JSON's \n: one line of JSON.
  EXPECT_EQ(run.out.count('\n'), 1) << run.out.toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(run.out).object()["port"].toString(), File("board" + kTrap));
  ExpectShownOnly(run.err, "board" + kTrapShown);
}

struct FileNameCase {
  const char* name;
  QStringList args;  // {a}: a good file with a trap name, {b}: another, {bad}: a malformed one,
                     // {none}: a missing one
  bool onStandardOutput;
};

void PrintTo(const FileNameCase& c, std::ostream* os) {
  *os << c.name;
}

class ShownFileNames : public ShownNames, public testing::WithParamInterface<FileNameCase> {};

TEST_P(ShownFileNames, AreEscapedInMessagesAndHeaders) {
  const FileNameCase& c = GetParam();
  const QString a = Program("a" + kTrap + ".pxo", QByteArray("\x01\x0A", 2));
  const QString b = Program("b" + kTrap + ".pxo", QByteArray("\x01\x0B", 2));
  const QString bad = Program("bad" + kTrap + ".pxt", "0     01    0G\n");
  const QString none = File("none" + kTrap + ".pxo");
  QStringList args;
  for (QString arg : c.args)
    args << arg.replace("{a}", a).replace("{b}", b).replace("{bad}", bad).replace("{none}", none);
  const PexiloRun run = RunPexilo(args);
  EXPECT_NE(run.exitCode, 0);
  const QString shownFolder = QDir::cleanPath(dir.path());
  ExpectShownOnly(c.onStandardOutput ? run.out : run.err, shownFolder);
  ExpectShownOnly(run.out + run.err, kTrapShown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShownFileNames,
    testing::Values(FileNameCase{"Missing", {"show", "{none}"}, false},
                    FileNameCase{"Malformed", {"show", "{bad}"}, false},
                    FileNameCase{"ConvertTarget", {"convert", "{a}", "{none}/x.pxt"}, false},
                    FileNameCase{"DiffHeader", {"diff", "{a}", "{b}"}, true}),
    [](const testing::TestParamInfo<FileNameCase>& info) { return std::string(info.param.name); });

TEST_F(ShownNames, JsonKeepsTheFileNameAsItIs) {
  const QString none = File("none" + kTrap + ".pxo");
  const PexiloRun run = RunPexiloFed({}, {"show", none, "--json"});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_TRUE(QJsonDocument::fromJson(run.out).object()["message"].toString().startsWith(none))
      << run.out.toStdString();
  ExpectShownOnly(run.err, kTrapShown);
}

}  // namespace
