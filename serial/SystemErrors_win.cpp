// The Windows side of port errors: GetLastError and WSAGetLastError codes share one numbering,
// so one table serves devices and sockets.
#include <windows.h>
#include <winsock2.h>

#include "serial/SystemErrors.h"

namespace serial {

namespace {

// The system's text for code, without the line break and full stop that end every message. A
// code the system has no text for (Wine has none for Winsock's) gets one all the same.
QString SystemText(int code) {
  wchar_t text[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text / sizeof text[0], nullptr);
  QString result = QString::fromWCharArray(text, static_cast<qsizetype>(length));
  while (result.endsWith(QLatin1Char('\n')) || result.endsWith(QLatin1Char('\r')) ||
         result.endsWith(QLatin1Char(' ')))
    result.chop(1);
  if (result.endsWith(QLatin1Char('.')))
    result.chop(1);
  if (result.isEmpty())
    return QStringLiteral("Unknown error %1").arg(code);
  return result;
}

}  // namespace

// What a port's user can do about it, as in the errno table of the Linux unit.
PortError PortErrorOf(int code) {
  PortError error;
  error.code = code;
  error.text = SystemText(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:  // no device by that name
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DEV_NOT_EXIST:
    case WSAECONNREFUSED:  // nothing serves that network port
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAEADDRNOTAVAIL:
      error.kind = ErrorKind::NotFound;
      break;
    case WSAEACCES:
      error.kind = ErrorKind::NoAccess;
      break;
    // Windows refuses a second opening of a COM port with ERROR_ACCESS_DENIED: it means another
    // program holds the port, not a lack of rights.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      error.kind = ErrorKind::Busy;
      break;
    case ERROR_INVALID_PARAMETER:  // a speed or frame the driver does not have
    case ERROR_NOT_SUPPORTED:
      error.kind = ErrorKind::UnsupportedSetting;
      break;
    case ERROR_GEN_FAILURE:  // the device stopped answering
    case ERROR_NOT_READY:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_BROKEN_PIPE:
    case WSAECONNRESET:  // the server closed the connection
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
      error.kind = ErrorKind::LineLost;
      break;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case ERROR_COUNTER_TIMEOUT:
    case WAIT_TIMEOUT:
    case WSAETIMEDOUT:
      error.kind = ErrorKind::TimedOut;
      break;
    default:
      error.kind = ErrorKind::Other;
      break;
  }
  return error;
}

}  // namespace serial
