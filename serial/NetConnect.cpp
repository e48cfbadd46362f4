// Connecting to a serial server: resolving its name and trying its addresses in turn, each
// wait in the opening thread's event loop so that the deadline and a stop request hold.
#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <mutex>
#include <thread>
#include <utility>

#include "serial/NetSocket.h"

namespace serial {

namespace {

// A look-up on a thread of its own. The system's resolver cannot be abandoned, so the thread
// may outlive the wait (a DNS server that never answers holds it for its own time-outs); what it
// shares with the waiter lives as long as either needs it.
struct LookUp {
  std::mutex mutex;
  bool done = false;
  std::vector<NetAddress> addresses;
  PortError error;
  QAbstractEventDispatcher* waiter = nullptr;  // woken when done; none once it stopped waiting
};

std::vector<NetAddress> LookUpWithin(const QString& host, quint16 port, Deadline deadline,
                                     const EventWait& wait, PortError& error) {
  // A host written as an address needs no resolver.
  if (std::vector<NetAddress> numeric = LookUpHost(host, port, true, error); !numeric.empty())
    return numeric;
  auto lookUp = std::make_shared<LookUp>();
  lookUp->waiter = QAbstractEventDispatcher::instance();
  std::thread([lookUp, host, port] {
    PortError found;
    std::vector<NetAddress> addresses = LookUpHost(host, port, false, found);
    const std::lock_guard lock(lookUp->mutex);
    lookUp->done = true;
    lookUp->addresses = std::move(addresses);
    lookUp->error = std::move(found);
    if (lookUp->waiter)
      lookUp->waiter->wakeUp();
  }).detach();

  const WaitEnd end = wait.Until(
      [&] {
        const std::lock_guard lock(lookUp->mutex);
        return lookUp->done;
      },
      deadline);
  const std::lock_guard lock(lookUp->mutex);
  lookUp->waiter = nullptr;
  switch (end) {
    case WaitEnd::Ready:
      error = lookUp->error;
      return std::move(lookUp->addresses);
    case WaitEnd::TimedOut:
      error = WaitTimedOut();
      error.text = QStringLiteral("looking up %1 took too long").arg(host);
      return {};
    case WaitEnd::Abandoned:
      break;
  }
  error = WaitAbandoned();
  return {};
}

}  // namespace

std::unique_ptr<NetSocket> ConnectTcp(const QString& host, quint16 port, Deadline deadline,
                                      const EventWait& wait, PortError& error) {
  const std::vector<NetAddress> addresses = LookUpWithin(host, port, deadline, wait, error);
  for (const NetAddress& address : addresses) {
    std::unique_ptr<NetSocket> socket = StartConnecting(address, error);
    if (!socket)
      continue;
    // Writable once the connection is made or has failed; the notifier is level-triggered and
    // would fire again until then.
    QSocketNotifier writable(socket->Handle(), QSocketNotifier::Write);
    QObject::connect(&writable, &QSocketNotifier::activated,
                     [&writable] { writable.setEnabled(false); });
    switch (wait.Until([&] { return socket->ConnectSettled(); }, deadline, kConnectLookEvery)) {
      case WaitEnd::Ready:
        if (const std::optional<PortError> failed = socket->ConnectResult()) {
          error = *failed;
          continue;
        }
        return socket;
      case WaitEnd::TimedOut:
        error = WaitTimedOut();
        return nullptr;
      case WaitEnd::Abandoned:
        error = WaitAbandoned();
        return nullptr;
    }
  }
  return nullptr;
}

}  // namespace serial
