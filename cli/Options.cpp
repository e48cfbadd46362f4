/*
 * Turns the command line's arguments into Options, throwing UsageError for any misuse. Parse makes
 * one pass over the arguments, handling --name=value, the options by name, the word help, the
 * command word and the FILE arguments. It then checks the count of files, the options the command
 * refuses, combinations of options, standard input, and last the entry's own check. ParseOptions
 * wraps Parse so that every error made with a command carries that command's name. CommandWord
 * finds that name by looking ahead, and Suggestion offers the nearest command or option by edit
 * distance.
 */
#include "cli/Options.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/FolderWatch.h"
#include "cli/HelpText.h"
#include "serial/NetworkName.h"

namespace cli {

namespace {

// least is the smallest value allowed: with 1, "0", "-3" and "abc" are refused. A number too large
// for int makes toInt fail, so it is refused too.
int ParseNumber(const QString& option, const QString& text, int least) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < least)
    throw UsageError(QStringLiteral("%1 needs a whole number of at least %2, got '%3'")
                         .arg(option)
                         .arg(least)
                         .arg(text));
  return value;
}

program::ProgramFormat ParseFormat(const QString& option, const QString& text) {
  const auto format = program::FormatFromName(text);
  if (!format)
    throw UsageError(QStringLiteral("%1 needs pxo, pxt or hex, got '%2'").arg(option, text));
  return *format;
}

// The FILE arguments a command reads, each of which needs a format it can be read in.
QStringList InputFiles(const CommandEntry& entry, const QStringList& files) {
  QStringList inputs;
  // By the time this runs, Parse has checked that files holds exactly one argument per entry.files
  // element, so index i is in range and pairs each argument with its role.
  for (size_t i = 0; i < entry.files.size(); ++i)
    if (entry.files[i].role == FileRole::Input)
      inputs << files[static_cast<qsizetype>(i)];
  return inputs;
}

// The options that not every command takes, in the order their refusals are looked for.
struct Refusable {
  CommandOption option;
  const char* name;
  // Tells whether the option was given by its value not being the default. --retries counts only
  // when it is not 1, so "--retries 1" is never refused.
  bool (*given)(const Options& options);
};
// Checked in this order, and the first refused option is the one named. Spellings that share a
// CommandOption (--verify and --no-verify, --json and --json-events) have entries of their own, so
// the message names the one given.
constexpr Refusable kRefusable[] = {
    {CommandOption::Port, "-p", [](const Options& o) { return !o.ports.isEmpty(); }},
    {CommandOption::Baud, "--baud", [](const Options& o) { return o.baud.has_value(); }},
    {CommandOption::Flow, "--flow", [](const Options& o) { return o.flow.has_value(); }},
    {CommandOption::Frame, "--frame", [](const Options& o) { return o.frameGiven; }},
    {CommandOption::Retries, "--retries", [](const Options& o) { return o.retries != 1; }},
    {CommandOption::Log, "--log", [](const Options& o) { return !o.logFile.isEmpty(); }},
    {CommandOption::Output, "-o", [](const Options& o) { return !o.output.isEmpty(); }},
    {CommandOption::VerifyAfterWrite, "--verify",
     [](const Options& o) { return o.verifyAfterWrite; }},
    {CommandOption::VerifyAfterWrite, "--no-verify", [](const Options& o) { return o.noVerify; }},
    {CommandOption::IfDifferent, "--if-different", [](const Options& o) { return o.ifDifferent; }},
    {CommandOption::DryRun, "--dry-run", [](const Options& o) { return o.dryRun; }},
    {CommandOption::Watch, "--watch", [](const Options& o) { return o.watch; }},
    {CommandOption::Match, "--match", [](const Options& o) { return !o.matches.isEmpty(); }},
    {CommandOption::Json, "--json", [](const Options& o) { return o.json; }},
    {CommandOption::Json, "--json-events", [](const Options& o) { return o.jsonEvents; }},
    {CommandOption::From, "--from", [](const Options& o) { return o.from.has_value(); }},
    {CommandOption::To, "--to", [](const Options& o) { return o.to.has_value(); }},
};

