// pexilo: the Pexilo device commands from the command line. See pexilo --help.
#include <signal.h>
#include <sys/signalfd.h>

#include <QCoreApplication>

#include "cli/CommandLine.h"
#include "fileio/FileIo.h"

int main(int argc, char** argv) {
  fileio::HoldClosedStandardStreams();
  // Ctrl+C and SIGTERM arrive through a descriptor the event loop watches: nothing runs inside
  // a signal handler, and the ports are closed before the end. Blocked before any thread starts,
  // so that every port's thread inherits the mask and the main thread alone takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  // A reader that stops reading (| head) shows as EPIPE, so that the ports are closed before
  // the end.
  signal(SIGPIPE, SIG_IGN);

  QCoreApplication application(argc, argv);
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  return cli::RunCommandLine(args, QCoreApplication::applicationDirPath(), signalFd);
}
