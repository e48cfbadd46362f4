// The Windows side of the serial port: the transport for COM ports through the Win32 comm
// functions, and the driver's settings built from the line's. Every call on the port's handle
// is made here, so that TComPort makes none.
//
// Receiving runs on a reader thread of the transport's own, blocked in an overlapped ReadFile
// (besides a stop event) until bytes come; the bytes go into a bounded buffer, and the owner's
// event loop hears of them through ReadableWatch. The usual design waits with WaitCommEvent
// and reads with time-outs that return at once, but Wine fails an overlapped WaitCommEvent on
// its ports at once (error 995): a read that waits for the first byte works on both.
#include <windows.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/CommState_win.h"
#include "serial/LinePace.h"
#include "serial/NetSocket.h"
#include "serial/PortName.h"
#include "serial/ReadableWatch.h"
#include "serial/SystemErrors.h"
#include "serial/Transport.h"

namespace serial {

DCB com::CommStateFor(const LineSettings& line) {
  const TComFlowControl& flow = line.flow;
  DCB state{};
  state.DCBlength = sizeof state;
  state.BaudRate = line.speed;
  state.fBinary = TRUE;  // the only transfer Windows has: no end-of-file character
  state.fParity = line.parityCheck;
  state.fOutxCtsFlow = flow.OutCTSFlow;
  state.fOutxDsrFlow = flow.OutDSRFlow;
  switch (flow.ControlDTR) {
    case TDTRFlowControl::dtrDisable:
      state.fDtrControl = DTR_CONTROL_DISABLE;
      break;
    case TDTRFlowControl::dtrEnable:
      state.fDtrControl = DTR_CONTROL_ENABLE;
      break;
    case TDTRFlowControl::dtrHandshake:
      state.fDtrControl = DTR_CONTROL_HANDSHAKE;
      break;
  }
  state.fDsrSensitivity = flow.DSRSensitivity;
  state.fTXContinueOnXoff = flow.TxContinueOnXoff;
  state.fOutX = flow.XonXoffOut;
  state.fInX = flow.XonXoffIn;
  // A byte that fails the parity check arrives as ErrorChar, a zero byte.
  state.fErrorChar = line.parityReplace;
  state.fNull = FALSE;
  switch (flow.ControlRTS) {
    case TRTSFlowControl::rtsDisable:
      state.fRtsControl = RTS_CONTROL_DISABLE;
      break;
    case TRTSFlowControl::rtsEnable:
      state.fRtsControl = RTS_CONTROL_ENABLE;
      break;
    case TRTSFlowControl::rtsHandshake:
      state.fRtsControl = RTS_CONTROL_HANDSHAKE;
      break;
    case TRTSFlowControl::rtsToggle:
      state.fRtsControl = RTS_CONTROL_TOGGLE;
      break;
  }
  // A line error must not stop every read and write until it is cleared.
  state.fAbortOnError = FALSE;
  state.XonLim = kQueueSize / 4;
  state.XoffLim = kQueueSize / 4;
  switch (line.dataBits) {
    case TDataBits::dbFive:
      state.ByteSize = 5;
      break;
    case TDataBits::dbSix:
      state.ByteSize = 6;
      break;
    case TDataBits::dbSeven:
      state.ByteSize = 7;
      break;
    case TDataBits::dbEight:
      state.ByteSize = 8;
      break;
  }
  switch (line.parity) {
    case TParityBits::prNone:
      state.Parity = NOPARITY;
      break;
    case TParityBits::prOdd:
      state.Parity = ODDPARITY;
      break;
    case TParityBits::prEven:
      state.Parity = EVENPARITY;
      break;
    case TParityBits::prMark:
      state.Parity = MARKPARITY;
      break;
    case TParityBits::prSpace:
      state.Parity = SPACEPARITY;
      break;
  }
  switch (line.stopBits) {
    case TStopBits::sbOneStopBit:
      state.StopBits = ONESTOPBIT;
      break;
    case TStopBits::sbOne5StopBits:
      state.StopBits = ONE5STOPBITS;
      break;
    case TStopBits::sbTwoStopBits:
      state.StopBits = TWOSTOPBITS;
      break;
  }
  state.XonChar = static_cast<char>(flow.XonChar);
  state.XoffChar = static_cast<char>(flow.XoffChar);
  state.ErrorChar = 0;
  state.EofChar = 0;
  state.EvtChar = 0;
  return state;
}

COMMTIMEOUTS com::CommTimeouts() {
  const TComTimeouts port;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = kReadGapMs;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = static_cast<DWORD>(port.WriteTotalMultiplier);
  timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(port.WriteTotalConstant);
  return timeouts;
}

namespace {

using Clock = std::chrono::steady_clock;

// Bytes received and not yet read: the reader thread waits while this much is waiting, so
// memory stays the same whatever the device sends.
constexpr std::size_t kBufferSize = 64 * 1024;
// The largest single read of the reader thread.
constexpr DWORD kReadChunk = 4096;
// How long the reader waits after a read that ended with nothing while the line still stands.
constexpr DWORD kEmptyReadPauseMs = 50;

// Milliseconds to the deadline: 0 once it has passed, at least 1 while any is left.
DWORD MillisecondsTo(Clock::time_point deadline) {
  const auto rest = deadline - Clock::now();
  if (rest <= Clock::duration::zero())
    return 0;
  return static_cast<DWORD>(std::min<long long>(
      std::chrono::ceil<std::chrono::milliseconds>(rest).count(), INFINITE - 1));
}

PortError LastError(ConfigureStep step) {
  PortError error = PortErrorOf(static_cast<int>(GetLastError()));
  error.step = step;
  return error;
}

class ComTransport final : public Transport {
 public:
  ComTransport() = default;
  ~ComTransport() override;
  ComTransport(const ComTransport&) = delete;
  ComTransport& operator=(const ComTransport&) = delete;

