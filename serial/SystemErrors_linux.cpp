#include <QtGlobal>
#include <cerrno>

#include "serial/SystemErrors.h"

namespace serial {

// One table for devices and sockets alike: what a port's user can do about it.
PortError PortErrorOf(int code) {
  PortError error;
  error.code = code;
  error.text = qt_error_string(code);
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ECONNREFUSED:  // nothing serves that network port
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EADDRNOTAVAIL:
      error.kind = ErrorKind::NotFound;
      break;
    case EACCES:
    case EPERM:
      error.kind = ErrorKind::NoAccess;
      break;
    case EBUSY:
      error.kind = ErrorKind::Busy;
      break;
    case EINVAL:
    case EOPNOTSUPP:
      error.kind = ErrorKind::UnsupportedSetting;
      break;
    case EIO:
    case ECONNRESET:  // the server closed the connection
    case EPIPE:
      error.kind = ErrorKind::LineLost;
      break;
    case ETIMEDOUT:
      error.kind = ErrorKind::TimedOut;
      break;
    default:
      error.kind = ErrorKind::Other;
      break;
  }
  return error;
}

}  // namespace serial
