#include "serial/ReadableWatch.h"

#include <utility>

namespace serial {

ReadableWatch::~ReadableWatch() {
  dispatch_->alive = false;
  Stop();
}

void ReadableWatch::Start(qintptr handle, std::function<void()> readable,
                          std::function<std::optional<PortError>()> takeLost,
                          std::function<void(const PortError&)> lost) {
  Start(std::move(readable), std::move(takeLost), std::move(lost));
  notifier_ = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                   [this, dispatch = dispatch_] { Activated(dispatch); });
}

void ReadableWatch::Start(std::function<void()> readable,
                          std::function<std::optional<PortError>()> takeLost,
                          std::function<void(const PortError&)> lost) {
  readable_ = std::move(readable);
  takeLost_ = std::move(takeLost);
  lost_ = std::move(lost);
  context_ = std::make_unique<QObject>();
  watching_ = true;
}

void ReadableWatch::Stop() {
  if (!watching_)
    return;
  watching_ = false;
  context_.reset();  // drops a pending RaiseLater
  if (!notifier_)
    return;
  notifier_->setEnabled(false);
  QObject::disconnect(notifier_.get(), nullptr, nullptr, nullptr);
  // Stopped from inside an activation: the notifier is still on the call stack, so it goes
  // once the event loop is back.
  if (dispatch_->depth > 0)
    notifier_.release()->deleteLater();
  else
    notifier_.reset();
}

void ReadableWatch::Hold() {
  if (held_++ == 0 && notifier_)
    notifier_->setEnabled(false);
}

void ReadableWatch::Release() {
  if (held_ == 0 || --held_ > 0)
    return;
  if (!watching_)
    return;
  if (notifier_)
    notifier_->setEnabled(true);
  if (std::exchange(missed_, false))
    RaiseLater();
}

void ReadableWatch::RaiseLater() {
  if (!context_)
    return;
  QMetaObject::invokeMethod(
      context_.get(), [this, dispatch = dispatch_] { Activated(dispatch); }, Qt::QueuedConnection);
}

// dispatch is held: the handlers may destroy this watch, after which only it is touched.
void ReadableWatch::Activated(const std::shared_ptr<Dispatch>& shared) {
  const std::shared_ptr<Dispatch> dispatch = shared;
  if (held_ > 0) {
    missed_ = true;
    return;
  }
  std::optional<PortError> lost;
  std::function<void(const PortError&)> report;
  ++dispatch->depth;
  if (const auto readable = readable_)  // a copy, for the same reason
    readable();
  if (dispatch->alive && watching_ && takeLost_) {
    lost = takeLost_();
    if (lost) {
      // A handle like that keeps reporting readable: watching ends before the owner hears.
      report = lost_;
      Stop();
    }
  }
  --dispatch->depth;
  if (lost && report)
    report(*lost);
}

}  // namespace serial
