#pragma once

#include <memory>

#include "serial/Transport.h"

namespace serial {

// The transport for network ports (rfc2217://HOST:PORT and socket://HOST:PORT). Its failures
// without a system code carry the codes of serial/NetSocket.h.
std::unique_ptr<Transport> MakeNetworkTransport();

}  // namespace serial
