// pexilo udev-rule: udev rules that give the boards' adapters their rights and stable names.
#include <QFileInfo>

#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/HelpText.h"
#include "cli/Output.h"
#include "cli/PortMatch.h"
#include "cli/commands/Commands.h"
#include "cli/commands/Common.h"

namespace cli::commands {

namespace {

// The help follows HasUdev as Check does: without udev it only says the command is refused.
QString Help() {
  if (!HasUdev())
    return QStringLiteral(R"(Usage: pexilo udev-rule --match VALUE...
Prints udev rules for the boards' USB serial adapters. udev is Linux's: this
system refuses the command.
)") + ExitCodesHelp();
  return QStringLiteral(R"(Usage: pexilo udev-rule --match VALUE...
Prints udev rules for the USB serial adapters that --match names: they get the
group dialout (mode 0660), ModemManager keeps its hands off them, and each gets
the stable name /dev/pexilo/SLOT, where SLOT is its /dev/serial/by-path name:
the socket it is plugged into, on a bench the slot. Opens no port; 'pexilo
ports' shows the values to match.
  --match VALUE      VID:PID (hex, such as 0403:6001), VID:PID:SERIAL, or a glob
                     on a name in /dev/serial/by-id or /dev/serial/by-path, such
                     as usb-FTDI_* or pci-0000:00:14.0-usb-0:1.2:1.0-port0;
                     repeat for several
)") + ExitCodesHelp() +
         QStringLiteral(R"(
Example:
  pexilo udev-rule --match 0403:6001 |
    sudo tee /etc/udev/rules.d/70-pexilo.rules
  sudo udevadm control --reload && sudo udevadm trigger
)");
}

// Refuses, as usage errors naming the command, a system without udev and a call without any
// --match.
void Check(const Options& options) {
  if (!HasUdev())
    throw UsageError(QStringLiteral("udev rules are for Linux; this system has no udev"),
                     QStringLiteral("udev-rule"));
  if (options.matches.isEmpty())
    throw UsageError(QStringLiteral("udev-rule needs --match VALUE, such as --match 0403:6001"),
                     QStringLiteral("udev-rule"));
}

// The rule lines that send a matching device to the label pexilo_board.
QStringList MatchLines(const PortMatch& match) {
  // Every match line ends by jumping to the pexilo_board label, where the rights and names are
  // given; a device no line takes reaches the GOTO to pexilo_end instead.
  const QString toBoard = QStringLiteral(", GOTO=\"pexilo_board\"");
  // A glob may name either kind of link, so it yields two lines: usb-FTDI_* becomes
  // SYMLINK=="serial/by-id/usb-FTDI_*" and SYMLINK=="serial/by-path/usb-FTDI_*".
  if (!match.IsUsbId()) {
    // 60-serial.rules has made these links by now; a SYMLINK match sees them.
    return {QStringLiteral("SYMLINK==\"serial/by-id/%1\"").arg(match.glob) + toBoard,
            QStringLiteral("SYMLINK==\"serial/by-path/%1\"").arg(match.glob) + toBoard};
  }
  // All ATTRS of one rule match on one parent: the USB device, which carries the three.
  QString line = QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\"")
                     .arg(match.vendor, match.product);
  // Without a serial the rule takes every adapter of that model: 0403:6001 gives
  // ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001" and the GOTO.
  if (!match.serialNumber.isEmpty())
    line += QStringLiteral(", ATTRS{serial}==\"%1\"").arg(match.serialNumber);
  return {line + toBoard};
}

// The adapters plugged in now that the rules take, as comment lines.
QStringList PluggedIn(const QList<PortMatch>& matches) {
  // Runs the matches against the ports attached now, so the printed rules state in comments which
  // adapters they would take.
  const SystemRoots roots = TheSystemRoots();
  QStringList lines;
  for (const PortDescription& port : DescribePorts(roots.sys, roots.dev)) {
    if (!AnyMatches(matches, port))
      continue;
    // Shown: a line break in a name would begin a line of its own, read as a rule.
    QString line = QStringLiteral("#   ") + Shown(port.name) + QStringLiteral(" (") +
                   Shown(MatchValueOf(port)) + QStringLiteral(")");
    // The /dev/pexilo name shown is the file name of the first by-path link; a port without one
    // gets no name here, as the SYMLINK rules need ID_PATH.
    if (!port.byPathNames.isEmpty())
      line += QStringLiteral(": /dev/pexilo/") + Shown(QFileInfo(port.byPathNames[0]).fileName());
    lines << line;
  }
  // No match still yields one comment line; the rules themselves are printed all the same.
  if (lines.isEmpty())
    return {QStringLiteral("# No adapter plugged in now matches.")};
  lines.prepend(QStringLiteral("# Adapters plugged in now that match:"));
  return lines;
}

// Builds the rules file: a header repeating the call that made it, the plugged-in summary, guards
// that send removals and non-tty devices to the end, each match's lines, then the board block.
QString Rules(const QList<PortMatch>& matches) {
  QStringList given;
  for (const PortMatch& match : matches)
    given << QStringLiteral("--match ") + match.text;
  // The call is rebuilt from each match's text as given, so the header shows how to print the same
  // rules again.
  const QString call = QStringLiteral("pexilo udev-rule ") + given.join(QLatin1Char(' '));
  QStringList lines{
      QStringLiteral("# udev rules for the Pexilo boards' USB serial adapters, made by"),
      QStringLiteral("#   ") + call,
      QStringLiteral("# Install them, then plug the boards in again (or trigger):"),
      QStringLiteral("#   ") + call +
          QStringLiteral(" | sudo tee /etc/udev/rules.d/70-pexilo.rules"),
      QStringLiteral("#   sudo udevadm control --reload && sudo udevadm trigger"),
      QStringLiteral(
          "# A matching adapter gets the group dialout (mode 0660), ModemManager leaves it"),
      QStringLiteral(
          "# alone, and it gets the name /dev/pexilo/SLOT, SLOT being its /dev/serial/by-path"),
      QStringLiteral(
          "# name: the socket it is plugged into. They must run after 60-serial.rules, which"),
      QStringLiteral("# makes the names under /dev/serial and the ID_PATH they are built from."),
  };
  lines << PluggedIn(matches);
  // These guards come before the match lines, so those lines only see tty devices on events other
  // than removal.
  lines << QString() << QStringLiteral("ACTION==\"remove\", GOTO=\"pexilo_end\"")
        << QStringLiteral("SUBSYSTEM!=\"tty\", GOTO=\"pexilo_end\"") << QString();
  for (const PortMatch& match : matches)
    lines << QStringLiteral("# --match ") + match.text << MatchLines(match);
  // This unconditional jump keeps a device that matched no line from falling into the board block
  // below it.
  lines << QStringLiteral("GOTO=\"pexilo_end\"") << QString()
        << QStringLiteral("LABEL=\"pexilo_board\"")
        << QStringLiteral("GROUP=\"dialout\", MODE=\"0660\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"")
        // As 60-serial.rules builds the by-path name: with the port's number on a
        // usb-serial adapter of several ports.
        << QStringLiteral(
               "ENV{ID_PATH}==\"?*\", ENV{.ID_PORT}==\"\", "
               "SYMLINK+=\"pexilo/$env{ID_PATH}\"")
        << QStringLiteral(
               "ENV{ID_PATH}==\"?*\", ENV{.ID_PORT}==\"?*\", "
               "SYMLINK+=\"pexilo/$env{ID_PATH}-port$env{.ID_PORT}\"")
        << QString() << QStringLiteral("LABEL=\"pexilo_end\"");
  // The final line break makes the output end in a complete line when piped into the rules file.
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Writes the whole rules text in one Out call; a failed write ends through EndForLostOutput.
int Run(const Options& options, const Environment& context) {
  if (const int error = context.console.Out(Rules(options.matches).toUtf8()))
    return EndForLostOutput(StandardOutputLost(error), context.console);
  return kExitOk;
}

}  // namespace

// Takes only --match and runs Check, so the udev and --match conditions apply.
constinit const CommandEntry kUdevRule{
    .command = Command::UdevRule,
    .name = "udev-rule",
    .files = {},
    .options = CommandOption::Match,
    .synopsis = "--match VALUE...",
    .summary = "print udev rules for the boards' adapters",
    .help = Help,
    .check = Check,
    .run = Run,
};

}  // namespace cli::commands
