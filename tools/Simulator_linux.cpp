// The simulator's Linux side: a pseudo-terminal of its own (or an existing terminal with --port),
// and SIGINT, SIGTERM and SIGUSR1 read from a signalfd that the one ppoll of the main loop
// watches beside the line, so that nothing runs inside a signal handler.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "serial/LineSettings.h"
#include "tools/SimPort.h"

namespace sim {

namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// The line a device on an existing port keeps, in the port component's terms.
serial::LineSettings DeviceLine(const LineFormat& format) {
  serial::LineSettings line;
  line.speed = format.speed;
  line.dataBits = static_cast<serial::TDataBits>(format.dataBits - 5);
  line.stopBits =
      format.stopBits == 2 ? serial::TStopBits::sbTwoStopBits : serial::TStopBits::sbOneStopBit;
  switch (format.parity) {
    case 'O':
      line.parity = serial::TParityBits::prOdd;
      break;
    case 'E':
      line.parity = serial::TParityBits::prEven;
      break;
    case 'M':
      line.parity = serial::TParityBits::prMark;
      break;
    case 'S':
      line.parity = serial::TParityBits::prSpace;
      break;
    default:
      line.parity = serial::TParityBits::prNone;
      break;
  }
  return line;
}

}  // namespace

void CheckPortOptions(const SimOptions& options) {
  if (!options.portName.empty() && !options.linkPath.empty())
    throw UsageError("--link is for the simulator's own pseudo-terminal, not for --port");
}

struct SimPort::Native {
  std::string portName;  // --port; empty: a pseudo-terminal of our own
  std::string linkPath;
  std::optional<LineFormat> strictLine;
  LineFormat deviceLine;  // what the device sets on an existing port
  int signalFd = -1;
  int fd = -1;         // the pseudo-terminal's master, or the --port terminal
  int slaveKeep = -1;  // our own handle on the pseudo-terminal's slave
  std::string name;
  bool linked = false;

  void OpenPseudoTerminal();
  void OpenExisting();
  void MakeLink();
  void RemoveLink();
};

SimPort::SimPort(const SimOptions& options) : native_(std::make_unique<Native>()) {
  native_->portName = options.portName;
  native_->linkPath = options.linkPath;
  native_->strictLine = options.strictLine;
  native_->deviceLine = DeviceLineFormat(options);
  // Blocked, they wait on the descriptor until the main loop reads them.
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGUSR1);
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  native_->signalFd = signalfd(-1, &watched, SFD_CLOEXEC);
  if (native_->signalFd < 0)
    throw SystemError("cannot watch signals");
  // Whoever started us may stop reading our standard output.
  signal(SIGPIPE, SIG_IGN);
}

SimPort::~SimPort() {
  Close();
  native_->RemoveLink();
  ::close(native_->signalFd);
}

void SimPort::Open() {
  if (native_->portName.empty())
    native_->OpenPseudoTerminal();
  else
    native_->OpenExisting();
}

void SimPort::Native::OpenPseudoTerminal() {
  fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0)
    throw SystemError("cannot open a pseudo-terminal");
  const char* slaveName = ptsname(fd);
  if (slaveName == nullptr)
    throw SystemError("cannot name the pseudo-terminal");
  name = slaveName;
  // Our own handle on the slave: it lets us read the program's line settings, and while it is
  // open the program's closing its side does not hang the line up.
  slaveKeep = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slaveKeep < 0)
    throw SystemError("cannot open " + name);
  // On Linux the master's line settings are the slave's: raw, so that no byte is changed or
  // echoed before the program sets its own.
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);

  if (!linkPath.empty())
    MakeLink();
}

void SimPort::Native::OpenExisting() {
  // Named as the port component names ports: a bare name lives in /dev.
  name = portName.front() == '/' ? portName : "/dev/" + portName;
  fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw SystemError("cannot open " + name);
  // The device keeps a line of its own; the program on the far end has to match it.
  if (const int error = serial::SetLineSettings(fd, DeviceLine(deviceLine)); error != 0) {
    ::close(fd);
    fd = -1;
    throw std::runtime_error("cannot set the line on " + name + ": " + std::strerror(error));
  }
}

