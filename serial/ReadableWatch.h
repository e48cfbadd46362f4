#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <optional>

#include "serial/SerialTypes.h"

namespace serial {

// Raises a transport's OnReadable and OnLost in the event loop of the thread that starts
// watching: from a notifier on its handle, or from RaiseLater alone where the system has no
// handle a notifier can watch (a reader thread calls it). The transport owns the watch; either
// event's handler may stop it or destroy the transport with it, and nothing of either is
// touched after that.
class ReadableWatch {
 public:
  ReadableWatch() = default;
  ~ReadableWatch();
  ReadableWatch(const ReadableWatch&) = delete;
  ReadableWatch& operator=(const ReadableWatch&) = delete;

  // readable: the transport's OnReadable. takeLost: what the reads made of the line, taken
  // after each readable: a failure stops the watch and is handed to lost, once.
  void Start(qintptr handle, std::function<void()> readable,
             std::function<std::optional<PortError>()> takeLost,
             std::function<void(const PortError&)> lost);
  // The same without a handle: the events come from RaiseLater alone.
  void Start(std::function<void()> readable, std::function<std::optional<PortError>()> takeLost,
             std::function<void(const PortError&)> lost);
  // Does nothing when not watching; may be called from inside an event's handler.
  void Stop();
  bool Watching() const { return watching_; }
  // While held (a transport waits for its port in a nested event loop, reading itself), the
  // handle is not watched and no event is raised; the release raises one for what came.
  void Hold();
  void Release();
  // One more readable event from the event loop, for bytes already taken from the handle that
  // its notifier will not tell of. May be called from any thread while watching; the caller
  // makes sure that Start and Stop do not run meanwhile.
  void RaiseLater();

 private:
  // Shared with the notifier's handler, which outlives the watch when a handler destroys it.
  struct Dispatch {
    int depth = 0;  // > 0 while an activation is being handled
    bool alive = true;
  };
  void Activated(const std::shared_ptr<Dispatch>& dispatch);

  bool watching_ = false;
  int held_ = 0;
  bool missed_ = false;                        // an event that came while held
  std::unique_ptr<QSocketNotifier> notifier_;  // none when started without a handle
  std::unique_ptr<QObject> context_;           // receives RaiseLater's event
  std::function<void()> readable_;
  std::function<std::optional<PortError>()> takeLost_;
  std::function<void(const PortError&)> lost_;
  std::shared_ptr<Dispatch> dispatch_ = std::make_shared<Dispatch>();
};

}  // namespace serial
