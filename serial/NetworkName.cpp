#include "serial/NetworkName.h"

#include <algorithm>

namespace serial {

namespace {

const QLatin1String kRfc2217("rfc2217://");
const QLatin1String kSocket("socket://");

}  // namespace

bool IsNetworkName(const QString& name) {
  return name.startsWith(kRfc2217, Qt::CaseInsensitive) ||
         name.startsWith(kSocket, Qt::CaseInsensitive);
}

std::optional<NetworkName> ParseNetworkName(const QString& name) {
  NetworkName parsed;
  QString rest;
  if (name.startsWith(kRfc2217, Qt::CaseInsensitive)) {
    parsed.scheme = NetworkName::Scheme::Rfc2217;
    rest = name.mid(kRfc2217.size());
  } else if (name.startsWith(kSocket, Qt::CaseInsensitive)) {
    parsed.scheme = NetworkName::Scheme::Raw;
    rest = name.mid(kSocket.size());
  } else {
    return std::nullopt;
  }

  qsizetype colon = -1;
  // A bracketed host needs ':' right after ']': "[::1]:23" gives close 4, host "::1" and colon 5.
  if (rest.startsWith(QLatin1Char('['))) {
    const qsizetype close = rest.indexOf(QLatin1Char(']'));
    if (close < 0 || close + 1 >= rest.size() || rest[close + 1] != QLatin1Char(':'))
      return std::nullopt;
    parsed.host = rest.mid(1, close - 1);
    colon = close + 1;
  } else {
    // The last colon splits host from port, so "a:b:1" splits before "1" and then fails the host
    // check below.
    colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
      return std::nullopt;
    parsed.host = rest.left(colon);
    // An IPv6 address must come in brackets, or its last part would pass for the port.
    if (parsed.host.contains(QLatin1Char(':')))
      return std::nullopt;
  }
  if (parsed.host.isEmpty() || parsed.host.contains(QLatin1Char('/')) ||
      parsed.host.contains(QLatin1Char(' ')))
    return std::nullopt;

  // Five digits at most keeps toUInt in range. "65536" passes the digit check and is refused by
  // the range check; "0" is refused too.
  const QString port = rest.mid(colon + 1);
  // Digits only: toUInt would also take a sign or surrounding blanks.
  if (port.isEmpty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
      }))
    return std::nullopt;
  const uint number = port.toUInt();
  if (number == 0 || number > 65535)
    return std::nullopt;
  parsed.port = static_cast<quint16>(number);
  return parsed;
}

QString HostAndPort(const NetworkName& name) {
  const QString host =
      name.host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(name.host) : name.host;
  return QStringLiteral("%1:%2").arg(host).arg(name.port);
}

}  // namespace serial
