// The command table, in-process: which options and FILE arguments each command takes, the
// usage errors for the rest, and the names the outcomes are printed under.
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <ostream>
#include <string>

#include "cli/CommandTable.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "support/core/Printers.h"

namespace {

using cli::Command;
using cli::CommandEntry;
using cli::CommandOption;
using cli::ParseOptions;
using cli::UsageError;

// Every command and its name as typed.
constexpr struct {
  Command command;
  const char* name;
} kCommands[] = {
    {Command::Ports, "ports"}, {Command::Info, "info"},       {Command::Read, "read"},
    {Command::Write, "write"}, {Command::Verify, "verify"},   {Command::Show, "show"},
    {Command::Diff, "diff"},   {Command::Convert, "convert"}, {Command::UdevRule, "udev-rule"},
};

// The message of the UsageError args raise; empty when they parse.
std::string ParseError(const QStringList& args) {
  try {
    ParseOptions(args);
  } catch (const UsageError& error) {
    return error.what();
  }
  return {};
}

TEST(CommandTable, EveryCommandHasOneEntryFoundByItsName) {
  for (const auto& [command, name] : kCommands) {
    SCOPED_TRACE(name);
    const CommandEntry& entry = cli::EntryOf(command);
    EXPECT_EQ(entry.command, command);
    EXPECT_STREQ(entry.name, name);
    EXPECT_EQ(cli::FindCommand(name), &entry);
    EXPECT_EQ(cli::CommandName(command), name);
  }
  EXPECT_EQ(cli::Commands().size(), std::size(kCommands));
  EXPECT_EQ(cli::FindCommand("flash"), nullptr);
  EXPECT_EQ(cli::CommandName(Command::None), "");
}

// Standard input has no name to tell its format by: a command that reads a file must take it.
TEST(CommandTable, ACommandThatReadsAFileTakesFrom) {
  for (const CommandEntry* entry : cli::Commands()) {
    for (const cli::FileArgument& file : entry->files) {
      if (file.role == cli::FileRole::Input) {
        EXPECT_TRUE(entry->Takes(CommandOption::From)) << entry->name;
      }
    }
  }
}

struct OptionCase {
  const char* option;  // as the refusal names it
  QStringList args;
};

const OptionCase kOptions[] = {
    {"-p", {"-p", "ttyS0"}},
    {"--baud", {"-b", "9600"}},
    {"--flow", {"--flow", "none"}},
    {"--frame", {"--frame", "7E1"}},
    {"--retries", {"--retries", "2"}},
    {"--log", {"--log", "line.log"}},
    {"-o", {"-o", "board-{port}.pxo"}},
    {"--verify", {"--verify"}},
    {"--watch", {"--watch"}},
    {"--watch", {"--watch-dir", "/tmp"}},
    {"--json", {"--json"}},
    {"--from", {"--from", "pxt"}},
    {"--to", {"--to", "hex"}},
};

struct CommandCase {
  const char* name;
  QStringList files;    // as many as it takes
  QStringList takes;    // the options of kOptions it takes
  const char* lacking;  // the usage error with too few files
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

const QStringList kDevice = {"-p", "--baud", "--flow", "--frame", "--retries", "--log"};

class CommandOptions : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandOptions, TakesItsOwnOptionsAndRefusesEveryOther) {
  const CommandCase& c = GetParam();
  EXPECT_EQ(ParseError(QStringList{c.name} + c.files), "");
  for (const OptionCase& option : kOptions) {
    SCOPED_TRACE(option.args.join(' ').toStdString());
    const std::string refusal = c.name + std::string(" does not take ") + option.option;
    EXPECT_EQ(ParseError(QStringList{c.name} + c.files + option.args),
              c.takes.contains(option.option) ? std::string() : refusal);
  }
}

TEST_P(CommandOptions, NamesTheFilesItLacksAndRefusesOneMore) {
  const CommandCase& c = GetParam();
  for (qsizetype given = 0; given < c.files.size(); ++given) {
    EXPECT_EQ(ParseError(QStringList{c.name} + c.files.mid(0, given)), c.lacking);
  }
  EXPECT_EQ(ParseError(QStringList{c.name} + c.files + QStringList{"extra.pxo"}),
            c.name + std::string(" takes no argument 'extra.pxo'"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandOptions,
    testing::Values(
        CommandCase{"ports", {}, {"--json"}, ""},
        CommandCase{"info", {}, kDevice + QStringList{"--json"}, ""},
        CommandCase{"read", {}, kDevice + QStringList{"-o", "--watch", "--json"}, ""},
        CommandCase{"write",
                    {"a.pxo"},
                    kDevice + QStringList{"--verify", "--watch", "--json", "--from"},
                    "write needs a program file (FILE)"},
        CommandCase{"verify",
                    {"a.pxo"},
                    kDevice + QStringList{"--watch", "--json", "--from"},
                    "verify needs a program file (FILE)"},
        CommandCase{"show", {"a.pxo"}, {"--json", "--from"}, "show needs a program file (FILE)"},
        CommandCase{"diff", {"a.pxo", "b.pxt"}, {"--from"}, "diff needs two files: FILE1 FILE2"},
        CommandCase{
            "convert", {"a.pxo", "b.hex"}, {"--from", "--to"}, "convert needs two files: IN OUT"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// The first problem found is the one named: the file count, then the options in a fixed order,
// then standard input, then the command's own rules.
TEST(CommandTable, NamesTheFirstProblemOfSeveral) {
  const struct {
    QStringList args;
    std::string error;
  } cases[] = {
      {{"show", "-p", "ttyS0", "--to", "hex"}, "show needs a program file (FILE)"},
      {{"show", "a", "--to", "hex", "--log", "l", "-p", "ttyS0"}, "show does not take -p"},
      {{"diff", "-", "-", "--json"}, "diff does not take --json"},
      {{"diff", "-", "-"}, "diff reads standard input ('-') only with --from pxo, pxt or hex"},
      {{"diff", "-", "-", "--from", "hex"}, "diff reads standard input ('-') for one file only"},
      {{"convert", "-", "b"},
       "convert reads standard input ('-') only with --from pxo, pxt or hex"},
      {{"convert", "a", "b", "--from", "hex"},
       "convert cannot tell the format of 'b' by its extension; name it .pxo, .pxt or .hex, or "
       "give --to"},
      {{"read", "--watch", "-o", "x.pxo", "--verify"}, "read does not take --verify"},
      {{"info", "--match", "0403:6001"}, "info does not take --match"},
      {{"ports", "--json", "--match", "0403:6001"}, "ports does not take --match"},
      {{"read", "--match", "0403:6001"},
       "--match chooses the ports a watch runs; it needs --watch or --watch-dir"},
      {{"write", "a.pxo", "-p", "ttyS0", "--match", "0403:6001"},
       "--match chooses the ports a watch runs; it needs --watch or --watch-dir"},
      {{"read", "--watch", "--match", "0403:6001", "--verify"}, "read does not take --verify"},
      {{"udev-rule", "--json"}, "udev-rule does not take --json"},
      {{"udev-rule"}, "udev-rule needs --match VALUE, such as --match 0403:6001"},
      {{"read", "--watch", "-o", "x.pxo"},
       "with several ports, -o needs {port} in the file name, such as -o board-{port}.pxo"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseError(c.args), c.error) << c.args.join(' ').toStdString();
}

// "-" as a file read is standard input, once and with --from; as convert's OUT it is standard
// output, which needs neither.
TEST(CommandTable, TakesStandardStreamsAsFiles) {
  EXPECT_EQ(ParseError({"convert", "a.pxo", "-"}), "");
  EXPECT_EQ(ParseError({"diff", "-", "b.pxo", "--from", "pxo"}), "");
  EXPECT_EQ(ParseError({"write", "-", "--from", "pxt"}), "");
}

// JSON names the command as typed, and only read and show carry the image.
TEST(CommandTable, JsonNamesTheCommandAsTyped) {
  for (const auto& [command, name] : kCommands) {
    SCOPED_TRACE(name);
    cli::Outcome outcome;
    outcome.command = command;
    outcome.image = QByteArray("\x01\x0A", 2);
    outcome.bytes = 2;
    const QJsonObject object = QJsonDocument::fromJson(cli::JsonLine(outcome)).object();
    EXPECT_EQ(object["command"].toString(), name);
    EXPECT_EQ(object.contains("image"), command == Command::Read || command == Command::Show);
  }
}

}  // namespace
