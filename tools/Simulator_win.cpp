// The simulator's Windows side: the COM port named by --port, opened for overlapped I/O, and
// Ctrl+C taken by a console handler that only sets an event. The main loop sleeps in one
// WaitForMultipleObjects on that event, the port's pending read and its pending write, with the
// next reply chunk's time as its limit: nothing wakes it while the device is idle.
//
// One ReadFile of a single byte stays pending while the port is open; without time-outs it
// completes when a byte comes, and Read then takes what else has queued. WaitCommEvent would be
// the usual way, but under Wine it fails at once on a COM port that is a pseudo-terminal.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "tools/SimPort.h"

namespace sim {

namespace {

// The console's handler runs on a thread of its own: it leaves the request here and sets the
// event the main loop waits on.
HANDLE stopEvent = nullptr;
std::atomic<DWORD> stopType{CTRL_C_EVENT};

BOOL WINAPI OnConsoleControl(DWORD type) {
  stopType.store(type);
  SetEvent(stopEvent);
  // Windows ends the process as soon as the handler of these returns: it waits here while the
  // main loop closes the port, and ends with the process.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

std::string StopName(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "the console's closing";
    default:
      return "the session's end";
  }
}

// The system's words for an error, with its number.
std::string SystemText(DWORD code) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == ' ' || text[length - 1] == '.'))
    --length;
  const std::string number = "error " + std::to_string(code);
  return length > 0 ? std::string(text, length) + " (" + number + ")" : number;
}

std::runtime_error SystemError(const std::string& what, DWORD code) {
  return std::runtime_error(what + ": " + SystemText(code));
}

BYTE ParityOf(char parity) {
  switch (parity) {
    case 'O':
      return ODDPARITY;
    case 'E':
      return EVENPARITY;
    case 'M':
      return MARKPARITY;
    case 'S':
      return SPACEPARITY;
    default:
      return NOPARITY;
  }
}

std::optional<char> ParityLetter(BYTE parity) {
  switch (parity) {
    case NOPARITY:
      return 'N';
    case ODDPARITY:
      return 'O';
    case EVENPARITY:
      return 'E';
    case MARKPARITY:
      return 'M';
    case SPACEPARITY:
      return 'S';
    default:
      return std::nullopt;
  }
}

}  // namespace

void CheckPortOptions(const SimOptions& options) {
  if (!options.linkPath.empty())
    throw UsageError(
        "--link is for Linux, where the simulator makes a pseudo-terminal; on Windows name the "
        "COM port to serve with --port, e.g. --port COM6");
  if (options.portName.empty())
    throw UsageError(
        "on Windows the device needs a COM port: --port NAME, e.g. --port COM6, the other half "
        "of a null-modem pair (com0com's, for one) whose first half the program opens");
}

struct SimPort::Native {
  std::string name;
  LineFormat line;  // what the device sets on its port
  bool strict = false;
  bool frameShown = true;  // GetCommState shows the data bits and parity that were set
  HANDLE port = INVALID_HANDLE_VALUE;

  HANDLE readEvent = nullptr;
  OVERLAPPED reading{};
  std::uint8_t firstByte = 0;
  bool readPending = false;  // started and not yet taken by Read
  DWORD readFailure = 0;     // why the read could not start

  HANDLE writeEvent = nullptr;
  OVERLAPPED writing{};
  std::vector<std::uint8_t> written;  // the pending write's bytes, kept until it completes
  bool writePending = false;

  bool fineTimer = false;  // timeBeginPeriod(1) in force

  void Configure();
  void StartRead();
};

SimPort::SimPort(const SimOptions& options) : native_(std::make_unique<Native>()) {
  Native& n = *native_;
  n.name = options.portName;
  n.line = DeviceLineFormat(options);
  n.strict = options.strictLine.has_value();
  n.readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  n.writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (n.readEvent == nullptr || n.writeEvent == nullptr || stopEvent == nullptr) {
    const DWORD error = GetLastError();
    throw SystemError("cannot make the events to wait on", error);
  }
  if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    const DWORD error = GetLastError();
    throw SystemError("cannot take Ctrl+C", error);
  }
}

