/*
 * Turns a port or device error into a line that says what to do next. The local hints ask
 * DeviceUsers who owns the node (OwnerOf) or holds it open (HoldersOf). NetworkHint parses the
 * port's name again and picks its text first by the error's kind, then by its code or the wording
 * of its system text. Each returns an empty string when it has nothing to add.
 */
#include "cli/Hints.h"

#include <QCoreApplication>
#include <algorithm>

#include "cli/DeviceUsers.h"
#include "serial/NetSocket.h"
#include "serial/NetworkName.h"

namespace cli {

// The three cases are tried from the most blocked down. A root group or a group without read and
// write rights leaves only the owner or a udev rule. Otherwise joining the group is enough.
QString PermissionHint(const QString& devicePath) {
  const std::optional<NodeOwner> owner = OwnerOf(devicePath);
  if (!owner)
    return QString();
  const QString ask = QStringLiteral(
                          "ask %1 for access, or add a udev rule that gives it a group such as "
                          "dialout with read and write rights.")
                          .arg(owner->user);
  if (owner->groupIsRoot)
    return QStringLiteral("Your user may not use %1: it belongs to user %2 and group root; %3")
        .arg(devicePath, owner->user, ask);
  if (!owner->groupMayReadAndWrite)
    return QStringLiteral("Your user may not use %1: its group %2 may not read and write it; %3")
        .arg(devicePath, owner->group, ask);
  // arg with two values fills every %2, so the group is named in both places: "belongs to group
  // dialout. Join it with: sudo usermod -aG dialout $USER".
  return QStringLiteral(
             "Your user may not use %1: it belongs to group %2. Join it with: sudo usermod -aG "
             "%2 $USER, then log in again.")
      .arg(devicePath, owner->group);
}

QString BusyHint(const QString& devicePath, const QString& processRoot) {
  QList<DeviceHolder> found = HoldersOf(devicePath, processRoot);
  // Our own process, which failed to open it a second time, is no other program.
  found.removeIf(
      [](const DeviceHolder& holder) { return holder.pid == QCoreApplication::applicationPid(); });
  // Sorting by PID keeps the message the same whatever order HoldersOf returns. For example, 812
  // and 97 give "PID 97 (minicom), PID 812".
  std::sort(found.begin(), found.end(),
            [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });

  QStringList holders;
  for (const DeviceHolder& holder : found) {
    const QString pid = QString::number(holder.pid);
    // A holder whose name is empty is shown by its PID alone.
    holders.append(holder.name.isEmpty() ? QStringLiteral("PID %1").arg(pid)
                                         : QStringLiteral("PID %1 (%2)").arg(pid, holder.name));
  }
  // Reached when HoldersOf found nobody, or only this process.
  if (holders.isEmpty())
    return QStringLiteral(
        "Another program holds the port (one this user cannot see); close it first.");
  if (holders.size() == 1)
    return QStringLiteral("The port is held by %1; close that program first.").arg(holders.first());
  return QStringLiteral("The port is held by %1; close those programs first.")
      .arg(holders.join(QStringLiteral(", ")));
}

QString MissingPortHint(const QStringList& existingPorts) {
  if (existingPorts.isEmpty())
    return QStringLiteral("No serial ports were found on this machine.");
  return QStringLiteral("Ports on this machine: %1.").arg(existingPorts.join(QStringLiteral(", ")));
}

QString NoReplyHint() {
  return QStringLiteral("Check the cable, the line speed and the device's power.");
}

QString NetworkHint(const serial::EComPort& error, const QString& name) {
  const std::optional<serial::NetworkName> parsed = serial::ParseNetworkName(name);
  // A name that does not parse gets only the form to write, whatever the error's kind.
  if (!parsed)
    return QStringLiteral(
        "Write a network port as rfc2217://HOST:PORT or socket://HOST:PORT "
        "(an IPv6 address in brackets).");
  const QString server = serial::HostAndPort(*parsed);
  // The same host and port as a raw TCP port, offered where the server does not speak RFC 2217.
  const QString raw = QStringLiteral("socket://%1").arg(server);
  switch (error.Kind()) {
    case serial::ErrorKind::NotFound:
      // Only the host-not-found code means the name was not resolved. Any other NotFound is told
      // as nothing listening at that host and port.
      if (error.Code() == serial::kHostNotFound)
        return QStringLiteral("The host %1 is not known here (%2).")
            .arg(parsed->host, error.SystemText());
      return QStringLiteral(
                 "Nothing answers at %1: check the host, the port number and that the serial "
                 "server (such as ser2net) runs there.")
          .arg(server);
    case serial::ErrorKind::Busy:
      return QStringLiteral(
                 "The server at %1 has the port in use by another connection; end that one "
                 "first.")
          .arg(server);
    case serial::ErrorKind::TimedOut:
      // The timeouts are told apart by the first words of their system text. The serial side's
      // texts must keep "looking up", "COM-port option" and the opening "did not" for these
      // branches to match.
      if (error.SystemText().startsWith(QLatin1String("looking up")))
        return QStringLiteral("The name server did not answer: %1.").arg(error.SystemText());
      if (error.SystemText().contains(QLatin1String("COM-port option")))
        return QStringLiteral(
                   "The server at %1 %2: check that it speaks RFC 2217 (for a raw TCP port use "
                   "%3).")
            .arg(server, error.SystemText(), raw);
      // A text starting "did not" reads as a sentence whose subject is the server, so it is
      // appended after the server's name.
      if (error.SystemText().startsWith(QLatin1String("did not")))
        return QStringLiteral("The server at %1 %2.").arg(server, error.SystemText());
      return QStringLiteral(
                 "Nothing answered at %1 in time: check the host, the port number "
                 "and the network.")
          .arg(server);
    case serial::ErrorKind::UnsupportedSetting:
      return QStringLiteral("The server at %1 %2.").arg(server, error.SystemText());
    case serial::ErrorKind::LineLost:
      return QStringLiteral("The server at %1 closed the connection (%2).")
          .arg(server, error.SystemText());
    default:
      // Kinds not handled above are told apart by their code.
      switch (error.Code()) {
        case serial::kNoComPortOption:
          return QStringLiteral(
                     "The server at %1 does not speak RFC 2217; for a raw TCP port use %2.")
              .arg(server, raw);
        case serial::kTelnetOnRawPort:
          return QStringLiteral(
                     "The server at %1 speaks Telnet (RFC 2217), whose negotiation would be "
                     "taken for the device's data: use rfc2217://%1.")
              .arg(server);
        case serial::kNoBinaryMode:
        case serial::kServerFlood:
          return QStringLiteral("The server at %1 %2; it cannot serve as a serial line.")
              .arg(server, error.SystemText());
        default:
          // Any other error gets no hint.
          return QString();
      }
  }
}

}  // namespace cli
