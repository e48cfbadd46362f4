// pexilo ports: the serial ports of this machine.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/HelpText.h"
#include "cli/Output.h"
#include "cli/PortInfo.h"
#include "cli/PortMatch.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"

namespace cli::commands {

namespace {

// The text after the usage line depends on nothing here; only the exit codes are appended, so the
// command takes no options beyond --json.
QString Help() {
  return QStringLiteral(R"(Usage: pexilo ports [--json]
Lists the serial ports of this machine: name, path, driver, USB id and strings,
the /dev/serial/by-id links to it, and whether you may open it. Opens no port.
For a USB adapter it shows what --match takes: VID:PID:SERIAL and the names of
its /dev/serial/by-id and /dev/serial/by-path links (by-path: the socket it is
plugged into).

Example:
  pexilo ports
)") + ExitCodesHelp();
}

// Gathers the listing of every port DescribePorts finds into one buffer and writes it with a
// single Out call; if that write fails, the command ends through EndForLostOutput instead of
// returning kExitOk.
int Run(const Options& options, const Environment& context) {
  const SystemRoots roots = TheSystemRoots();
  const QList<PortDescription> ports = DescribePorts(roots.sys, roots.dev);
  QByteArray out;
  for (const PortDescription& port : ports) {
    if (options.json) {
      QJsonObject object{
          {QStringLiteral("port"), port.name},
          {QStringLiteral("path"), port.path},
          {QStringLiteral("by_id"), QJsonArray::fromStringList(port.byIdNames)},
          {QStringLiteral("by_path"), QJsonArray::fromStringList(port.byPathNames)},
          {QStringLiteral("driver"), port.driver},
          {QStringLiteral("usb_id"), port.usbId},
          {QStringLiteral("manufacturer"), port.manufacturer},
          {QStringLiteral("product"), port.product},
          {QStringLiteral("serial_number"), port.serialNumber},
          {QStringLiteral("accessible"), port.accessible},
      };
      // Compact output plus '\n' puts one JSON object per port on its own line, so a reader can
      // split the output on line breaks.
      out += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
      continue;
    }
    // leftJustified pads the name to 10 and the path to 16 characters but never cuts a longer one;
    // an empty driver shows as "-" so the columns after it keep their place.
    QStringList fields{port.name.leftJustified(10), port.path.leftJustified(16),
                       port.driver.isEmpty() ? QStringLiteral("-") : port.driver};
    if (!port.usbId.isEmpty())
      fields << port.usbId;
    // The "." filter drops empty strings before the join, so a missing product leaves no double
    // space: manufacturer "FTDI", product "", serial "A1" gives "FTDI A1".
    const QString strings = QStringList{port.manufacturer, port.product, port.serialNumber}
                                .filter(QRegularExpression(QStringLiteral(".")))
                                .join(QLatin1Char(' '));
    if (!strings.isEmpty())
      fields << strings;
    if (!port.accessible)
      fields << QStringLiteral("(no access)");
    // Names and USB strings come from the devices.
    out += Shown(fields.join(QStringLiteral("  "))).toUtf8() + '\n';
    for (const QString& link : port.byIdNames + port.byPathNames)
      out += "  " + Shown(link).toUtf8() + '\n';
    // Only ports with a USB id get a --match line, matching the help's VID:PID:SERIAL for a USB
    // adapter.
    if (!port.usbId.isEmpty())
      out += "  --match " + Shown(MatchValueOf(port)).toUtf8() + '\n';
  }
  if (const int error = context.console.Out(out))
    return EndForLostOutput(StandardOutputLost(error), context.console);
  // An empty list is reported on the error stream only in text mode, so JSON output stays empty;
  // the exit code is kExitOk either way.
  if (ports.isEmpty() && !options.json)
    Err(context.console, QStringLiteral("No serial ports found."));
  return kExitOk;
}

}  // namespace

constinit const CommandEntry kPorts{
    .command = Command::Ports,
    .name = "ports",
    .files = {},
    .options = CommandOption::Json,
    .synopsis = "",
    .summary = "list the serial ports",
    .help = Help,
    .check = nullptr,
    .run = Run,
};

}  // namespace cli::commands
