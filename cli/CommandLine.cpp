#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <optional>

#include "cli/ExitCodes.h"
#include "cli/FileMessages.h"
#include "cli/HelpText.h"
#include "cli/Hints.h"
#include "cli/LineLog.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "cli/PortInfo.h"
#include "cli/PortNames.h"
#include "cli/ProgramIo.h"
#include "cli/Runner.h"
#include "cli/StepText.h"
#include "program/ProgramFile.h"
#include "program/ProgramFormats.h"
#include "serial/ComPort.h"
#include "settings/PortSettingsFile.h"
#include "settings/SettingsLocation.h"

#ifndef PEXILO_VERSION
#define PEXILO_VERSION "0.1"
#endif

namespace cli {

namespace {

// A program file refused before any port is touched.
struct FileRefused {
  QString message;
};

// Both errors' texts name the file; a malformed one's also the line and column. Raises
// InputInterrupted when a stop signal ends the wait for standard input.
QByteArray LoadImage(const Options& options, const QString& fileName, StopRequests* stops) {
  try {
    return ReadProgram(fileName, InputFormat(options, fileName), stops);
  } catch (const program::EInOutError& error) {
    throw FileRefused{FileErrorText(error, FileAction::Read)};
  } catch (const program::EFormatError& error) {
    throw FileRefused{QString::fromUtf8(error.what())};
  }
}

// One line for people: names in it from outside are shown, not obeyed.
void Err(const QString& text) {
  WriteErr((Shown(text) + QLatin1Char('\n')).toUtf8());
}

QStringList ExistingPortNames() {
  QStringList names;
  for (const PortDescription& port : DescribePorts())
    names << port.name;
  return names;
}

int Ports(const Options& options) {
  const QList<PortDescription> ports = DescribePorts();
  QByteArray out;
  for (const PortDescription& port : ports) {
    if (options.json) {
      QJsonObject object{
          {QStringLiteral("port"), port.name},
          {QStringLiteral("path"), port.path},
          {QStringLiteral("by_id"), QJsonArray::fromStringList(port.byIdNames)},
          {QStringLiteral("driver"), port.driver},
          {QStringLiteral("usb_id"), port.usbId},
          {QStringLiteral("manufacturer"), port.manufacturer},
          {QStringLiteral("product"), port.product},
          {QStringLiteral("serial_number"), port.serialNumber},
          {QStringLiteral("accessible"), port.accessible},
      };
      out += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
      continue;
    }
    QStringList fields{port.name.leftJustified(10), port.path.leftJustified(16),
                       port.driver.isEmpty() ? QStringLiteral("-") : port.driver};
    if (!port.usbId.isEmpty())
      fields << port.usbId;
    const QString strings = QStringList{port.manufacturer, port.product, port.serialNumber}
                                .filter(QRegularExpression(QStringLiteral(".")))
                                .join(QLatin1Char(' '));
    if (!strings.isEmpty())
      fields << strings;
    if (!port.accessible)
      fields << QStringLiteral("(no access)");
    // Names and USB strings come from the devices.
    out += Shown(fields.join(QStringLiteral("  "))).toUtf8() + '\n';
    for (const QString& link : port.byIdNames)
      out += "  " + Shown(link).toUtf8() + '\n';
  }
  if (const int error = WriteOut(out))
    return EndForLostOutput(StandardOutputLost(error));
  if (ports.isEmpty() && !options.json)
    Err(QStringLiteral("No serial ports found."));
  return kExitOk;
}

int Show(const Options& options, StopRequests* stops) {
  const QString& file = options.files[0];
  Outcome outcome;
  outcome.command = Command::Show;
  int code = kExitOk;
  try {
    outcome.image = LoadImage(options, file, stops);
    outcome.steps = static_cast<int>(outcome.image.size() / 2);
    outcome.bytes = static_cast<int>(outcome.image.size());
  } catch (const FileRefused& refused) {
    code = kExitFileError;
    outcome.code = code;
    outcome.message = refused.message;
  }
  const QByteArray out = options.json      ? JsonLine(outcome) + '\n'
                         : code == kExitOk ? program::FormatProgramText(outcome.image)
                                           : QByteArray();
  if (const int error = WriteOut(out))
    return EndForLostOutput(StandardOutputLost(error));
  if (code != kExitOk)
    Err(QStringLiteral("pexilo: ") + outcome.message);
  return code;
}

// "-" in messages and headers would read as a missing name (or step).
QString ShownFileName(const QString& file) {
  return IsStandardStream(file) ? kStdinName : file;
}

int Diff(const Options& options, StopRequests* stops) {
  const QByteArray first = LoadImage(options, options.files[0], stops);
  const QByteArray second = LoadImage(options, options.files[1], stops);
  const auto shown = [](const QString& file) { return Shown(ShownFileName(file)); };
  const StepDiff diff = DiffSteps(first, second, shown(options.files[0]), shown(options.files[1]));
  if (const int error = WriteOut(diff.text.toUtf8()))
    return EndForLostOutput(StandardOutputLost(error));
  if (diff.differing == 0) {
    Err(QStringLiteral("The files hold the same program."));
    return kExitOk;
  }
  Err(QStringLiteral("%1 step(s) differ.").arg(diff.differing));
  return kExitDeviceFailed;
}

int Convert(const Options& options, StopRequests* stops) {
  const QByteArray image = LoadImage(options, options.files[0], stops);
  const QString& out = options.files[1];
  if (IsStandardStream(out)) {
    if (const int error = WriteOut(program::EncodeProgram(image, ConvertOutputFormat(options))))
      return EndForLostOutput(StandardOutputLost(error));
    return kExitOk;
  }
  try {
    program::SaveProgramAs(out, image, ConvertOutputFormat(options));
  } catch (const program::EInOutError& error) {
    throw FileRefused{FileErrorText(error, FileAction::Write)};
  }
  return kExitOk;
}

// Two ports that would write one file: one board's program would be lost.
std::optional<QString> OutputClash(const Options& options, const QStringList& ports) {
  if (options.output.isEmpty())
    return std::nullopt;
  const QStringList labels = DistinctLabels(ports);
  for (qsizetype i = 0; i < ports.size(); ++i) {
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
  for (qsizetype i = 1; i < texts.size(); ++i) {
    const auto value = static_cast<serial::TBaudRate>(i);
    if (serial::BaudRateNumber(value) == bitsPerSecond)
      return value;
  }
  return serial::TBaudRate::brCustom;
}

int DeviceCommand(const Options& options, const QString& appDir, StopRequests* stops) {
  // The window's settings give the defaults; they are read, never written.
  serial::TComPort defaults;
  defaults.SetPort(QString());
  try {
    const settings::TMemIniFile ini(settings::SettingsFileLocation(WindowFolder(appDir)));
    settings::ReadPortSettings(ini, defaults);
  } catch (const std::exception& error) {
    Err(QStringLiteral("pexilo: the window's settings are not used: ") +
        QString::fromUtf8(error.what()));
    defaults.SetBaudRate(serial::TBaudRate::br9600);
    defaults.SetFlowControlChoice(serial::TFlowControl::fcNone);
  }

  QStringList ports = options.ports;
  if (ports.isEmpty() && !options.watch) {
    const QString fromEnv = qEnvironmentVariable("PEXILO_PORT");
    const QString port = !fromEnv.isEmpty() ? fromEnv : defaults.Port();
    if (port.isEmpty()) {
      Err(QStringLiteral("pexilo %1: no port given; use -p PORT (or set PEXILO_PORT).")
              .arg(CommandName(options.command)));
      Err(MissingPortHint(ExistingPortNames()));
      return kExitUsage;
    }
    ports << port;
  }
  // Names of one device (a link, its by-id name) run it once.
  const DistinctPorts distinct = DropRepeatedPorts(ports);
  for (const RepeatedPort& repeated : distinct.repeated)
    Err(repeated.name == repeated.first
            ? QStringLiteral("pexilo: the port %1 is given twice; it runs once.").arg(repeated.name)
            : QStringLiteral("pexilo: %1 is the port %2; it runs once.")
                  .arg(repeated.name, repeated.first));
  ports = distinct.ports;
  if (const std::optional<QString> clash = OutputClash(options, ports)) {
    Err(QStringLiteral("pexilo %1: %2").arg(CommandName(options.command), *clash));
    return kExitUsage;
  }

  Job job;
  job.command = options.command;
  job.connectAttempts = options.retries;
  job.verifyAfterWrite = options.verifyAfterWrite;
  job.output = options.output;
  job.outputFormat = ReadOutputFormat(options.output);
  job.setup.baudRate = defaults.BaudRate();
  job.setup.customBaudRate = defaults.CustomBaudRate();
  job.setup.flow = defaults.FlowControlChoice();
  if (options.baud) {
    job.setup.baudRate = BaudRateOf(*options.baud);
    job.setup.customBaudRate = *options.baud;
  }
  if (options.flow)
    job.setup.flow = *options.flow;
  job.setup.frame = options.frame;
  // No byte goes to a device when the file cannot be used.
  if (options.command == Command::Write || options.command == Command::Verify) {
    try {
      job.fileImage = LoadImage(options, options.files[0], stops);
    } catch (const FileRefused& refused) {
      Err(QStringLiteral("pexilo: ") + refused.message);
      return kExitFileError;
    }
    // 0x53 alone would leave the device waiting for an image, and the next command byte
    // would become its program. Nor can an empty program be verified: a device that holds none
    // answers Read as one that does not answer at all.
    if (job.fileImage.isEmpty()) {
      Err(QStringLiteral("pexilo: %1: holds no program (0 steps); nothing was %2")
              .arg(ShownFileName(options.files[0]), options.command == Command::Write
                                                        ? QStringLiteral("written")
                                                        : QStringLiteral("verified")));
      return kExitFileError;
    }
  }
  if (const std::optional<QString> clash = LogClash(options, ports)) {
    Err(QStringLiteral("pexilo %1: %2").arg(CommandName(options.command), *clash));
    return kExitUsage;
  }

  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<LineLog> log;
  if (!options.logFile.isEmpty()) {
    try {
      log = std::make_unique<LineLog>(options.logFile, clock);
    } catch (const program::EInOutError& error) {
      Err(QStringLiteral("pexilo: ") + FileErrorText(error, FileAction::Open));
      return kExitFileError;
    }
  }

  Runner runner(options, job, log.get(), stops);
  QObject::connect(&runner, &Runner::finished, QCoreApplication::instance(),
                   &QCoreApplication::quit, Qt::QueuedConnection);
  if (!runner.Start(ports))
    return runner.ExitCode();
  QCoreApplication::exec();
  return runner.ExitCode();
}

}  // namespace

QString WindowFolder(const QString& appDir) {
  if (QFileInfo::exists(QDir(appDir).filePath(QStringLiteral("Tessivo"))))
    return appDir;
  return QDir::cleanPath(QDir(appDir).filePath(QStringLiteral("../app")));
}

int RunCommandLine(const QStringList& args, const QString& appDir, StopRequests* stops) {
  Options options;
  try {
    options = ParseOptions(args);
  } catch (const UsageError& error) {
    Err(QStringLiteral("pexilo: ") + QString::fromUtf8(error.what()));
    Err(QStringLiteral("Try 'pexilo --help'."));
    return kExitUsage;
  }
  if (options.help || options.version) {
    const QByteArray text = options.help ? HelpText(options.command).toUtf8()
                                         : QByteArray("pexilo " PEXILO_VERSION "\n");
    if (const int error = WriteOut(text))
      return EndForLostOutput(StandardOutputLost(error));
    return kExitOk;
  }
  try {
    switch (options.command) {
      case Command::Ports:
        return Ports(options);
      case Command::Show:
        return Show(options, stops);
      case Command::Diff:
      case Command::Convert:
        try {
          return options.command == Command::Diff ? Diff(options, stops) : Convert(options, stops);
        } catch (const FileRefused& refused) {
          Err(QStringLiteral("pexilo: ") + refused.message);
          return kExitFileError;
        }
      default:
        return DeviceCommand(options, appDir, stops);
    }
  } catch (const InputInterrupted&) {
    // As Ctrl+C ends cat: nothing to say, and no port has been opened yet.
    return kExitInterrupted;
  }
}

}  // namespace cli