  std::optional<PortError> Open(const QString& name) override;
  std::optional<PortError> Configure(const LineSettings& line) override;
  std::size_t Read(char* buffer, std::size_t size) override;
  std::optional<PortError> Write(const char* data, std::size_t size,
                                 std::chrono::milliseconds timeout) override;
  void Flush() override;
  void Close() override;

 private:
  // How one read of the reader thread ended.
  struct ReadEnd {
    bool stopped = false;  // the transport is closing
    DWORD error = 0;       // the read failed with it
    DWORD count = 0;       // bytes read otherwise
  };
  void ReadLoop();
  ReadEnd ReadOnce(char* chunk, DWORD size, OVERLAPPED& overlapped);
  // Reader thread: keeps the bytes, or the line's end, and tells the owner's thread.
  void Keep(const char* data, DWORD count);
  void Lose(DWORD code);
  // Under mutex_: one event at a time on its way to the owner's thread.
  void RaiseOnce();
  void StopReader();

  HANDLE port_ = INVALID_HANDLE_VALUE;
  HANDLE stop_ = nullptr;       // set: the reader thread ends
  HANDLE writeDone_ = nullptr;  // Write's completion
  std::thread reader_;
  ReadableWatch watch_;
  LinePace pace_;

  std::mutex mutex_;
  std::condition_variable room_;  // the reader thread waits for room in buffer_
  // Shared with the reader thread, under mutex_: the bytes received, as a ring of count_ bytes
  // from head_, and what the reader found.
  std::vector<char> buffer_ = std::vector<char>(kBufferSize);
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool stopping_ = false;
  bool raised_ = false;  // an event is on its way to the owner's thread
  std::optional<PortError> lost_;
};

ComTransport::~ComTransport() {
  Close();
}

std::optional<PortError> ComTransport::Open(const QString& name) {
  const std::wstring path = PortPath(name).toStdWString();
  const HANDLE port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE)
    return PortErrorOf(static_cast<int>(GetLastError()));
  // The reader's first read must wait as CommTimeouts says, before the line is configured; a
  // device that takes no time-outs is no serial port.
  COMMTIMEOUTS timeouts = com::CommTimeouts();
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop || !writeDone || !SetCommTimeouts(port, &timeouts)) {
    const PortError error = PortErrorOf(static_cast<int>(GetLastError()));
    for (const HANDLE handle : {stop, writeDone})
      if (handle)
        CloseHandle(handle);
    CloseHandle(port);
    return error;
  }
  port_ = port;
  stop_ = stop;
  writeDone_ = writeDone;
  watch_.Start(
      [this] {
        {
          const std::lock_guard lock(mutex_);
          raised_ = false;
        }
        if (const auto readable = OnReadable)  // a copy: the handler may destroy this transport
          readable();
      },
      [this]() -> std::optional<PortError> {
        const std::lock_guard lock(mutex_);
        // What the handler left is told of again; the line's end comes after the last bytes.
        if (count_ > 0) {
          RaiseOnce();
          return std::nullopt;
        }
        return lost_;
      },
      [this](const PortError& why) {
        if (const auto report = OnLost)
          report(why);
      });
  reader_ = std::thread([this] { ReadLoop(); });
  return std::nullopt;
}

