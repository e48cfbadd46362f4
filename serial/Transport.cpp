#include "serial/Transport.h"

namespace serial {

std::unique_ptr<Transport> MakeTransport(const QString& name) {
  Q_UNUSED(name);  // no network transport yet: every name is a local port
  return MakeLocalTransport();
}

}  // namespace serial