// What a command is missing when given fewer FILE arguments than it takes.
QString FilesMissing(const CommandEntry& entry) {
  const QString name = QString::fromLatin1(entry.name);
  QStringList files;
  for (const FileArgument& file : entry.files)
    files << QString::fromLatin1(file.name);
  // Any number of files other than one is told as two. For an entry with files A and B this reads
  // "NAME needs two files: A B".
  if (files.size() == 1)
    return QStringLiteral("%1 needs a program file (%2)").arg(name, files[0]);
  return QStringLiteral("%1 needs two files: %2").arg(name, files.join(QLatin1Char(' ')));
}

// Every spelling of an option, for the command word's search and for suggestions.
struct Spelling {
  const char* name;
  CommandOptions takenBy;  // empty: every command takes it
  // Whether the next argument is this option's value. Only CommandWord uses this, to skip that
  // value.
  bool takesValue;
};
// Every option Parse reads as taking a value must be listed here with takesValue set. Otherwise
// CommandWord would take its value for the command word. -h and -V are absent, so they are never
// suggested.
constexpr Spelling kSpellings[] = {
    {"--help", {}, false},
    {"--version", {}, false},
    {"-p", CommandOption::Port, true},
    {"--port", CommandOption::Port, true},
    {"-o", CommandOption::Output, true},
    {"--output", CommandOption::Output, true},
    {"--from", CommandOption::From, true},
    {"--to", CommandOption::To, true},
    {"-b", CommandOption::Baud, true},
    {"--baud", CommandOption::Baud, true},
    {"--flow", CommandOption::Flow, true},
    {"--frame", CommandOption::Frame, true},
    {"--retries", CommandOption::Retries, true},
    {"--json", CommandOption::Json, false},
    {"--json-events", CommandOption::Json, false},
    {"--log", CommandOption::Log, true},
    {"--verify", CommandOption::VerifyAfterWrite, false},
    {"--no-verify", CommandOption::VerifyAfterWrite, false},
    {"--if-different", CommandOption::IfDifferent, false},
    {"--dry-run", CommandOption::DryRun, false},
    {"--watch", CommandOption::Watch, false},
    {"--watch-dir", CommandOption::Watch, true},
    {"--match", CommandOption::Match, true},
};

bool TakesValue(const QString& option) {
  return std::any_of(std::begin(kSpellings), std::end(kSpellings), [&](const Spelling& spelling) {
    return spelling.takesValue && option == QLatin1String(spelling.name);
  });
}

