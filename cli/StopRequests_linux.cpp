// The Linux side of the stop requests: SIGINT and SIGTERM are blocked and read from a signalfd
// that the event loop watches; SIGPIPE is ignored.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "cli/StopRequests.h"

namespace cli {

namespace {

sigset_t StopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  return stopSignals;
}

}  // namespace

void TakeOverStopRequests() {
  // Blocked before any thread starts, so that every port's thread inherits the mask and the
  // main thread alone takes them.
  const sigset_t stopSignals = StopSignals();
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

struct StopRequests::Native {
  int fd = -1;
  QSocketNotifier* notifier = nullptr;
};

StopRequests::StopRequests(QObject* parent) : QObject(parent), native_(std::make_unique<Native>()) {
  const sigset_t stopSignals = StopSignals();
  native_->fd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (native_->fd < 0)
    return;
  native_->notifier = new QSocketNotifier(native_->fd, QSocketNotifier::Read, this);
  connect(native_->notifier, &QSocketNotifier::activated, this, [this] {
    signalfd_siginfo info{};
    if (::read(native_->fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      emit stopRequested();
  });
}

StopRequests::~StopRequests() {
  // The notifier goes before the descriptor it watches.
  delete native_->notifier;
  if (native_->fd >= 0)
    ::close(native_->fd);
}

fileio::StopHandle StopRequests::Handle() const {
  return fileio::StopHandle(native_->fd);
}

}  // namespace cli