std::optional<PortError> ComTransport::Configure(const LineSettings& line) {
  if (!SetupComm(port_, com::kQueueSize, com::kQueueSize))
    return LastError(ConfigureStep::QueueSizes);
  DCB state = com::CommStateFor(line);
  if (!SetCommState(port_, &state))
    return LastError(ConfigureStep::Line);
  COMMTIMEOUTS timeouts = com::CommTimeouts();
  if (!SetCommTimeouts(port_, &timeouts))
    return LastError(ConfigureStep::Timeouts);
  pace_.SetLine(line);
  return std::nullopt;
}

std::size_t ComTransport::Read(char* buffer, std::size_t size) {
  const std::lock_guard lock(mutex_);
  const std::size_t taken = std::min(size, count_);
  const std::size_t first = std::min(taken, kBufferSize - head_);
  std::memcpy(buffer, buffer_.data() + head_, first);
  std::memcpy(buffer + first, buffer_.data(), taken - first);
  head_ = (head_ + taken) % kBufferSize;
  count_ -= taken;
  if (taken > 0)
    room_.notify_one();
  return taken;
}

std::optional<PortError> ComTransport::Write(const char* data, std::size_t size,
                                             std::chrono::milliseconds timeout) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::max(timeout, std::chrono::milliseconds::zero());
  std::size_t done = 0;
  while (done < size) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size - done, MAXDWORD));
    OVERLAPPED overlapped{};
    overlapped.hEvent = writeDone_;
    ResetEvent(writeDone_);
    if (!WriteFile(port_, data + done, part, nullptr, &overlapped)) {
      if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING)
        return PortErrorOf(static_cast<int>(error));
      if (WaitForSingleObject(writeDone_, MillisecondsTo(deadline)) != WAIT_OBJECT_0) {
        // Only this thread's write is cancelled: the reader thread's read goes on.
        CancelIo(port_);
        DWORD cancelled = 0;
        GetOverlappedResult(port_, &overlapped, &cancelled, TRUE);
        return PortErrorOf(ERROR_TIMEOUT);
      }
    }
    DWORD written = 0;
    if (!GetOverlappedResult(port_, &overlapped, &written, FALSE))
      return PortErrorOf(static_cast<int>(GetLastError()));
    // The driver's write time-out is the same as this one: nothing written means it ran out.
    if (written == 0)
      return PortErrorOf(ERROR_TIMEOUT);
    done += written;
  }
  // A completed write has reached the driver, or a USB adapter's own buffer: the bytes still
  // have their time on the line.
  if (!SleepUntil(pace_.Carry(size, start), StopForced))
    return WaitAbandoned();
  return std::nullopt;
}