void SimPort::Close() {
  Native& n = *native_;
  // Closing every handle on the pair is what makes the program's side see the hang-up.
  if (n.slaveKeep >= 0)
    ::close(n.slaveKeep);
  if (n.fd >= 0)
    ::close(n.fd);
  n.slaveKeep = n.fd = -1;
  // The link stays: a line that comes back replaces it, so that it is never missing.
}

bool SimPort::IsOpen() const {
  return native_->fd >= 0;
}

const std::string& SimPort::Name() const {
  return native_->name;
}

std::optional<LineFormat> SimPort::Format() const {
  return ReadLineFormat(native_->slaveKeep >= 0 ? native_->slaveKeep : native_->fd);
}

std::string SimPort::Unseen() const {
  const auto& strict = native_->strictLine;
  if (!strict || (strict->dataBits == 8 && strict->parity != 'E'))
    return {};
  if (native_->portName.empty())
    return "a pseudo-terminal does not show data bits or even parity; not checked";
  return "data bits and even parity are not checked: a pseudo-terminal, which the port may be, "
         "does not show them";
}

SimPort::Io SimPort::Read(std::span<std::uint8_t> buffer) {
  const ssize_t n = ::read(native_->fd, buffer.data(), buffer.size());
  if (n > 0)
    return {static_cast<std::size_t>(n), {}};
  if (n < 0 && (errno == EINTR || errno == EAGAIN))
    return {};
  return {0, n < 0 ? std::strerror(errno) : "end of file"};
}

SimPort::Io SimPort::Write(std::span<const std::uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::write(native_->fd, bytes.data(), bytes.size());
    if (n >= 0)
      return {static_cast<std::size_t>(n), {}};
    if (errno == EAGAIN)
      return {};
    if (errno != EINTR)
      return {0, std::strerror(errno)};
  }
}

SimPort::Wake SimPort::Wait(std::optional<Clock::time_point> deadline, bool wantWritable) {
  const Native& n = *native_;
  pollfd fds[2] = {{n.signalFd, POLLIN, 0}, {n.fd, POLLIN, 0}};
  if (wantWritable)
    fds[1].events |= POLLOUT;
  const nfds_t count = n.fd >= 0 ? 2 : 1;
  timespec timeout{};
  if (deadline) {
    const auto left = std::max(std::chrono::nanoseconds(0), *deadline - Clock::now());
    timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
  }
  Wake wake;
  if (::ppoll(fds, count, deadline ? &timeout : nullptr, nullptr) < 0) {
    if (errno == EINTR)
      return wake;
    throw SystemError("poll failed");
  }
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info{};
    if (::read(n.signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGUSR1)
        wake.hangUp = true;
      else
        wake.stop = sigabbrev_np(static_cast<int>(info.ssi_signo));
    }
  }
  if (count == 2) {
    wake.writable = fds[1].revents & POLLOUT;
    wake.input = fds[1].revents & (POLLIN | POLLHUP | POLLERR);
  }
  return wake;
}

void SimPort::Native::MakeLink() {
  struct stat st {};
  if (::lstat(linkPath.c_str(), &st) == 0) {
    // A link left by an earlier run that did not end cleanly is replaced; anything else is not
    // ours to delete.
    if (!S_ISLNK(st.st_mode))
      throw std::runtime_error("'" + linkPath + "' exists and is not a symbolic link");
  }
  // Made beside and renamed over the old one, so that whoever opens the link after a hang-up
  // never finds it missing. The temporary name is hidden, as udev's are, so that a watcher of
  // the folder does not take it for a port of its own.
  const std::size_t slash = linkPath.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::string temp = linkPath.substr(0, nameAt) + ".#" + linkPath.substr(nameAt) + ".new";
  ::unlink(temp.c_str());
  if (::symlink(name.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), linkPath.c_str()) != 0) {
    const auto error = SystemError("cannot make the link '" + linkPath + "'");
    ::unlink(temp.c_str());
    throw error;
  }
  linked = true;
}

void SimPort::Native::RemoveLink() {
  if (!linked)
    return;
  linked = false;
  // Only if it still points at our port: another simulator may have taken the name over.
  char target[4096];
  const ssize_t n = ::readlink(linkPath.c_str(), target, sizeof target - 1);
  if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == name)
    ::unlink(linkPath.c_str());
}

}  // namespace sim
