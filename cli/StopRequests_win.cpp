// The Windows side of the stop requests: Ctrl+C, Ctrl+Break and the console's close reach a
// handler that Windows runs on a thread of its own. It only counts the request and sets an
// event, which the event loop watches. There is no SIGPIPE to take over: writing to a pipe whose
// reader has gone fails (ERROR_NO_DATA, ERROR_BROKEN_PIPE) and ends nothing.
#include <windows.h>

#include <QWinEventNotifier>
#include <atomic>

#include "cli/StopRequests.h"
#include "cli/StopRequests_win.h"

namespace cli {

namespace {

// One for the process, as the handler is: made before the handler is set and kept to the end,
// since the handler may run until the process has gone.
struct Requests {
  // Manual-reset, so that it stays set while a request waits, for any waiter.
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> waiting{0};
};

Requests& TheRequests() {
  static Requests requests;
  return requests;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RequestStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RequestStop();
      // Windows ends the process as soon as the handler returns, else after a few seconds:
      // until then the main thread closes the ports, and its end ends this thread too.
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void RequestStop() {
  Requests& requests = TheRequests();
  requests.waiting.fetch_add(1);
  ::SetEvent(requests.event);
}

void TakeOverStopRequests() {
  TheRequests();
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

struct StopRequests::Native {
  QWinEventNotifier* notifier = nullptr;
};

StopRequests::StopRequests(QObject* parent) : QObject(parent), native_(std::make_unique<Native>()) {
  Requests& requests = TheRequests();
  if (requests.event == nullptr)
    return;
  native_->notifier = new QWinEventNotifier(requests.event, this);
  connect(native_->notifier, &QWinEventNotifier::activated, this, [this] {
    Requests& taken = TheRequests();
    // Reset first, counted second: a request that comes in between sets the event again.
    ::ResetEvent(taken.event);
    for (int count = taken.waiting.exchange(0); count > 0; --count)
      emit stopRequested();
  });
}

StopRequests::~StopRequests() = default;

fileio::StopHandle StopRequests::Handle() const {
  const HANDLE event = TheRequests().event;
  return event != nullptr ? fileio::StopHandle(reinterpret_cast<qintptr>(event))
                          : fileio::StopHandle();
}

}  // namespace cli