void ComTransport::Flush() {
  PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);
  const std::lock_guard lock(mutex_);
  head_ = 0;
  count_ = 0;
  room_.notify_one();
}

void ComTransport::Close() {
  if (port_ == INVALID_HANDLE_VALUE)
    return;
  StopReader();
  watch_.Stop();
  SetCommMask(port_, 0);
  PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);
  CloseHandle(port_);
  CloseHandle(stop_);
  CloseHandle(writeDone_);
  port_ = INVALID_HANDLE_VALUE;
  stop_ = writeDone_ = nullptr;
  head_ = count_ = 0;
  stopping_ = raised_ = false;
  lost_.reset();
}

void ComTransport::StopReader() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_one();
  SetEvent(stop_);
  if (reader_.joinable())
    reader_.join();
}

void ComTransport::RaiseOnce() {
  if (raised_)
    return;
  raised_ = true;
  watch_.RaiseLater();
}

void ComTransport::Keep(const char* data, DWORD count) {
  const std::lock_guard lock(mutex_);
  const std::size_t tail = (head_ + count_) % kBufferSize;
  const std::size_t first = std::min<std::size_t>(count, kBufferSize - tail);
  std::memcpy(buffer_.data() + tail, data, first);
  std::memcpy(buffer_.data(), data + first, count - first);
  count_ += count;
  RaiseOnce();
}

// The reader's last word: after it the thread ends, and touches the watch no more.
void ComTransport::Lose(DWORD code) {
  const std::lock_guard lock(mutex_);
  lost_ = PortErrorOf(static_cast<int>(code));
  RaiseOnce();
}

ComTransport::ReadEnd ComTransport::ReadOnce(char* chunk, DWORD size, OVERLAPPED& overlapped) {
  ReadEnd end;
  ResetEvent(overlapped.hEvent);
  if (!ReadFile(port_, chunk, size, nullptr, &overlapped)) {
    if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING) {
      end.error = error;
      return end;
    }
    const HANDLE waits[] = {stop_, overlapped.hEvent};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woken == WAIT_FAILED) {
      end.error = GetLastError();
      return end;
    }
    if (woken == WAIT_OBJECT_0) {
      // The chunk must outlive the read: wait until the cancelled read has ended.
      CancelIo(port_);
      GetOverlappedResult(port_, &overlapped, &end.count, TRUE);
      end.stopped = true;
      return end;
    }
  }
  if (!GetOverlappedResult(port_, &overlapped, &end.count, FALSE))
    end.error = GetLastError();
  return end;
}

void ComTransport::ReadLoop() {
  const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!done) {
    Lose(GetLastError());
    return;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = done;
  char chunk[kReadChunk];
  for (;;) {
    DWORD room = 0;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return stopping_ || count_ < kBufferSize; });
      if (stopping_)
        break;
      room = static_cast<DWORD>(std::min<std::size_t>(kReadChunk, kBufferSize - count_));
    }
    const ReadEnd end = ReadOnce(chunk, room, overlapped);
    if (end.stopped)
      break;
    if (end.error != 0) {
      Lose(end.error);  // the device was removed, or the other end hung up
      break;
    }
    if (end.count > 0) {
      Keep(chunk, end.count);
      continue;
    }
    // A read that ends with nothing: under Wine a line whose other end hung up does that for
    // good, and only the line's error state tells.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port_, &errors, &status)) {
      Lose(GetLastError());
      break;
    }
    if (WaitForSingleObject(stop_, kEmptyReadPauseMs) == WAIT_OBJECT_0)
      break;
  }
  CloseHandle(done);
}

}  // namespace

std::unique_ptr<Transport> MakeLocalTransport() {
  return std::make_unique<ComTransport>();
}

}  // namespace serial
