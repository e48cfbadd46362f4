// pexilo without a device: usage errors, help, show, diff, and where the port comes from.
#include <gtest/gtest.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "InProcess.h"
#include "PexiloRun.h"
#include "PlayedDevice.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::Behaviour;
using testsupport::PexiloRun;
using testsupport::PlayedClock;
using testsupport::PlayedDevice;
using testsupport::RunInProcess;
using testsupport::RunPexilo;
using testsupport::SimProcess;
using testsupport::WriteBytes;

// One wrong command line and the part of its error text to look for; name becomes the test's
// suffix and is what PrintTo shows.
struct UsageCase {
  const char* name;
  QStringList args;
  const char* message;  // a part of the message that names the problem
};

// GoogleTest prints a failing parameter through PrintTo; giving the name alone keeps the report to
// one word instead of a dump of the struct's bytes.
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class UsageError : public testing::TestWithParam<UsageCase> {};

// Each case runs the built executable with its arguments alone, so the refusal must come before
// any port or file is touched.
TEST_P(UsageError, ExitsWith2NamingTheProblem) {
  const UsageCase& c = GetParam();
  const PexiloRun run = RunPexilo(c.args);
  // Exit code 2 marks a usage error, apart from 3 when a named port is not there and 4 for a file
  // error, both seen further down.
  EXPECT_EQ(run.exitCode, 2);
  // Only a part of the message is matched, so the words around it may change; the whole standard
  // error is printed on failure.
  EXPECT_TRUE(run.Err().contains(c.message)) << run.Err().toStdString();
  // A refused line must print nothing at all to standard output.
  EXPECT_TRUE(run.out.isEmpty());
}