SimPort::~SimPort() {
  Close();
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  Native& n = *native_;
  if (n.fineTimer)
    timeEndPeriod(1);
  CloseHandle(n.readEvent);
  CloseHandle(n.writeEvent);
  CloseHandle(stopEvent);
  stopEvent = nullptr;
}

void SimPort::Open() {
  Native& n = *native_;
  const std::string device = "\\\\.\\" + n.name;
  std::wstring path(
      static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, device.c_str(), -1, nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_ACP, 0, device.c_str(), -1, path.data(), static_cast<int>(path.size()));
  n.port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  if (n.port == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    throw SystemError("cannot open " + n.name, error);
  }
  try {
    n.Configure();
  } catch (const std::exception&) {
    CloseHandle(n.port);
    n.port = INVALID_HANDLE_VALUE;
    throw;
  }
  n.StartRead();
}

void SimPort::Native::Configure() {
  // A plain line: the frame and speed the device keeps, no handshake, nothing replaced or dropped.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) {
    const DWORD error = GetLastError();
    throw SystemError("cannot read the line of " + name, error);
  }
  dcb.BaudRate = line.speed;
  dcb.ByteSize = static_cast<BYTE>(line.dataBits);
  dcb.Parity = ParityOf(line.parity);
  dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = line.parity != 'N';
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(port, &dcb)) {
    const DWORD error = GetLastError();
    throw SystemError("cannot set " + name + " to " + line.ToString(), error);
  }
  // No time-outs: a read ends when its bytes have come, a write when its bytes have gone.
  COMMTIMEOUTS timeouts{};
  if (!SetCommTimeouts(port, &timeouts)) {
    const DWORD error = GetLastError();
    throw SystemError("cannot set the time-outs of " + name, error);
  }
  // Under Wine a port on a pseudo-terminal shows neither data bits nor parity as set.
  DCB shown{};
  shown.DCBlength = sizeof shown;
  frameShown =
      GetCommState(port, &shown) && shown.ByteSize == dcb.ByteSize && shown.Parity == dcb.Parity;
}

void SimPort::Native::StartRead() {
  reading = {};
  reading.hEvent = readEvent;
  readPending = true;
  readFailure = 0;
  if (!ReadFile(port, &firstByte, 1, nullptr, &reading) && GetLastError() != ERROR_IO_PENDING) {
    // Told by the next Read, which the event brings about.
    readFailure = GetLastError();
    SetEvent(readEvent);
  }
}

void SimPort::Close() {
  Native& n = *native_;
  if (n.port == INVALID_HANDLE_VALUE)
    return;
  // The pending reads and writes end before the handle and their buffers go.
  CancelIo(n.port);
  DWORD ignored = 0;
  if (n.readPending && n.readFailure == 0)
    GetOverlappedResult(n.port, &n.reading, &ignored, TRUE);
  if (n.writePending)
    GetOverlappedResult(n.port, &n.writing, &ignored, TRUE);
  n.readPending = n.writePending = false;
  CloseHandle(n.port);
  n.port = INVALID_HANDLE_VALUE;
}

bool SimPort::IsOpen() const {
  return native_->port != INVALID_HANDLE_VALUE;
}

const std::string& SimPort::Name() const {
  return native_->name;
}

std::optional<LineFormat> SimPort::Format() const {
  const Native& n = *native_;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (n.port == INVALID_HANDLE_VALUE || !GetCommState(n.port, &dcb))
    return std::nullopt;
  LineFormat format;
  format.speed = dcb.BaudRate;
  format.stopBits = dcb.StopBits == ONESTOPBIT ? 1 : 2;
  if (!n.frameShown) {
    format.dataBits = n.line.dataBits;
    format.parity = n.line.parity;
    return format;
  }
  const std::optional<char> parity = ParityLetter(dcb.Parity);
  if (!parity)
    return std::nullopt;
  format.dataBits = dcb.ByteSize;
  format.parity = *parity;
  return format;
}

std::string SimPort::Unseen() const {
  if (!native_->strict || native_->frameShown)
    return {};
  return "the port does not show the data bits and parity it was set to (under Wine a pseudo-"
         "terminal does not); not checked";
}

