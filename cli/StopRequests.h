#pragma once

#include <QObject>
#include <memory>

#include "fileio/FileIo.h"

// The requests to stop, as pexilo takes them: Ctrl+C and SIGTERM on Linux; Ctrl+C, Ctrl+Break
// and the console's close on Windows. Nothing runs inside the system's handler but the news,
// and the ports are closed before the end. Each platform supplies this header in a unit of its
// own (StopRequests_linux.cpp, StopRequests_win.cpp), chosen by cli/CMakeLists.txt.
namespace cli {

// From now on a stop request no longer ends the program but waits for a StopRequests, and a
// reader of standard output that has gone (| head) fails the write (fileio::ErrorKind::
// ReaderGone) instead of ending the program, so that the ports are closed first there too.
// Call first in main, before any other thread starts: every thread started later leaves the
// requests to the main thread.
void TakeOverStopRequests();

// Delivers the stop requests to the thread it lives in, through its event loop. Make it after
// TakeOverStopRequests and the QCoreApplication.
class StopRequests : public QObject {
  Q_OBJECT

 public:
  explicit StopRequests(QObject* parent = nullptr);
  ~StopRequests() override;

  // Ready while a request is waiting, for a wait outside the event loop that a request should
  // end (fileio::ReadStandardInput). The request is still delivered. Linux: a descriptor that
  // is readable then; Windows: a waitable event HANDLE that is signalled then.
  fileio::StopHandle Handle() const;

 signals:
  // Once per request: a second Ctrl+C comes as a second signal.
  void stopRequested();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace cli
