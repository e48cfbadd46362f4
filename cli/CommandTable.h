#pragma once

#include <QFlags>
#include <QString>
#include <span>

#include "cli/Command.h"
#include "cli/CommandLine.h"

namespace cli {

struct Options;

// What a FILE argument is to its command.
enum class FileRole {
  Input,   // a program file read, in the format --from or its name tells; "-" is standard input
  Output,  // a file written; "-" is standard output
};

struct FileArgument {
  const char* name;  // as the usage errors name it: FILE, FILE1, IN, OUT
  FileRole role;
};

// The options a command may be given (--help goes with every one); any other is refused.
enum class CommandOption : unsigned {
  Port = 1U << 0,  // -p
  Baud = 1U << 1,
  Flow = 1U << 2,
  Frame = 1U << 3,
  Retries = 1U << 4,
  Log = 1U << 5,
  Output = 1U << 6,            // -o
  VerifyAfterWrite = 1U << 7,  // --verify, --no-verify
  Watch = 1U << 8,             // --watch, --watch-dir
  Json = 1U << 9,
  From = 1U << 10,
  To = 1U << 11,
  IfDifferent = 1U << 12,  // write --if-different
  DryRun = 1U << 13,       // write --dry-run
  Match = 1U << 14,        // --match
};
Q_DECLARE_FLAGS(CommandOptions, CommandOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(CommandOptions)

// A device command's: its ports and the line they are opened with.
constexpr CommandOptions kDeviceOptions = CommandOption::Port | CommandOption::Baud |
                                          CommandOption::Flow | CommandOption::Frame |
                                          CommandOption::Retries | CommandOption::Log;

// One command: what it takes, its help and how it runs. Each lives in a unit of its own under
// cli/commands/; the table in CommandTable.cpp lists them.
struct CommandEntry {
  Command command;
  const char* name;                     // as typed
  std::span<const FileArgument> files;  // in order: none, one or two
  CommandOptions options;
  // Its line in the program's help: the arguments, and what it does.
  const char* synopsis;
  const char* summary;
  QString (*help)();  // pexilo NAME --help
  // Rules of its own, looked at after the table's; throws UsageError. May be null.
  void (*check)(const Options& options);
  // Runs it and returns the exit code. May throw commands::FileRefused (exit code 4) and
  // InputInterrupted (130).
  int (*run)(const Options& options, const Environment& context);

  bool Takes(CommandOption option) const { return options.testFlag(option); }
};

// Every command, in the order the program's help lists them.
std::span<const CommandEntry* const> Commands();

// The command typed as name; null when there is none.
const CommandEntry* FindCommand(const QString& name);

// The entry of a command other than Command::None.
const CommandEntry& EntryOf(Command command);

// The command's name as typed ("read"); empty for Command::None.
QString CommandName(Command command);

}  // namespace cli