SimPort::Io SimPort::Read(std::span<std::uint8_t> buffer) {
  Native& n = *native_;
  if (!n.readPending || buffer.empty())
    return {};
  if (n.readFailure != 0) {
    n.readPending = false;
    return {0, SystemText(n.readFailure)};
  }
  DWORD got = 0;
  if (!GetOverlappedResult(n.port, &n.reading, &got, FALSE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE)
      return {};
    n.readPending = false;
    return {0, SystemText(error)};
  }
  n.readPending = false;
  // Without time-outs only a line that has gone completes a read with nothing (Wine's, when the
  // far end of its pseudo-terminal has closed).
  if (got == 0)
    return {0, "end of file"};
  buffer[0] = n.firstByte;
  std::size_t taken = 1;
  DWORD errors = 0;
  COMSTAT status{};
  if (ClearCommError(n.port, &errors, &status) && status.cbInQue > 0 && buffer.size() > 1) {
    // These bytes are queued already: the read completes at once.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(status.cbInQue, buffer.size() - 1));
    OVERLAPPED more{};
    more.hEvent = n.readEvent;
    DWORD moreGot = 0;
    if (ReadFile(n.port, buffer.data() + 1, want, nullptr, &more) ||
        GetLastError() == ERROR_IO_PENDING) {
      if (GetOverlappedResult(n.port, &more, &moreGot, TRUE))
        taken += moreGot;
    }
  }
  n.StartRead();
  return {taken, {}};
}

SimPort::Io SimPort::Write(std::span<const std::uint8_t> bytes) {
  Native& n = *native_;
  DWORD done = 0;
  if (n.writePending) {
    if (!GetOverlappedResult(n.port, &n.writing, &done, FALSE)) {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_INCOMPLETE)
        return {};
      n.writePending = false;
      return {0, SystemText(error)};
    }
    n.writePending = false;
  }
  // The bytes are the system's from here: a write that waits for room counts as taken, and the
  // next one waits for it.
  n.written.assign(bytes.begin(), bytes.end());
  n.writing = {};
  n.writing.hEvent = n.writeEvent;
  if (WriteFile(n.port, n.written.data(), static_cast<DWORD>(n.written.size()), nullptr,
                &n.writing)) {
    if (!GetOverlappedResult(n.port, &n.writing, &done, FALSE))
      return {0, SystemText(GetLastError())};
    return {done, {}};
  }
  if (GetLastError() != ERROR_IO_PENDING)
    return {0, SystemText(GetLastError())};
  n.writePending = true;
  return {bytes.size(), {}};
}

SimPort::Wake SimPort::Wait(std::optional<Clock::time_point> deadline, bool wantWritable) {
  Native& n = *native_;
  // The system's timer ticks every 15.6 ms unless asked for finer ones; they are asked for only
  // while something is due, so that an idle device leaves the timer alone.
  if (deadline.has_value() != n.fineTimer) {
    n.fineTimer = deadline.has_value();
    if (n.fineTimer)
      timeBeginPeriod(1);
    else
      timeEndPeriod(1);
  }
  HANDLE handles[3] = {stopEvent};
  DWORD count = 1;
  const bool open = n.port != INVALID_HANDLE_VALUE;
  if (open && n.readPending)
    handles[count++] = n.readEvent;
  if (open && n.writePending && wantWritable)
    handles[count++] = n.writeEvent;
  DWORD timeoutMs = INFINITE;
  if (deadline) {
    // Rounded up: a wait that ends before the deadline would only come back to wait again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    timeoutMs = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
  }
  const DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
  if (result == WAIT_FAILED) {
    const DWORD error = GetLastError();
    throw SystemError("waiting failed", error);
  }
  Wake wake;
  if (result == WAIT_TIMEOUT)
    return wake;
  // Whichever else is ready comes along, as a poll would report it.
  const auto ready = [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; };
  if (ready(stopEvent))
    wake.stop = StopName(stopType.load());
  if (open && n.readPending)
    wake.input = ready(n.readEvent);
  if (open && n.writePending && wantWritable)
    wake.writable = ready(n.writeEvent);
  return wake;
}

}  // namespace sim
