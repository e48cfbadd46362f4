/*
 * Picks a transport for a port name: a network transport for network names, otherwise the
 * platform's own.
 */
#include "serial/Transport.h"

#include "serial/NetTransport.h"
#include "serial/NetworkName.h"

namespace serial {

std::unique_ptr<Transport> MakeTransport(const QString& name) {
  if (IsNetworkName(name))
    return MakeNetworkTransport();
  return MakeLocalTransport();
}

}  // namespace serial
