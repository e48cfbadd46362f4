// The Linux side of the serial port: the transport for local serial devices, and the line
// through termios2. Every system call on the terminal device is made here (opening, the
// exclusive hold, the line, the modem lines, queue counts, poll) and the receive notifier sits
// here, so that TComPort makes none and another platform can supply its own unit beside this.
//
// The line is handled with the kernel's <asm/termbits.h> alone, never <termios.h>: speeds
// without a Bxxx constant need the kernel's termios2 and BOTHER, and that header redefines what
// the C library's declares, so the two cannot meet in one file. The flag bits are the same.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <utility>

#include "serial/LinePace.h"
#include "serial/LineSettings.h"
#include "serial/NetSocket.h"
#include "serial/PortName.h"
#include "serial/ReadableWatch.h"
#include "serial/SystemErrors.h"
#include "serial/Transport.h"
#include "serial/TtyTransport_linux.h"

namespace serial {

namespace {

// The kernel's ENOIOCTLCMD; a few drivers let it through to user space.
constexpr int kNoIoctlCmd = 515;

// The Bxxx constant for a speed, or 0 (B0) when there is none and the speed goes as BOTHER.
unsigned StandardSpeed(unsigned bitsPerSecond) {
  switch (bitsPerSecond) {
    case 110:
      return B110;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 3000000:
      return B3000000;
    default:
      return B0;
  }
}

tty::LineFlags FlagsOf(const termios2& line) {
  tty::LineFlags flags;
  flags.iflag = line.c_iflag;
  flags.oflag = line.c_oflag;
  flags.cflag = line.c_cflag;
  flags.lflag = line.c_lflag;
  std::copy_n(line.c_cc, std::min(sizeof line.c_cc, sizeof flags.cc), flags.cc);
  return flags;
}

// Raises or drops one modem-control line. Lines a port does not have (a pseudo-terminal has
// none) are no error; any other refusal is.
int SetModemLine(int fd, int line, bool on) {
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
    return 0;
  const int error = errno;
  if (error == ENOTTY || error == EINVAL || error == kNoIoctlCmd)
    return 0;
  return error;
}

int SetModemLines(int fd, const TComFlowControl& flow) {
  int error = 0;
  switch (flow.ControlDTR) {
    case TDTRFlowControl::dtrEnable:
      error = SetModemLine(fd, TIOCM_DTR, true);
      break;
    case TDTRFlowControl::dtrDisable:
      error = SetModemLine(fd, TIOCM_DTR, false);
      break;
    case TDTRFlowControl::dtrHandshake:
      break;
  }
  if (error != 0)
    return error;
  switch (flow.ControlRTS) {
    case TRTSFlowControl::rtsEnable:
      return SetModemLine(fd, TIOCM_RTS, true);
    case TRTSFlowControl::rtsDisable:
      return SetModemLine(fd, TIOCM_RTS, false);
    case TRTSFlowControl::rtsHandshake:  // CRTSCTS drives RTS
    case TRTSFlowControl::rtsToggle:
      break;
  }
  return 0;
}

}  // namespace

int tty::BuildLineFlags(const LineSettings& line, LineFlags& flags) {
  const TComFlowControl& flow = line.flow;
  // Linux has no DTR or DSR handshake, no DSR-gated receiving and no RTS raised only while
  // sending; accepting them silently would leave the line unlike the settings.
  if (flow.ControlDTR == TDTRFlowControl::dtrHandshake ||
      flow.ControlRTS == TRTSFlowControl::rtsToggle || flow.OutDSRFlow || flow.DSRSensitivity)
    return EOPNOTSUPP;
  // A UART sends 1.5 stop bits only in 5-bit frames, where CSTOPB means exactly that; so 1.5
  // beside more data bits, and 2 beside 5, would put another frame on the line than asked.
  const bool fiveBits = line.dataBits == TDataBits::dbFive;
  if ((line.stopBits == TStopBits::sbOne5StopBits && !fiveBits) ||
      (line.stopBits == TStopBits::sbTwoStopBits && fiveBits))
    return EINVAL;

  // A raw channel: bytes pass unchanged both ways, nothing is echoed, edited or made a signal.
  flags.iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IGNPAR | IMAXBEL | IUTF8 | IUCLC);
  flags.oflag &= ~OPOST;
  flags.lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  flags.cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  flags.cflag |= CREAD | CLOCAL;  // receive; opening and reading ignore the modem-status lines
  // Reads return at once with what is there; the receive notification says when to read.
  flags.cc[VMIN] = 0;
  flags.cc[VTIME] = 0;

