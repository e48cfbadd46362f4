#include "cli/Options.h"

namespace cli {

namespace {

struct CommandEntry {
  const char* name;
  Command command;
};
constexpr CommandEntry kCommands[] = {
    {"ports", Command::Ports}, {"info", Command::Info},       {"read", Command::Read},
    {"write", Command::Write}, {"verify", Command::Verify},   {"show", Command::Show},
    {"diff", Command::Diff},   {"convert", Command::Convert},
};

// How many FILE arguments each command takes.
int FileCount(Command command) {
  switch (command) {
    case Command::Write:
    case Command::Verify:
    case Command::Show:
      return 1;
    case Command::Diff:
    case Command::Convert:
      return 2;
    default:
      return 0;
  }
}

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

// The files a command reads, each of which needs a format it can be read in.
QStringList InputFiles(const Options& options) {
  switch (options.command) {
    case Command::Write:
    case Command::Verify:
    case Command::Show:
    case Command::Convert:
      return {options.files[0]};
    case Command::Diff:
      return options.files;
    default:
      return {};
  }
}

}  // namespace

bool IsStandardStream(const QString& file) {
  return file == QLatin1String("-");
}

program::ProgramFormat InputFormat(const Options& options, const QString& file) {
  return program::FormatOf(file, options.from).value_or(program::ProgramFormat::Pxo);
}

program::ProgramFormat ConvertOutputFormat(const Options& options) {
  const QString& out = options.files[1];
  if (IsStandardStream(out))
    return options.to.value_or(program::ProgramFormat::Text);
  return program::FormatOf(out, options.to).value_or(program::ProgramFormat::Pxo);
}

program::ProgramFormat ReadOutputFormat(const QString& file) {
  return program::FormatOf(file).value_or(program::ProgramFormat::Pxo);
}

QString CommandName(Command command) {
  for (const CommandEntry& entry : kCommands)
    if (entry.command == command)
      return QString::fromLatin1(entry.name);
  return QString();
}

bool UsesDevice(Command command) {
  return command == Command::Info || command == Command::Read || command == Command::Write ||
         command == Command::Verify;
}

std::optional<Frame> ParseFrame(const QString& text) {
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

Options ParseOptions(const QStringList& args) {
  Options options;
  QStringList positional;
  for (qsizetype i = 0; i < args.size(); ++i) {
    QString name = args[i];
    std::optional<QString> inlineValue;
    if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
      inlineValue = name.section(QLatin1Char('='), 1);
      name = name.section(QLatin1Char('='), 0, 0);
    }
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
    } else if (name == QLatin1String("--version")) {
      noValue();
      options.version = true;
    } else if (name == QLatin1String("-p") || name == QLatin1String("--port")) {
      const QString port = value();
      if (port.isEmpty())
        throw UsageError(QStringLiteral("-p needs a port name such as ttyUSB0, or a path"));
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
    } else if (name == QLatin1String("--log")) {
      options.logFile = value();
    } else if (name == QLatin1String("--verify")) {
      noValue();
      options.verifyAfterWrite = true;
    } else if (name == QLatin1String("--watch")) {
      noValue();
      options.watch = true;
    } else if (name == QLatin1String("--watch-dir")) {
      options.watchDir = value();
      options.watch = true;
    } else if (name.startsWith(QLatin1Char('-')) && name.size() > 1) {
      throw UsageError(QStringLiteral("unknown option '%1'").arg(args[i]));
    } else if (options.command == Command::None) {
      for (const CommandEntry& entry : kCommands)
        if (name == QLatin1String(entry.name))
          options.command = entry.command;
      if (options.command == Command::None)
        throw UsageError(QStringLiteral("unknown command '%1'").arg(name));
    } else {
      positional << name;
    }
  }
  if (options.help || options.version)
    return options;

  const Command command = options.command;
  const QString commandName = CommandName(command);
  if (command == Command::None)
    throw UsageError(QStringLiteral("no command given"));
  const int files = FileCount(command);
  if (positional.size() < files)
    throw UsageError(command == Command::Convert ? QStringLiteral("convert needs two files: IN OUT")
                     : files == 2
                         ? QStringLiteral("diff needs two files: FILE1 FILE2")
                         : QStringLiteral("%1 needs a program file (FILE)").arg(commandName));
  if (positional.size() > files)
    throw UsageError(
        QStringLiteral("%1 takes no argument '%2'").arg(commandName, positional[files]));
  options.files = positional;

  auto refuse = [&](bool given, const char* option) {
    if (given)
      throw UsageError(
          QStringLiteral("%1 does not take %2").arg(commandName, QString::fromLatin1(option)));
  };
  const bool device = UsesDevice(command);
  refuse(!device && !options.ports.isEmpty(), "-p");
  refuse(!device && options.baud.has_value(), "--baud");
  refuse(!device && options.flow.has_value(), "--flow");
  refuse(!device && options.frameGiven, "--frame");
  refuse(!device && options.retries != 1, "--retries");
  refuse(!device && !options.logFile.isEmpty(), "--log");
  refuse(command != Command::Read && !options.output.isEmpty(), "-o");
  refuse(command != Command::Write && options.verifyAfterWrite, "--verify");
  refuse((!device || command == Command::Info) && options.watch, "--watch");
  refuse(command == Command::Diff && options.json, "--json");
  refuse(command == Command::Convert && options.json, "--json");
  refuse(InputFiles(options).isEmpty() && options.from.has_value(), "--from");
  refuse(command != Command::Convert && options.to.has_value(), "--to");
  // Standard input has no name to tell its format by.
  for (const QString& file : InputFiles(options))
    if (IsStandardStream(file) && !options.from)
      throw UsageError(
          QStringLiteral("%1 reads standard input ('-') only with --from pxo, pxt or hex")
              .arg(commandName));
  if (command == Command::Diff && IsStandardStream(options.files[0]) &&
      IsStandardStream(options.files[1]))
    throw UsageError(QStringLiteral("diff reads standard input ('-') for one file only"));
  // A conversion guesses no format: the wrong one would be written without a word.
  if (command == Command::Convert) {
    const QString& in = options.files[0];
    const QString& out = options.files[1];
    if (!IsStandardStream(in) && !program::FormatOf(in, options.from))
      throw UsageError(QStringLiteral("convert cannot tell the format of '%1' by its extension; "
                                      "name it .pxo, .pxt or .hex, or give --from")
                           .arg(in));
    if (!IsStandardStream(out) && !program::FormatOf(out, options.to))
      throw UsageError(QStringLiteral("convert cannot tell the format of '%1' by its extension; "
                                      "name it .pxo, .pxt or .hex, or give --to")
                           .arg(out));
  }
  // Every board a watch finds would write the one file; {port} makes one file per port. Ports
  // given by name are checked once they are known to be distinct devices.
  if (command == Command::Read && !options.output.isEmpty() && options.watch &&
      !options.output.contains(QLatin1String("{port}")))
    throw UsageError(QStringLiteral(
        "with several ports, -o needs {port} in the file name, such as -o board-{port}.pxo"));
  return options;
}

}  // namespace cli
