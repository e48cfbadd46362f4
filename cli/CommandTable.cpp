/*
 * Keeps the fixed list of command entries and finds one by typed name or by enum value. Commands()
 * hands out the list in its own order.
 */
#include "cli/CommandTable.h"

#include <QtGlobal>

#include "cli/commands/Commands.h"

namespace cli {

namespace {

// A new command: its unit under commands/, and one line here.
constexpr const CommandEntry* kCommands[] = {
    &commands::kPorts, &commands::kInfo,    &commands::kRead,
    &commands::kWrite, &commands::kVerify,  &commands::kShow,
    &commands::kDiff,  &commands::kConvert, &commands::kUdevRule,
};

}  // namespace

std::span<const CommandEntry* const> Commands() {
  return kCommands;
}

// A linear, case-sensitive scan; an unknown or empty name gives null.
const CommandEntry* FindCommand(const QString& name) {
  for (const CommandEntry* entry : kCommands)
    if (name == QLatin1String(entry->name))
      return entry;
  return nullptr;
}

const CommandEntry& EntryOf(Command command) {
  for (const CommandEntry* entry : kCommands)
    if (entry->command == command)
      return *entry;
  // Aborts the program: reached for Command::None or any value without an entry, so callers must
  // rule those out first.
  qFatal("pexilo: command %d has no entry", static_cast<int>(command));
}

QString CommandName(Command command) {
  // None is tested first because EntryOf would abort on it.
  return command == Command::None ? QString() : QString::fromLatin1(EntryOf(command).name);
}

}  // namespace cli