  switch (line.dataBits) {
    case TDataBits::dbFive:
      flags.cflag |= CS5;
      break;
    case TDataBits::dbSix:
      flags.cflag |= CS6;
      break;
    case TDataBits::dbSeven:
      flags.cflag |= CS7;
      break;
    case TDataBits::dbEight:
      flags.cflag |= CS8;
      break;
  }
  switch (line.stopBits) {
    case TStopBits::sbOneStopBit:
      break;
    case TStopBits::sbOne5StopBits:
    case TStopBits::sbTwoStopBits:
      flags.cflag |= CSTOPB;
      break;
  }
  switch (line.parity) {
    case TParityBits::prNone:
      break;
    case TParityBits::prOdd:
      flags.cflag |= PARENB | PARODD;
      break;
    case TParityBits::prEven:
      flags.cflag |= PARENB;
      break;
    case TParityBits::prMark:
      flags.cflag |= PARENB | CMSPAR | PARODD;
      break;
    case TParityBits::prSpace:
      flags.cflag |= PARENB | CMSPAR;
      break;
  }
  // Checking alone drops failed bytes (Linux cannot flag them beside the data); with
  // replacement the driver delivers a zero byte in place of each failed one.
  if (line.parityCheck) {
    flags.iflag |= INPCK;
    if (!line.parityReplace)
      flags.iflag |= IGNPAR;
  }

  if (flow.ControlRTS == TRTSFlowControl::rtsHandshake || flow.OutCTSFlow)
    flags.cflag |= CRTSCTS;
  if (flow.XonXoffOut)
    flags.iflag |= IXON;
  if (flow.XonXoffIn)
    flags.iflag |= IXOFF;
  flags.cc[VSTART] = flow.XonChar;
  flags.cc[VSTOP] = flow.XoffChar;
  return 0;
}

int SetLineSettings(int fd, const LineSettings& line) {
  if (line.speed == 0)
    return EINVAL;
  termios2 current{};
  if (ioctl(fd, TCGETS2, &current) != 0)
    return errno;
  tty::LineFlags flags = FlagsOf(current);
  if (const int error = tty::BuildLineFlags(line, flags); error != 0)
    return error;

  termios2 next = current;
  next.c_iflag = flags.iflag;
  next.c_oflag = flags.oflag;
  next.c_lflag = flags.lflag;
  std::copy_n(flags.cc, std::min(sizeof next.c_cc, sizeof flags.cc), next.c_cc);
  // No separate input speed (CIBAUD clear): the input follows the output speed.
  const unsigned standard = StandardSpeed(line.speed);
  next.c_cflag = (flags.cflag & ~(CBAUD | CIBAUD)) | (standard != B0 ? standard : BOTHER);
  next.c_ispeed = line.speed;
  next.c_ospeed = line.speed;
  // Drivers take what their hardware can do and quietly keep the rest (a pseudo-terminal, for
  // one, always stays at 8 data bits without parity); setting only fails outright.
  if (ioctl(fd, TCSETS2, &next) != 0)
    return errno;
  return SetModemLines(fd, line.flow);
}

