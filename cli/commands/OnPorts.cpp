/*
 * Runs a device command on one or more ports. It takes port defaults from the window's settings
 * file, settles the ports and drops repeated names, then refuses clashing output and log files. It
 * loads the program file for commands that take one, then hands a Job to a Runner and waits in a
 * local event loop until it finishes. Every refusal here comes before any port is opened.
 */
#include "cli/commands/OnPorts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <memory>
#include <optional>

#include "cli/CommandLine.h"
#include "cli/ExitCodes.h"
#include "cli/FileMessages.h"
#include "cli/Hints.h"
#include "cli/LineLog.h"
#include "cli/PortNames.h"
#include "cli/Runner.h"
#include "cli/commands/Common.h"
#include "program/ProgramFile.h"
#include "serial/ComPort.h"
#include "serial/PortList.h"
#include "settings/PortSettingsFile.h"
#include "settings/SettingsLocation.h"

namespace cli::commands {

namespace {

// Two ports that would write one file: one board's program would be lost.
std::optional<QString> OutputClash(const Options& options, const QStringList& ports) {
  if (options.output.isEmpty())
    return std::nullopt;
  const QStringList labels = DistinctLabels(ports);
  for (qsizetype i = 0; i < ports.size(); ++i) {
    // Each pair is compared once, and the first clash found is the one reported. For example, if
    // both ports map -o board.pxo to one file, the message adds the advice to put {port} in the
    // name.
    for (qsizetype j = 0; j < i; ++j) {
      const QString file = OutputFileFor(options.output, ports[i]);
      if (!SameFile(file, OutputFileFor(options.output, ports[j])))
        continue;
      QString text =
          QStringLiteral("the ports %1 and %2 would both write %3").arg(labels[j], labels[i], file);
      if (!options.output.contains(QLatin1String("{port}")))
        text += QStringLiteral(
            "; with several ports, -o needs {port} in the file name, such as -o board-{port}.pxo");
      else
        text += QStringLiteral("; give each port a file of its own");
      return text;
    }
  }
  return std::nullopt;
}

// A log written over a program file would destroy it, or the program file would get the log.
std::optional<QString> LogClash(const Options& options, const QStringList& ports) {
  if (options.logFile.isEmpty())
    return std::nullopt;
  // Standard streams cannot clash. The inputs and every port's -o file are gathered, and any one
  // of them that is the log refuses the run.
  QStringList files;
  for (const QString& file : options.files)
    if (!IsStandardStream(file))
      files << file;
  if (!options.output.isEmpty())
    for (const QString& port : ports)
      files << OutputFileFor(options.output, port);
  for (const QString& file : files)
    if (SameFile(options.logFile, file))
      return QStringLiteral("the log %1 is the program file %2; give the log a name of its own")
          .arg(options.logFile, file);
  return std::nullopt;
}

serial::TBaudRate BaudRateOf(int bitsPerSecond) {
  const QStringList& texts = serial::BaudRateTexts();
  // The search leaves out index 0. A rate that matches no entry becomes brCustom, and the caller
  // keeps the number itself in customBaudRate either way.
  for (qsizetype i = 1; i < texts.size(); ++i) {
    const auto value = static_cast<serial::TBaudRate>(i);
    if (serial::BaudRateNumber(value) == bitsPerSecond)
      return value;
  }
  return serial::TBaudRate::brCustom;
}

// fileDone: see RunOnPortsWithFile; null for a command without a program file.
int Run(const Options& options, const Environment& context, const QString* fileDone) {
  // The window's settings give the defaults; they are read, never written.
  serial::TComPort defaults;
  // The port is cleared first, so a default port exists only when the settings file supplies one.
  defaults.SetPort(QString());
  const QString settingsFile = settings::SettingsFileLocation(WindowFolder(context.appDir));
  try {
    const settings::TMemIniFile ini(settingsFile);
    settings::ReadPortSettings(ini, defaults);
  } catch (const std::exception& error) {
    Err(context.console, QStringLiteral("pexilo: the window's settings are not used: ") +
                             QString::fromUtf8(error.what()));
    // An unreadable settings file is not fatal: after saying why, the run goes on at 9600 with no
    // flow control.
    defaults.SetBaudRate(serial::TBaudRate::br9600);
    defaults.SetFlowControlChoice(serial::TFlowControl::fcNone);
  }

  QStringList ports = options.ports;
  QString source = QStringLiteral("from -p");
  // In watch mode, an empty list stays empty. Otherwise PEXILO_PORT goes before the settings file,
  // and source records where the port came from for the Runner.
  if (ports.isEmpty() && !options.watch) {
    const QString fromEnv = qEnvironmentVariable("PEXILO_PORT");
    const QString port = !fromEnv.isEmpty() ? fromEnv : defaults.Port();
    source = !fromEnv.isEmpty() ? QStringLiteral("from PEXILO_PORT")
                                : QStringLiteral("from ") + QDir::toNativeSeparators(settingsFile);
    if (port.isEmpty()) {
      Err(context.console,
          QStringLiteral("pexilo %1: no port given; use -p PORT (or set PEXILO_PORT).")
              .arg(CommandName(options.command)));
      Err(context.console, MissingPortHint(serial::SystemSerialPorts()));
      return WrongUse(context.console, options.command, QString());
    }
    ports << port;
  }
  // Each name is turned into a port before repeats are sought, so two spellings of one port can be
  // found equal.
  for (QString& port : ports)
    port = PortFromName(port);
  // Names of one device (a link, its by-id name) run it once.
  const DistinctPorts distinct = DropRepeatedPorts(ports);
  for (const RepeatedPort& repeated : distinct.repeated)
    Err(context.console,
        repeated.name == repeated.first
            ? QStringLiteral("pexilo: the port %1 is given twice; it runs once.").arg(repeated.name)
            : QStringLiteral("pexilo: %1 is the port %2; it runs once.")
                  .arg(repeated.name, repeated.first));
  ports = distinct.ports;
  // The clash is judged on the ports left after repeats are dropped, since a port given twice
  // would otherwise clash with itself.
  if (const std::optional<QString> clash = OutputClash(options, ports))
    return WrongUse(context.console, options.command, *clash);

  Job job;
  job.command = options.command;
  job.connectAttempts = options.retries;
  if (options.verifyAfterWrite)
    job.verify = VerifyAfterWrite::Always;
  else if (options.noVerify)
    job.verify = VerifyAfterWrite::Never;
  // A dry run writes nothing, whatever else is asked.
  if (options.dryRun)
    job.writeMode = WriteMode::DryRun;
  else if (options.ifDifferent)
    job.writeMode = WriteMode::IfDifferent;
  job.output = options.output;
  job.outputFormat = ReadOutputFormat(options.output);
  job.setup.baudRate = defaults.BaudRate();
  job.setup.customBaudRate = defaults.CustomBaudRate();
  job.setup.flow = defaults.FlowControlChoice();
  // An explicit rate overrides the settings. For example, a rate that no entry has, such as
  // 250000, runs as brCustom with customBaudRate 250000.
  if (options.baud) {
    job.setup.baudRate = BaudRateOf(*options.baud);
    job.setup.customBaudRate = *options.baud;
  }
  if (options.flow)
    job.setup.flow = *options.flow;
  job.setup.frame = options.frame;
  // fileDone is set only through RunOnPortsWithFile. The file is loaded after the port checks and
  // before any port is opened.
  if (fileDone) {
    try {
      job.fileImage = LoadImage(options, options.files[0], context.stops);
      job.fileName = ShownFileName(options.files[0]);
    } catch (const FileRefused& refused) {
      Err(context.console, QStringLiteral("pexilo: ") + refused.message);
      return kExitFileError;
    }
    // 0x53 alone would leave the device waiting for an image, and the next command byte
    // would become its program. Nor can an empty program be verified: a device that holds none
    // answers Read as one that does not answer at all.
    if (job.fileImage.isEmpty()) {
      Err(context.console, QStringLiteral("pexilo: %1: holds no program (0 steps); nothing was %2")
                               .arg(ShownFileName(options.files[0]), *fileDone));
      return kExitFileError;
    }
  }
  // This check must come after the output files are known and before LineLog opens the log over a
  // program file.
  if (const std::optional<QString> clash = LogClash(options, ports))
    return WrongUse(context.console, options.command, *clash);

  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<LineLog> log;
  if (!options.logFile.isEmpty()) {
    try {
      log = std::make_unique<LineLog>(options.logFile, clock);
    } catch (const program::EInOutError& error) {
      Err(context.console, QStringLiteral("pexilo: ") + FileErrorText(error, FileAction::Open));
      return kExitFileError;
    }
  }

  job.clock = context.clock;
  Runner runner(options, job, log.get(), context.stops, context.console);
  QEventLoop untilFinished;
  // The connection is queued so that a finished signal emitted inside Start, before exec runs,
  // still quits the loop once it runs.
  QObject::connect(&runner, &Runner::finished, &untilFinished, &QEventLoop::quit,
                   Qt::QueuedConnection);
  // When Start fails, it has already settled the exit code, and the loop is never entered.
  if (!runner.Start(ports, source))
    return runner.ExitCode();
  untilFinished.exec();
  return runner.ExitCode();
}

}  // namespace

int RunOnPorts(const Options& options, const Environment& context) {
  return Run(options, context, nullptr);
}

// done words the empty-file message; with "written", an empty file reports "nothing was written".
int RunOnPortsWithFile(const Options& options, const Environment& context, const QString& done) {
  return Run(options, context, &done);
}

}  // namespace cli::commands