// The lambda names each instance after its case, so a failure reads as .../NoCommand; several of
// these lines are checked again in whole in CliMistakes below.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageError,
    testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"flash"}, "unknown command 'flash'"},
        UsageCase{"UnknownOption", {"info", "--speed", "9600"}, "unknown option '--speed'"},
        UsageCase{"FileMissing", {"write", "-p", "ttyS0"}, "write needs a program file"},
        UsageCase{"DiffWithOneFile", {"diff", "a.pxo"}, "diff needs two files"},
        UsageCase{"ExtraArgument", {"info", "extra"}, "info takes no argument 'extra'"},
        UsageCase{"BaudNotANumber", {"info", "-b", "fast"}, "-b needs a whole number"},
        UsageCase{"FlowUnknown", {"info", "--flow", "xon"}, "--flow needs none, hardware"},
        UsageCase{"FrameDataBits", {"info", "--frame", "9N1"}, "--frame needs data bits 5-8"},
        UsageCase{"FrameStopBits", {"info", "--frame", "8N3"}, "got '8N3'"},
        UsageCase{"RetriesZero", {"info", "--retries", "0"}, "--retries needs a whole number"},
        UsageCase{"OptionWithoutValue", {"read", "-o"}, "option -o needs a value"},
        UsageCase{"PortForShow", {"show", "a.pxo", "-p", "ttyS0"}, "show does not take -p"},
        UsageCase{"VerifyForRead", {"read", "--verify"}, "read does not take --verify"},
        UsageCase{"WatchForInfo", {"info", "--watch"}, "info does not take --watch"},
        UsageCase{"ConvertWithOneFile", {"convert", "a.pxo"}, "convert needs two files: IN OUT"},
        UsageCase{"ConvertUnknownInput",
                  {"convert", "a.bin", "b.pxt"},
                  "cannot tell the format of 'a.bin'"},
        UsageCase{"ConvertUnknownOutput", {"convert", "a.pxo", "b"}, "or give --to"},
        UsageCase{"StandardInputWithoutFrom", {"convert", "-", "b.pxo"}, "only with --from"},
        UsageCase{"ShowStandardInputWithoutFrom", {"show", "-"}, "only with --from"},
        UsageCase{"DiffStandardInputTwice", {"diff", "-", "-", "--from", "pxt"}, "one file only"},
        UsageCase{"FormatUnknown", {"show", "a", "--from", "bin"}, "got 'bin'"},
        UsageCase{"ToForWrite", {"write", "a.pxo", "--to", "hex"}, "write does not take --to"},
        UsageCase{"FromForRead", {"read", "--from", "hex"}, "read does not take --from"},
        UsageCase{"IfDifferentForVerify",
                  {"verify", "a.pxo", "--if-different"},
                  "verify does not take --if-different"},
        UsageCase{"DryRunForRead", {"read", "--dry-run"}, "read does not take --dry-run"},
        UsageCase{"DryRunWithAValue", {"write", "a.pxo", "--dry-run=yes"}, "takes no value"},
        UsageCase{"OneFileForSeveralPorts",
                  {"read", "-p", "ttyS0", "-p", "ttyS1", "-o", "x.pxo"},
                  "-o needs {port}"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

struct HelpCase {
  const char* command;  // empty: the program's own help
};

// An empty command prints as pexilo, the program whose own help the case then asks for.
void PrintTo(const HelpCase& c, std::ostream* os) {
  *os << (*c.command ? c.command : "pexilo");
}

class Help : public testing::TestWithParam<HelpCase> {};

// Each help must open with its usage line, give an example, list the exit codes (checked by the
// 130 interrupted line) and stay short.
TEST_P(Help, FitsOneScreenWithAnExampleAndTheExitCodes) {
  QStringList args;
  // Only the first character is tested: an empty string adds no command, so the run is pexilo
  // --help.
  if (*GetParam().command)
    args << GetParam().command;
  args << "--help";
  const PexiloRun run = RunPexilo(args);
  EXPECT_EQ(run.exitCode, 0);
  // For the top-level help the expected prefix is Usage: pexilo with a trailing space.
  EXPECT_TRUE(run.Out().startsWith("Usage: pexilo " + QString(GetParam().command)));
  EXPECT_TRUE(run.Out().contains("Example")) << run.Out().toStdString();
  EXPECT_TRUE(run.Out().contains("130 interrupted"));
  // A text ending in a newline splits into one more piece than it has lines, so 50 pieces allow 49
  // lines.
  EXPECT_LE(run.Out().split('\n').size(), 50);
}

INSTANTIATE_TEST_SUITE_P(Commands, Help,
                         testing::Values(HelpCase{""}, HelpCase{"ports"}, HelpCase{"info"},
                                         HelpCase{"read"}, HelpCase{"write"}, HelpCase{"verify"},
                                         HelpCase{"show"}, HelpCase{"diff"}, HelpCase{"convert"},
                                         HelpCase{"udev-rule"}),
                         [](const testing::TestParamInfo<HelpCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in a
                           // parameter's name, and no empty one: udev-rule becomes udev_rule and
                           // the program's own help becomes Pexilo.
                           std::string name = *info.param.command ? info.param.command : "Pexilo";
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The columns a line takes: its characters, not its bytes (nor UTF-16's units).
qsizetype Columns(const QString& line) {
  // A character outside the Basic Multilingual Plane is two UTF-16 units and up to four UTF-8
  // bytes, yet it counts once here.
  return line.toUcs4().size();
}

// Every help text fits a terminal of 80 columns, in each way it is asked for: the commands are
// taken from the program's own list, so that a new one is held to it too.
TEST(HelpWidth, EveryHelpFitsEightyColumns) {
  // Commands are taken from the top help: the lines between Commands: and the next blank line,
  // each reduced to its first word once simplified has dropped its indent.
  const QString top = RunPexilo({"--help"}).Out();
  QStringList commands;
  for (const QString& line : top.section("Commands:\n", 1).section("\n\n", 0, 0).split('\n'))
    commands << line.simplified().section(' ', 0, 0);
  // Guards against a changed heading or layout that would yield no commands and let the loops
  // below pass on nothing; the Help suite names nine commands.
  ASSERT_GE(commands.size(), 9) << top.toStdString();
  std::vector<std::pair<QString, QString>> helps{{"pexilo --help", top}};
  for (const QString& command : commands) {
    // Both spellings of a command's help are collected, and each text is held to the width on its
    // own.
    helps.emplace_back("pexilo help " + command, RunPexilo({"help", command}).Out());
    helps.emplace_back("pexilo " + command + " --help", RunPexilo({command, "--help"}).Out());
  }
  // The simulator's help is held to the same width; its output comes back as bytes and is decoded
  // as UTF-8 so that Columns counts characters.
  helps.emplace_back("pexilo-sim --help", QString::fromUtf8(SimProcess::RunToEnd({"--help"}).out));
  for (const auto& [asked, text] : helps) {
    SCOPED_TRACE(asked.toStdString());
    // More than five newlines shows that a real text was printed, so an empty or failed output
    // cannot pass the width check for lack of long lines.
    EXPECT_GT(text.count('\n'), 5);
    for (const QString& line : text.split('\n'))
      EXPECT_LE(Columns(line), 80) << line.toStdString();
  }
}

// A mistake on the command line teaches: it names what was wrong, suggests what was likely
// meant, and points to the help of the command it was made in, wherever in the line it stands.
TEST(CliMistakes, NameTheMistakeAndPointToTheCommandsHelp) {
  // Each case gives the exact standard error: the message, a did-you-mean only when a close name
  // exists, and the help of the command found anywhere in the line, even after the option.
  const struct {
    QStringList args;
    const char* err;  // the whole of standard error
  } cases[] = {
      {{"raed", "-p", "ttyS0"},
       "pexilo: unknown command 'raed'; did you mean 'read'?\nTry 'pexilo --help'.\n"},
      {{"wirte", "a.pxo"},
       "pexilo: unknown command 'wirte'; did you mean 'write'?\nTry 'pexilo --help'.\n"},
      {{"help", "cnvert"},
       "pexilo: unknown command 'cnvert'; did you mean 'convert'?\nTry 'pexilo --help'.\n"},
      {{"flash"}, "pexilo: unknown command 'flash'\nTry 'pexilo --help'.\n"},
      {{"write", "a.pxo", "--verfy"},
       "pexilo: unknown option '--verfy'; did you mean '--verify'?\n"
       "Try 'pexilo write --help'.\n"},
      {{"--verfy", "write", "a.pxo"},
       "pexilo: unknown option '--verfy'; did you mean '--verify'?\n"
       "Try 'pexilo write --help'.\n"},
      {{"read", "--jsno"},
       "pexilo: unknown option '--jsno'; did you mean '--json'?\nTry 'pexilo read --help'.\n"},
      // Among the options of the command given: info takes no --verify.
      {{"info", "--verfy"}, "pexilo: unknown option '--verfy'\nTry 'pexilo info --help'.\n"},
      {{"info", "--speed", "9600"},
       "pexilo: unknown option '--speed'\nTry 'pexilo info --help'.\n"},
      {{"info", "--baud", "96000x"},
       "pexilo: --baud needs a whole number of at least 1, got '96000x'\n"
       "Try 'pexilo info --help'.\n"},
      {{"-b", "fast", "info"},
       "pexilo: -b needs a whole number of at least 1, got 'fast'\nTry 'pexilo info --help'.\n"},
      {{"write"}, "pexilo: write needs a program file (FILE)\nTry 'pexilo write --help'.\n"},
      {{"diff", "a.pxo"}, "pexilo: diff needs two files: FILE1 FILE2\nTry 'pexilo diff --help'.\n"},
      {{"show", "a.pxo", "-p", "ttyS0"},
       "pexilo: show does not take -p\nTry 'pexilo show --help'.\n"},
      {{"write", "a.pxo", "--verify", "--no-verify"},
       "pexilo: --verify and --no-verify cannot both be given\nTry 'pexilo write --help'.\n"},
      {{"convert", "a.pxo", "b"},
       "pexilo: convert cannot tell the format of 'b' by its extension; name it .pxo, .pxt or "
       ".hex, or give --to\nTry 'pexilo convert --help'.\n"},
      {{"info", "-p", "rfc2217://127.0.0.1"},
       "pexilo: -p 'rfc2217://127.0.0.1' is no network port's name: it takes the form "
       "rfc2217://HOST:PORT or socket://HOST:PORT, PORT a number from 1 to 65535 (an IPv6 HOST "
       "in brackets)\nTry 'pexilo info --help'.\n"},
      {{"read", "--port=socket://bench1:65536"},
       "pexilo: -p 'socket://bench1:65536' is no network port's name: it takes the form "
       "rfc2217://HOST:PORT or socket://HOST:PORT, PORT a number from 1 to 65535 (an IPv6 HOST "
       "in brackets)\nTry 'pexilo read --help'.\n"},
      {{"write", "a.pxo", "-p", "rfc2217://fe80::2:4001"},
       "pexilo: -p 'rfc2217://fe80::2:4001' is no network port's name: it takes the form "
       "rfc2217://HOST:PORT or socket://HOST:PORT, PORT a number from 1 to 65535 (an IPv6 HOST "
       "in brackets)\nTry 'pexilo write --help'.\n"},
      // Found once the ports are known: two ports into one file.
      {{"read", "-p", "ttyS0", "-p", "ttyS1", "-o", "x.pxo"},
       "pexilo read: the ports ttyS0 and ttyS1 would both write x.pxo; with several ports, -o "
       "needs {port} in the file name, such as -o board-{port}.pxo\n"
       "Try 'pexilo read --help'.\n"},
  };
  // Exit code 2 and an empty standard output must hold for every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const PexiloRun run = RunPexilo(c.args);
    EXPECT_EQ(run.exitCode, 2);
    // Compared in whole, so any change of wording, punctuation or the trailing newline fails the
    // test.
    EXPECT_EQ(run.Err(), QString::fromUtf8(c.err));
    EXPECT_TRUE(run.out.isEmpty());
  }
}

// A bare name is /dev's; one that is not there but lies in the current folder was most likely
// meant as ./NAME, and the port's error says so. Elsewhere the hint lists the ports instead.
TEST(CliMistakes, ABareNameInTheCurrentFolderIsAskedAbout) {
  // The simulator's link sim1 lies in this temporary folder, not in /dev.
  QTemporaryDir dir;
  SimProcess sim({"--link", dir.filePath("sim1")});
  // Run with dir as the working folder: -p sim1 is taken as /dev/sim1, which is not there, so the
  // run ends with 3, but ./sim1 exists and the error asks about it.
  const PexiloRun here = testsupport::RunPexiloIn(dir.path(), {"info", "-p", "sim1"});
  EXPECT_EQ(here.exitCode, 3);
  EXPECT_TRUE(here.Err().contains("/dev/sim1 (from -p)")) << here.Err().toStdString();
  EXPECT_TRUE(here.Err().contains("did you mean ./sim1?")) << here.Err().toStdString();

  // An empty folder holds no sim1, so the error must not suggest ./sim1.
  QTemporaryDir elsewhere;
  const PexiloRun there = testsupport::RunPexiloIn(elsewhere.path(), {"info", "-p", "sim1"});
  EXPECT_EQ(there.exitCode, 3);
  EXPECT_FALSE(there.Err().contains("did you mean")) << there.Err().toStdString();

  // As the hint says: the same name from the current folder reaches the device.
  const PexiloRun meant = testsupport::RunPexiloIn(dir.path(), {"info", "-p", "./sim1"});
  EXPECT_EQ(meant.exitCode, 0) << meant.Err().toStdString();
  // info prints the single line PX1.0 and nothing else when the port is reached.
  EXPECT_EQ(meant.Out(), "PX1.0\n");
}

// The spellings users bring from other tools give what their long forms give.
TEST(CliConventions, ShortVersionAndTheHelpWordAreTheLongForms) {
  const struct {
    QStringList args;
    QStringList same;  // the long form
  } cases[] = {
      {{"-V"}, {"--version"}},
      {{"help"}, {"--help"}},
      {{"help", "write"}, {"write", "--help"}},
      {{"help", "convert"}, {"convert", "--help"}},
  };
  // Both forms are run and their standard outputs compared byte for byte; the non-empty check
  // keeps two empty outputs from counting as equal.
  for (const auto& c : cases) {
    const PexiloRun run = RunPexilo(c.args);
    const PexiloRun same = RunPexilo(c.same);
    EXPECT_EQ(run.exitCode, 0) << c.args.join(' ').toStdString();
    EXPECT_FALSE(run.out.isEmpty());
    EXPECT_EQ(run.out, same.out) << c.args.join(' ').toStdString();
  }
}

// Wrong use says where help is: after a command, that command's.
TEST(CliConventions, AMistakePointsToTheHelpThatTellsMore) {
  const struct {
    QStringList args;
    const char* message;
    const char* pointer;
  } cases[] = {
      {{"info", "--speed", "9600"}, "unknown option '--speed'", "Try 'pexilo info --help'."},
      {{"write", "a.pxo", "-x"}, "unknown option '-x'", "Try 'pexilo write --help'."},
      {{"--speed"}, "unknown option '--speed'", "Try 'pexilo --help'."},
      {{"help", "flash"}, "unknown command 'flash'", "Try 'pexilo --help'."},
      {{"help", "read", "write"}, "help takes one command, got 'write'", "Try 'pexilo --help'."},
  };
  for (const auto& c : cases) {
    const PexiloRun run = RunPexilo(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.args.join(' ').toStdString();
    // The whole standard error is pexilo: with the message, then the pointer, each ending in a
    // newline; mistakes in help's own arguments point to the top help, not to a command's.
    EXPECT_EQ(run.Err(), QStringLiteral("pexilo: %1\n%2\n").arg(c.message, c.pointer));
  }
}

TEST(CliPorts, ListsEachPortAsAJsonObject) {
  const PexiloRun run = RunPexilo({"ports", "--json"});
  EXPECT_EQ(run.exitCode, 0);
  // One JSON object per line; the empty piece after the last newline is skipped. With no ports
  // present the loop checks nothing beyond the exit code.
  for (const QByteArray& line : run.out.split('\n')) {
    if (line.isEmpty())
      continue;
    SCOPED_TRACE(line.toStdString());
    QJsonParseError error{};
    const QJsonObject port = QJsonDocument::fromJson(line, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    // path must be /dev/ followed by port, as ttyS0 gives /dev/ttyS0.
    EXPECT_EQ(port["path"].toString(), "/dev/" + port["port"].toString());
  }
}

// Each test gets its own temporary folder for program files, removed along with the fixture.
class ProgramFiles : public ::testing::Test {
 protected:
  // Writes bytes to name in that folder and returns the full path to pass on the command line.
  QString Program(const QString& name, const QByteArray& bytes) const {
    const QString path = dir.filePath(name);
    WriteBytes(path, bytes);
    return path;
  }
  QTemporaryDir dir;
};

TEST_F(ProgramFiles, ShowPrintsTheStepTable) {
  // Six bytes make three steps of a Code byte and an Adr byte each: 01 0A is step 0, 02 14 is step
  // 1 and FF 00 is step 2.
  const PexiloRun run =
      RunPexilo({"show", Program("p.pxo", QByteArray("\x01\x0A\x02\x14\xFF\x00", 6))});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.Out(),
            "# Pexilo program: 3 steps, 6 bytes\n"
            "# PC  Code  Adr\n"
            "0     01    0A\n"
            "1     02    14\n"
            "2     FF    00\n");
}

TEST_F(ProgramFiles, ShowOfAnEmptyFileIsTheHeaderAlone) {
  // An empty image still prints both header lines, counting 0 steps and 0 bytes.
  const PexiloRun run = RunPexilo({"show", Program("empty.pxo", {})});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.Out(), "# Pexilo program: 0 steps, 0 bytes\n# PC  Code  Adr\n");
}

TEST_F(ProgramFiles, ShowRefusesAFileTooLongForTheDevice) {
  // Refused with 4, the code also given below for a file that cannot be read, and with no step
  // table on standard output.
  const PexiloRun run = RunPexilo({"show", Program("long.pxo", QByteArray(201, '\x01'))});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_TRUE(run.Err().contains("Datensatz zu groß")) << run.Err().toStdString();
  EXPECT_TRUE(run.out.isEmpty());
}

TEST_F(ProgramFiles, DiffPrintsEachDifferingStepWithBothValues) {
  const QString a = Program("a.pxo", QByteArray("\x01\x0A\x02\x14\xFF\x00", 6));
  // b differs in its fourth byte (15 for 14) and has a seventh byte 7F: step 1 differs, and step 3
  // exists in b alone as half a step.
  const QString b = Program("b.pxo", QByteArray("\x01\x0A\x02\x15\xFF\x00\x7F", 7));
  const PexiloRun run = RunPexilo({"diff", a, b});
  // Exit 1 means the programs differ; the equal pair below gives 0.
  EXPECT_EQ(run.exitCode, 1);
  // trimmed drops the final newline, so the split gives the header plus one line for each
  // differing step.
  const QStringList lines = run.Out().trimmed().split('\n');
  ASSERT_EQ(lines.size(), 3) << run.Out().toStdString();
  EXPECT_TRUE(lines[0].startsWith("# PC  " + a));
  EXPECT_EQ(lines[1].simplified(), "1 02 14 02 15");
  // Step 3 has no value in a, shown as -, and b's lone byte 7F.
  EXPECT_EQ(lines[2].simplified(), "3 - 7F");
}

TEST_F(ProgramFiles, DiffOfTheSameProgramPrintsNothing) {
  const QByteArray image("\x01\x0A\x02\x14", 4);
  const PexiloRun run = RunPexilo({"diff", Program("a.pxo", image), Program("b.pxo", image)});
  // Identical images print not even the header, since no step differs.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.isEmpty());
}

TEST_F(ProgramFiles, DiffOfAMissingFileIsAFileError) {
  // The first file exists with one byte, so the failure comes from the second; the message names
  // its path, the system's text and errno 2.
  const PexiloRun run = RunPexilo({"diff", Program("a.pxo", "x"), dir.filePath("none.pxo")});
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.Err(), "pexilo: " + dir.filePath("none.pxo") +
                           ": cannot read: No such file or directory (Error: 2)\n");
}

// pexilo installed beside the window (a Tessivo in its folder) reads the window's terminal.ini
// there for the port, the speed and the flow control. Run in this process from that folder
// against a played device, and once end to end as the installed executable.
class PortFromSettings : public ::testing::Test {
 protected:
  // The built pexilo is copied into the temporary folder so that folder becomes its executable's;
  // the file named Tessivo beside it stands for the window.
  void SetUp() override {
    ASSERT_TRUE(QFile::copy(testsupport::PexiloPath(), Installed()));
    WriteBytes(dir.filePath("Tessivo"), "not run");
  }
  QString Installed() const { return dir.filePath("pexilo"); }
  // Writes terminal.ini with Windows line ends under [ComPort]: the port name, the speed and no
  // flow control.
  void WriteSettings(const QString& port, const QString& baud) {
    WriteBytes(dir.filePath("terminal.ini"), ("[ComPort]\r\nComPort=" + port +
                                              "\r\nBaudRate=" + baud + "\r\nFlowControl=None\r\n")
                                                 .toUtf8());
  }
  // Runs the copied executable rather than the built one, so it looks beside itself for
  // terminal.ini; PEXILO_PORT is added only when envPort is given.
  PexiloRun Run(const QStringList& args, const QString& envPort = {}) {
    QProcessEnvironment env = testsupport::PexiloEnvironment();
    if (!envPort.isEmpty())
      env.insert("PEXILO_PORT", envPort);
    return RunPexilo(args, 20000, env, Installed());
  }
  // Runs in this process with dir as the executable's folder, against the clock's played devices.
  PexiloRun RunHere(const QStringList& args, PlayedClock& clock) {
    return RunInProcess(args, clock, {.appDir = dir.path()});
  }
  QTemporaryDir dir;
};

TEST_F(PortFromSettings, TheWindowsSettingsGiveThePortAndTheSpeed) {
  // This process's own PEXILO_PORT would come first.
  if (qEnvironmentVariableIsSet("PEXILO_PORT"))
    GTEST_SKIP() << "PEXILO_PORT is set";
  // A device that understands nothing but 19200 bit/s.
  PlayedDevice device(Behaviour{.speed = B19200});
  // The clock drives the played device, so its waits take no real time.
  PlayedClock clock;
  clock.Add(device);
  // The settings alone name the device's port and its one speed; the command line gives neither -p
  // nor -b.
  WriteSettings(device.Port(), "19200");
  const PexiloRun run = RunHere({"info"}, clock);
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  EXPECT_EQ(run.out, "PX1.0\n");
  // -b overrides the settings.
  EXPECT_EQ(RunHere({"info", "-b", "9600"}, clock).exitCode, 1);
}

TEST_F(PortFromSettings, PexiloPortComesBeforeTheSettings) {
  // The simulator's port reaches the run only through PEXILO_PORT, while terminal.ini names a port
  // that does not exist; exit 0 shows the variable won.
  SimProcess sim;
  WriteSettings("ttyNoSuchPort9", "9600");
  const PexiloRun run = Run({"info"}, sim.PortPath());
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
}

TEST_F(PortFromSettings, WithoutAnyPortItIsAUsageError) {
  // No envPort is given and no terminal.ini is written, so no port is known and the run stops with
  // a usage error.
  const PexiloRun run = Run({"info"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.Err().contains("no port given")) << run.Err().toStdString();
  EXPECT_TRUE(run.Err().endsWith("Try 'pexilo info --help'.\n")) << run.Err().toStdString();
  // The run must not create a settings file of its own in the folder.
  EXPECT_FALSE(QFile::exists(dir.filePath("terminal.ini")));
}

}  // namespace