std::optional<LineSettings> ReadLineSettings(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0)
    return std::nullopt;
  LineSettings line;
  line.speed = t.c_ospeed;
  line.inputSpeed = t.c_ispeed;
  line.arbitrarySpeed = (t.c_cflag & CBAUD) == BOTHER;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      line.dataBits = TDataBits::dbFive;
      break;
    case CS6:
      line.dataBits = TDataBits::dbSix;
      break;
    case CS7:
      line.dataBits = TDataBits::dbSeven;
      break;
    default:
      line.dataBits = TDataBits::dbEight;
      break;
  }
  if (t.c_cflag & CSTOPB)
    line.stopBits =
        line.dataBits == TDataBits::dbFive ? TStopBits::sbOne5StopBits : TStopBits::sbTwoStopBits;
  if (t.c_cflag & PARENB) {
    const bool odd = t.c_cflag & PARODD;
    if (t.c_cflag & CMSPAR)
      line.parity = odd ? TParityBits::prMark : TParityBits::prSpace;
    else
      line.parity = odd ? TParityBits::prOdd : TParityBits::prEven;
  }
  line.parityCheck = t.c_iflag & INPCK;
  line.parityReplace = line.parityCheck && !(t.c_iflag & IGNPAR);

  TComFlowControl& flow = line.flow;
  flow.OutCTSFlow = t.c_cflag & CRTSCTS;
  flow.XonXoffOut = t.c_iflag & IXON;
  flow.XonXoffIn = t.c_iflag & IXOFF;
  flow.XonChar = t.c_cc[VSTART];
  flow.XoffChar = t.c_cc[VSTOP];
  int modem = 0;
  const bool hasModemLines = ioctl(fd, TIOCMGET, &modem) == 0;
  if (hasModemLines)
    flow.ControlDTR =
        (modem & TIOCM_DTR) ? TDTRFlowControl::dtrEnable : TDTRFlowControl::dtrDisable;
  if (flow.OutCTSFlow)
    flow.ControlRTS = TRTSFlowControl::rtsHandshake;
  else if (hasModemLines && (modem & TIOCM_RTS))
    flow.ControlRTS = TRTSFlowControl::rtsEnable;
  else
    flow.ControlRTS = TRTSFlowControl::rtsDisable;
  return line;
}

namespace {

// Opens the terminal device at path for reading and writing, without waiting and without
// making it the controlling terminal, held for this program alone. Returns 0 and the descriptor
// in fd, or the errno: ENOTTY when path is no terminal (a directory or a plain file), EBUSY when
// another holder has the device, either locked or in exclusive mode.
int OpenExclusive(const char* path, int& fd) {
  const int opened = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) {
    // A directory (the empty name gives "/dev/") is no terminal either; say so, as for a file.
    return errno == EISDIR ? ENOTTY : errno;
  }
  auto refuse = [opened](int error) {
    ::close(opened);
    return error;
  };
  if (!isatty(opened))
    return refuse(ENOTTY);
  // The port is held unshared. TIOCEXCL keeps out other openers but not root, so an advisory
  // lock as well makes a second opening fail in every case. Lock first, so that a port held by
  // someone else is not left with our exclusive flag.
  if (flock(opened, LOCK_EX | LOCK_NB) != 0)
    return refuse(errno == EWOULDBLOCK ? EBUSY : errno);
  // Root's opening passes another holder's TIOCEXCL, so look at the flag: a port someone else
  // holds in exclusive mode is busy. Only a flag we set is ours to clear again (Close); a
  // kernel without TIOCGEXCL cannot tell, and then the lock alone decides.
  int exclusive = 0;
  if (ioctl(opened, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
    return refuse(EBUSY);
  if (ioctl(opened, TIOCEXCL) != 0)
    return refuse(errno);
  fd = opened;
  return 0;
}

class TtyTransport final : public Transport {
 public:
  TtyTransport() = default;
  ~TtyTransport() override;
  TtyTransport(const TtyTransport&) = delete;
  TtyTransport& operator=(const TtyTransport&) = delete;

  std::optional<PortError> Open(const QString& name) override;
  std::optional<PortError> Configure(const LineSettings& line) override;
  std::size_t Read(char* buffer, std::size_t size) override;
  std::optional<PortError> Write(const char* data, std::size_t size,
                                 std::chrono::milliseconds timeout) override;
  void Flush() override;
  void Close() override;

 private:
  int fd_ = -1;
  unsigned speed_ = 0;  // bits per second last set; 0 before the line has been set
  LinePace pace_;
  // A failure Read found: the line is gone. Reported by the activation whose read found it.
  std::optional<PortError> lost_;
  ReadableWatch watch_;
};

TtyTransport::~TtyTransport() {
  Close();
}

std::optional<PortError> TtyTransport::Open(const QString& name) {
  const QByteArray path = QFile::encodeName(PortPath(name));
  int fd = -1;
  if (const int error = OpenExclusive(path.constData(), fd); error != 0)
    return PortErrorOf(error);
  fd_ = fd;
  watch_.Start(
      fd_,
      [this] {
        if (const auto readable = OnReadable)  // a copy: the handler may destroy this transport
          readable();
      },
      [this] { return std::exchange(lost_, std::nullopt); },
      [this](const PortError& why) {
        if (const auto report = OnLost)
          report(why);
      });
  return std::nullopt;
}

std::optional<PortError> TtyTransport::Configure(const LineSettings& line) {
  if (const int error = SetLineSettings(fd_, line); error != 0)
    return PortErrorOf(error);
  speed_ = line.speed;
  pace_.SetLine(line);
  return std::nullopt;
}

void TtyTransport::Flush() {
  ioctl(fd_, TCFLSH, TCIOFLUSH);
}

void TtyTransport::Close() {
  if (fd_ < 0)
    return;
  watch_.Stop();
  lost_.reset();
  // The flag outlives our descriptor on a terminal that stays open. It is ours: OpenExclusive
  // refuses a port that had it already.
  ioctl(fd_, TIOCNXCL);
  flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

std::size_t TtyTransport::Read(char* buffer, std::size_t size) {
  if (fd_ < 0 || lost_)
    return 0;
  const ssize_t got = ::read(fd_, buffer, size);
  if (got > 0)
    return static_cast<std::size_t>(got);
  if (got < 0) {
    // EIO: the other side of the line is gone (a pseudo-terminal's master closed, an adapter
    // pulled); any other lasting error would leave a descriptor that keeps reporting readable.
    if (errno != EAGAIN && errno != EINTR)
      lost_ = PortErrorOf(errno);
    return 0;
  }
  // With VMIN = VTIME = 0 a read of nothing means either "nothing there" or "hung up".
  pollfd state{fd_, POLLIN, 0};
  if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)))
    lost_ = PortErrorOf(EIO);
  return 0;
}