// The command the arguments name: the first word that is no option nor an option's value, when
// it is a command. Found ahead, so that a mistake made before it still points to its help.
const CommandEntry* CommandWord(const QStringList& args) {
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    // "-" alone is a word (standard input), not an option.
    if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
      // An option written with '=' carries its value, so the next argument is not skipped. For
      // example, ["-p", "read", "info"] skips "read" as -p's value and looks up "info".
      if (!arg.contains(QLatin1Char('=')) && TakesValue(arg))
        ++i;
      continue;
    }
    // The first word decides: what FindCommand makes of it is returned, without looking further.
    return FindCommand(arg);
  }
  return nullptr;
}

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours ("raed", "wirte") each count one.
qsizetype EditDistance(const QString& a, const QString& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b, so the table
  // has one more row and column than the strings have characters.
  std::vector<std::vector<qsizetype>> d(a.size() + 1, std::vector<qsizetype>(b.size() + 1));
  for (qsizetype i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (qsizetype j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (qsizetype i = 1; i <= a.size(); ++i) {
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const qsizetype cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of two neighbours costs one. For "raed" and "read", d[3][3] takes d[1][1] + 1 = 1,
      // and the matching "d" carries 1 to the end.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// "; did you mean 'read'?" for the nearest candidate, or nothing when none is near. Short words
// are near too many others to guess: two edits for five letters or more, one for three or four.
QString Suggestion(const QString& typed, const QStringList& candidates) {
  qsizetype letters = typed.size();
  // Leading dashes are not counted as letters, but the distance is still taken on the whole
  // strings. So "--jsn" has 3 letters, one edit is allowed, and "--json" at distance 1 is
  // suggested.
  while (letters > 0 && typed[typed.size() - letters] == QLatin1Char('-'))
    --letters;
  const qsizetype allowed = letters >= 5 ? 2 : letters >= 3 ? 1 : 0;
  QString nearest;
  // Starting one above the allowance means only distances up to it count. The strict "<" keeps the
  // first candidate in list order on a tie.
  qsizetype best = allowed + 1;
  for (const QString& candidate : candidates) {
    const qsizetype distance = EditDistance(typed, candidate);
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest.isEmpty() ? QString() : QStringLiteral("; did you mean '%1'?").arg(nearest);
}

QString CommandSuggestion(const QString& typed) {
  QStringList names;
  for (const CommandEntry* entry : Commands())
    names << QString::fromLatin1(entry->name);
  return Suggestion(typed, names);
}

// Among the options the command takes; all of them before a command is known.
QString OptionSuggestion(const QString& typed, const CommandEntry* command) {
  QStringList names;
  for (const Spelling& spelling : kSpellings)
    if (!command || !spelling.takenBy || command->options.testAnyFlags(spelling.takenBy))
      names << QString::fromLatin1(spelling.name);
  return Suggestion(typed, names);
}

// A network port's name is checked here, so that a typing mistake is told as one (exit 2)
// rather than as a port that failed to open.
void CheckNetworkName(const QString& port) {
  // Only names in a network form that fail to parse are refused here. Local names and paths pass
  // untouched.
  if (serial::IsNetworkName(port) && !serial::ParseNetworkName(port))
    throw UsageError(QStringLiteral("-p '%1' is no network port's name: it takes the form "
                                    "rfc2217://HOST:PORT or socket://HOST:PORT, PORT a number "
                                    "from 1 to 65535 (an IPv6 HOST in brackets)")
                         .arg(port));
}

}  // namespace

bool IsStandardStream(const QString& file) {
  return file == QLatin1String("-");
}

program::ProgramFormat InputFormat(const Options& options, const QString& file) {
  return program::FileFormat(file, options.from);
}

program::ProgramFormat ConvertOutputFormat(const Options& options) {
  // Reads the second FILE, so options.files must hold at least two. For standard output with no
  // --to, the step table as text is written.
  const QString& out = options.files[1];
  if (IsStandardStream(out))
    return options.to.value_or(program::ProgramFormat::Text);
  return program::FileFormat(out, options.to);
}

// The output format comes from the file's extension alone; --to has no part in it.
program::ProgramFormat ReadOutputFormat(const QString& file) {
  return program::FileFormat(file);
}

std::optional<Frame> ParseFrame(const QString& text) {
  // At least a data digit, a parity letter and a stop figure, so "8N" is refused. The parity
  // letter's case does not matter ("7e1" is 7, even, 1). The stop bits must be exactly 1, 1.5 or
  // 2, so "8N1.5" is accepted and "8N3" is not.
  if (text.size() < 3)
    return std::nullopt;
  Frame frame;
  switch (text[0].unicode()) {
    case '5':
      frame.dataBits = serial::TDataBits::dbFive;
      break;
    case '6':
      frame.dataBits = serial::TDataBits::dbSix;
      break;
    case '7':
      frame.dataBits = serial::TDataBits::dbSeven;
      break;
    case '8':
      frame.dataBits = serial::TDataBits::dbEight;
      break;
    default:
      return std::nullopt;
  }
  switch (text[1].toUpper().unicode()) {
    case 'N':
      frame.parity = serial::TParityBits::prNone;
      break;
    case 'O':
      frame.parity = serial::TParityBits::prOdd;
      break;
    case 'E':
      frame.parity = serial::TParityBits::prEven;
      break;
    case 'M':
      frame.parity = serial::TParityBits::prMark;
      break;
    case 'S':
      frame.parity = serial::TParityBits::prSpace;
      break;
    default:
      return std::nullopt;
  }
  const QString stop = text.mid(2);
  if (stop == QLatin1String("1"))
    frame.stopBits = serial::TStopBits::sbOneStopBit;
  else if (stop == QLatin1String("1.5"))
    frame.stopBits = serial::TStopBits::sbOne5StopBits;
  else if (stop == QLatin1String("2"))
    frame.stopBits = serial::TStopBits::sbTwoStopBits;
  else
    return std::nullopt;
  return frame;
}

namespace {

Options Parse(const QStringList& args) {
  Options options;
  QStringList positional;
  bool helpWord = false;  // "pexilo help [COMMAND]"
  for (qsizetype i = 0; i < args.size(); ++i) {
    QString name = args[i];
    std::optional<QString> inlineValue;
    // Only long options are split at '='. section from field 1 keeps every later '=', so
    // "--match=a=b" gives the value "a=b".
    if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
      inlineValue = name.section(QLatin1Char('='), 1);
      name = name.section(QLatin1Char('='), 0, 0);
    }
    // Without an inline value, the next argument is consumed whatever it looks like. "-o -" takes
    // "-" as the output.
    auto value = [&]() -> QString {
      if (inlineValue)
        return *inlineValue;
      if (i + 1 >= args.size())
        throw UsageError(QStringLiteral("option %1 needs a value").arg(name));
      return args[++i];
    };
    auto noValue = [&] {
      if (inlineValue)
        throw UsageError(QStringLiteral("option %1 takes no value").arg(name));
    };
    if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
      noValue();
      options.help = true;
    } else if (name == QLatin1String("-V") || name == QLatin1String("--version")) {
      noValue();
      options.version = true;
    } else if (name == QLatin1String("-p") || name == QLatin1String("--port")) {
      const QString port = value();
      // An empty name is refused here. A network name is checked for its form before it is kept.
      if (port.isEmpty())
        throw UsageError(
            WithSystemPortNames(QStringLiteral("-p needs a port name such as ttyUSB0, or a path")));
      CheckNetworkName(port);
      options.ports << port;
    } else if (name == QLatin1String("-o") || name == QLatin1String("--output")) {
      options.output = value();
    } else if (name == QLatin1String("--from")) {
      options.from = ParseFormat(name, value());
    } else if (name == QLatin1String("--to")) {
      options.to = ParseFormat(name, value());
    } else if (name == QLatin1String("-b") || name == QLatin1String("--baud")) {
      options.baud = ParseNumber(name, value(), 1);
    } else if (name == QLatin1String("--flow")) {
      const QString text = value();
      if (text == QLatin1String("none"))
        options.flow = serial::TFlowControl::fcNone;
      else if (text == QLatin1String("hardware"))
        options.flow = serial::TFlowControl::fcHardware;
      else if (text == QLatin1String("software"))
        options.flow = serial::TFlowControl::fcSoftware;
      else
        throw UsageError(
            QStringLiteral("--flow needs none, hardware or software, got '%1'").arg(text));
    } else if (name == QLatin1String("--frame")) {
      const QString text = value();
      const auto frame = ParseFrame(text);
      if (!frame)
        throw UsageError(QStringLiteral("--frame needs data bits 5-8, parity N/O/E/M/S and stop "
                                        "bits 1/1.5/2, such as 8N1, got '%1'")
                             .arg(text));
      options.frame = *frame;
      options.frameGiven = true;
    } else if (name == QLatin1String("--retries")) {
      options.retries = ParseNumber(name, value(), 1);
    } else if (name == QLatin1String("--json")) {
      noValue();
      options.json = true;
    } else if (name == QLatin1String("--json-events")) {
      noValue();
      options.jsonEvents = true;
    } else if (name == QLatin1String("--log")) {
      options.logFile = value();
    } else if (name == QLatin1String("--verify")) {
      noValue();
      options.verifyAfterWrite = true;
    } else if (name == QLatin1String("--no-verify")) {
      noValue();
      options.noVerify = true;
    } else if (name == QLatin1String("--if-different")) {
      noValue();
      options.ifDifferent = true;
    } else if (name == QLatin1String("--dry-run")) {
      noValue();
      options.dryRun = true;
    } else if (name == QLatin1String("--watch")) {
      noValue();
      options.watch = true;
    } else if (name == QLatin1String("--watch-dir")) {
      // Refused before the value is read where the system has no folder to watch. A folder to
      // watch implies --watch.
      if (const QString why = NoFolderWatchReason(); !why.isEmpty())
        throw UsageError(QStringLiteral("--watch-dir: ") + why);
      options.watchDir = value();
      options.watch = true;
    } else if (name == QLatin1String("--match")) {
      options.matches << ParsePortMatch(value());
    } else if (name.startsWith(QLatin1Char('-')) && name.size() > 1) {
      throw UsageError(QStringLiteral("unknown option '%1'").arg(args[i]) +
                       OptionSuggestion(name, CommandWord(args)));
    } else if (options.command == Command::None && !helpWord && name == QLatin1String("help")) {
      helpWord = true;
      options.help = true;
    } else if (options.command == Command::None) {
      const CommandEntry* entry = FindCommand(name);
      if (!entry)
        throw UsageError(QStringLiteral("unknown command '%1'").arg(name) +
                         CommandSuggestion(name));
      options.command = entry->command;
    } else if (helpWord) {
      throw UsageError(QStringLiteral("help takes one command, got '%1'").arg(name));
    } else {
      // The FILE arguments, "-" among them, in the order given.
      positional << name;
    }
  }
  // Help and version skip every later check, so "pexilo read --help" needs no files.
  if (options.help || options.version)
    return options;

  if (options.command == Command::None)
    throw UsageError(QStringLiteral("no command given"));
  const CommandEntry& entry = EntryOf(options.command);
  const QString commandName = QString::fromLatin1(entry.name);
  const auto files = static_cast<qsizetype>(entry.files.size());
  // The count of FILE arguments must match the entry exactly, neither fewer nor more.
  if (positional.size() < files)
    throw UsageError(FilesMissing(entry));
  if (positional.size() > files)
    throw UsageError(
        QStringLiteral("%1 takes no argument '%2'").arg(commandName, positional[files]));
  options.files = positional;

  for (const Refusable& refusable : kRefusable)
    if (!entry.Takes(refusable.option) && refusable.given(options))
      throw UsageError(QStringLiteral("%1 does not take %2")
                           .arg(commandName, QString::fromLatin1(refusable.name)));
  // Both would share standard output, where a script takes every line as one kind.
  if (options.json && options.jsonEvents)
    throw UsageError(QStringLiteral("--json and --json-events do not go together; give one"),
                     commandName);
  if (!options.matches.isEmpty() && entry.Takes(CommandOption::Watch)) {
    // Checked only for commands that take --watch. An error given the command's name here is
    // passed on unchanged by ParseOptions.
    if (const QString why = NoPortMatchReason(); !why.isEmpty())
      throw UsageError(QStringLiteral("--match: ") + why, commandName);
    // Ports given with -p are chosen already.
    if (!options.watch)
      throw UsageError(
          QStringLiteral("--match chooses the ports a watch runs; it needs --watch or --watch-dir"),
          commandName);
  }
  // Standard input has no name to tell its format by, and it can be read once.
  const QStringList inputs = InputFiles(entry, options.files);
  for (const QString& file : inputs)
    if (IsStandardStream(file) && !options.from)
      throw UsageError(
          QStringLiteral("%1 reads standard input ('-') only with --from pxo, pxt or hex")
              .arg(commandName));
  // Standard input can be read once, so only one input may be "-".
  if (std::count_if(inputs.begin(), inputs.end(), IsStandardStream) > 1)
    throw UsageError(
        QStringLiteral("%1 reads standard input ('-') for one file only").arg(commandName));
  // The entry's own check runs last, on options whose files and general rules already hold.
  if (entry.check)
    entry.check(options);
  return options;
}

}  // namespace

Options ParseOptions(const QStringList& args) {
  try {
    return Parse(args);
  } catch (const UsageError& error) {
    // An error that already names its command is passed on as it is.
    if (!error.Command().isEmpty())
      throw;
    // Any mistake made with a command points to that command's help.
    const CommandEntry* command = CommandWord(args);
    // With no command word among the arguments, the error stays as it was. Otherwise it is thrown
    // again with the same text and that command's name.
    if (!command)
      throw;
    throw UsageError(QString::fromUtf8(error.what()), QString::fromLatin1(command->name));
  }
}

}  // namespace cli
