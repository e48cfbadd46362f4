#pragma once

#include <QString>
#include <optional>

namespace serial {

// A port reached over the network: "rfc2217://HOST:PORT" (Telnet with the COM-port option, so
// the line settings travel with the data) or "socket://HOST:PORT" (bytes only; the server keeps
// its own line settings). HOST is a name, an IPv4 address or an IPv6 address in brackets.
struct NetworkName {
  enum class Scheme { Rfc2217, Raw };
  Scheme scheme = Scheme::Raw;
  QString host;  // without the brackets of an IPv6 address
  quint16 port = 0;
};

// Whether the name begins with a network scheme; such a name is never a local device, even
// when the rest of it is malformed.
bool IsNetworkName(const QString& name);

// The parts of a network port's name; nullopt when it is no network name or its host or port
// is missing or malformed.
std::optional<NetworkName> ParseNetworkName(const QString& name);

// "HOST:PORT" as a user would type it (an IPv6 host in brackets).
QString HostAndPort(const NetworkName& name);

}  // namespace serial