std::optional<PortError> TtyTransport::Write(const char* data, std::size_t size,
                                             std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::max(timeout, decltype(timeout)::zero());
  // Milliseconds left of the write time-out, at least one while any part of one is left.
  auto left = [&deadline]() -> long long {
    const auto rest = deadline - Clock::now();
    if (rest <= Clock::duration::zero())
      return 0;
    return std::chrono::ceil<std::chrono::milliseconds>(rest).count();
  };

  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno != EAGAIN)
      return PortErrorOf(errno);
    // The driver's queue is full (or the output is stopped): wait until it takes more.
    const long long wait = left();
    if (wait <= 0)
      return PortErrorOf(ETIMEDOUT);
    pollfd state{fd_, POLLOUT, 0};
    const int ready = ::poll(&state, 1, static_cast<int>(std::min<long long>(wait, INT_MAX)));
    if (ready < 0 && errno != EINTR)
      return PortErrorOf(errno);
    if (ready > 0 && !(state.revents & POLLOUT) && (state.revents & (POLLHUP | POLLERR | POLLNVAL)))
      return PortErrorOf(EIO);
  }

  // The bytes have left only when the driver's queue is empty. Sleep about as long as the
  // queued bytes take on the line (10 bit times each), in short steps so the end is noticed;
  // before the line has been set its speed is unknown, and the steps are the longest.
  constexpr long long kStepMs = 20;
  for (;;) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0)
      break;
    const long long wait = left();
    if (wait <= 0)
      return PortErrorOf(ETIMEDOUT);
    const long long lineMs = speed_ > 0 ? queued * 10LL * 1000 / speed_ + 1 : kStepMs;
    ::poll(nullptr, 0, static_cast<int>(std::min({lineMs, kStepMs, wait})));
  }
  // An empty queue is not an empty line: a USB adapter holds what it was given in a buffer of
  // its own, and a pseudo-terminal takes everything at once. The bytes have their time.
  if (!SleepUntil(pace_.Carry(size, start), StopForced))
    return WaitAbandoned();
  return std::nullopt;
}

}  // namespace

std::unique_ptr<Transport> MakeLocalTransport() {
  return std::make_unique<TtyTransport>();
}

}  // namespace serial
