#include "serial/ComPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

#include "serial/ComPortLine.h"
#include "serial/ComPortSpeed.h"

namespace serial {

namespace {

const QString kOpenFailed = QStringLiteral("Unable to open com port");
const QString kStateFailed = QStringLiteral("SetCommState function failed");
const QString kWriteFailed = QStringLiteral("WriteFile function failed");
const QString kNotOpen = QStringLiteral("Port Not Open");

// Largest single read from the driver; big enough that a fast line needs few reads.
constexpr int kReadChunk = 64 * 1024;

// The kernel's ENOIOCTLCMD; a few drivers let it through to user space.
constexpr int kNoIoctlCmd = 515;

void Raise(const std::function<void()>& event) {
  if (event)
    event();
}

speed_t StandardSpeed(int bitsPerSecond) {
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
      return B0;  // none: the speed goes through termios2
  }
}

// Raises or drops one modem-control line. Lines a port does not have (a pseudo-terminal has
// none) are no error; any other refusal is.
void SetModemLine(int fd, int line, bool on) {
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
    return;
  const int error = errno;
  if (error == ENOTTY || error == EINVAL || error == kNoIoctlCmd)
    return;
  throw EComPort(kStateFailed, error);
}

// The whole line configuration from the port's settings, in one call to the driver.
void ConfigureLine(int fd, const TComPort& port, int bitsPerSecond) {
  if (bitsPerSecond <= 0)
    throw EComPort(kStateFailed, EINVAL);
  termios current{};
  if (tcgetattr(fd, &current) != 0)
    throw EComPort(kStateFailed, errno);
  termios line = detail::LineForSettings(current, port);

  // Drivers take what their hardware can do and quietly keep the rest (a pseudo-terminal, for
  // one, always stays at 8 data bits without parity); tcsetattr only fails outright.
  if (const speed_t standard = StandardSpeed(bitsPerSecond); standard != B0) {
    cfsetispeed(&line, standard);
    cfsetospeed(&line, standard);
    if (tcsetattr(fd, TCSANOW, &line) != 0)
      throw EComPort(kStateFailed, errno);
  } else {
    detail::LineFields fields;
    fields.iflag = line.c_iflag;
    fields.oflag = line.c_oflag;
    fields.cflag = line.c_cflag;
    fields.lflag = line.c_lflag;
    fields.line = line.c_line;
    std::copy_n(line.c_cc, std::min(sizeof fields.cc, sizeof line.c_cc), fields.cc);
    if (const int error = detail::SetLineWithSpeed(fd, fields, bitsPerSecond); error != 0)
      throw EComPort(kStateFailed, error);
  }

  const TComFlowControl& flow = port.FlowControl();
  switch (flow.ControlDTR) {
    case TDTRFlowControl::dtrEnable:
      SetModemLine(fd, TIOCM_DTR, true);
      break;
    case TDTRFlowControl::dtrDisable:
      SetModemLine(fd, TIOCM_DTR, false);
      break;
    case TDTRFlowControl::dtrHandshake:
      break;
  }
  switch (flow.ControlRTS) {
    case TRTSFlowControl::rtsEnable:
      SetModemLine(fd, TIOCM_RTS, true);
      break;
    case TRTSFlowControl::rtsDisable:
      SetModemLine(fd, TIOCM_RTS, false);
      break;
    case TRTSFlowControl::rtsHandshake:  // CRTSCTS drives RTS
    case TRTSFlowControl::rtsToggle:
      break;
  }
}

}  // namespace

TComPort::TComPort() = default;

TComPort::~TComPort() {
  try {
    Close();
  } catch (...) {
    // Close itself reports nothing; an owner's callback that throws must not end the process.
  }
}

QString TComPort::DevicePath(const QString& name) {
  if (name.startsWith(QLatin1Char('/')))
    return name;
  return QStringLiteral("/dev/") + name;
}

void TComPort::SetPort(const QString& name) {
  if (name == port_)
    return;
  port_ = name;
  if (Connected()) {
    Close();
    Open();
  }
}

void TComPort::SetBaudRate(TBaudRate value) {
  if (value == baudRate_)
    return;
  baudRate_ = value;
  Reconfigure();
}

void TComPort::SetCustomBaudRate(int bitsPerSecond) {
  if (bitsPerSecond == customBaudRate_)
    return;
  customBaudRate_ = bitsPerSecond;
  Reconfigure();
}

void TComPort::SetDataBits(TDataBits value) {
  if (value == dataBits_)
    return;
  dataBits_ = value;
  Reconfigure();
}

void TComPort::SetStopBits(TStopBits value) {
  if (value == stopBits_)
    return;
  stopBits_ = value;
  Reconfigure();
}

void TComPort::SetParityBits(TParityBits value) {
  if (value == parityBits_)
    return;
  parityBits_ = value;
  Reconfigure();
}

void TComPort::SetFlowControl(const TComFlowControl& value) {
  flowControl_ = value;
  Reconfigure();
}

void TComPort::SetFlowControlChoice(TFlowControl choice) {
  flowControl_.SetChoice(choice);
  Reconfigure();
}

void TComPort::SetDiscardNull(bool value) {
  if (value == discardNull_)
    return;
  discardNull_ = value;
  Reconfigure();
}

int TComPort::LineSpeed() const {
  return baudRate_ == TBaudRate::brCustom ? customBaudRate_ : BaudRateNumber(baudRate_);
}

void TComPort::Reconfigure() {
  if (Connected() && updateCount_ == 0)
    ConfigureLine(fd_, *this, LineSpeed());
}

void TComPort::ConfigureDriver() {
  // Queue sizes and time-outs are only recorded: Linux sizes a port's queues itself, and the
  // time-outs are applied by ReadStr and WriteStr, not by the driver. So only the line can be
  // refused here.
  ConfigureLine(fd_, *this, LineSpeed());
}

void TComPort::BeginUpdate() {
  ++updateCount_;
}

void TComPort::EndUpdate() {
  if (updateCount_ == 0)
    return;
  if (--updateCount_ == 0 && Connected())
    ConfigureDriver();
}

void TComPort::Open() {
  if (Connected())
    return;
  Raise(OnBeforeOpen);

  const QByteArray path = QFile::encodeName(DevicePath(port_));
  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A directory (the empty name gives "/dev/") is no terminal either; say so, as for a file.
    throw EComPort(kOpenFailed, errno == EISDIR ? ENOTTY : errno);
  }
  if (!isatty(fd)) {
    ::close(fd);
    throw EComPort(kOpenFailed, ENOTTY);
  }
  // The port is held unshared. TIOCEXCL keeps out other openers but not root, so an advisory
  // lock as well makes a second opening fail in every case. Lock first, so that a port held by
  // someone else is not left with our exclusive flag.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    throw EComPort(kOpenFailed, error);
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    const int error = errno;
    ::close(fd);
    throw EComPort(kOpenFailed, error);
  }
  fd_ = fd;

  if (updateCount_ == 0) {
    try {
      ConfigureDriver();
    } catch (...) {
      ReleaseDevice();  // closed again without the close events
      throw;
    }
  }
  StartNotifier();
  Raise(OnAfterOpen);
}

void TComPort::Close() {
  if (!Connected())
    return;
  Raise(OnBeforeClose);
  StopNotifier();
  tcflush(fd_, TCIOFLUSH);
  ReleaseDevice();
  Raise(OnAfterClose);
}

void TComPort::ReleaseDevice() {
  ioctl(fd_, TIOCNXCL);  // the flag outlives our descriptor on a terminal that stays open
  flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

void TComPort::StartNotifier() {
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    ++dispatchDepth_;
    try {
      HandleReadable();
    } catch (const std::exception& error) {
      // Nothing may escape into the event loop; the owner's callbacks are not expected to throw.
      qWarning("TComPort: receive event failed: %s", error.what());
    } catch (...) {
      qWarning("TComPort: receive event failed");
    }
    --dispatchDepth_;
  });
}

void TComPort::StopNotifier() {
  if (!notifier_)
    return;
  notifier_->setEnabled(false);
  QObject::disconnect(notifier_.get(), nullptr, nullptr, nullptr);
  // Closing from inside the notifier's own activation (a hang-up, or the OnRxChar handler):
  // the notifier is still on the call stack, so it goes once the event loop is back.
  if (dispatchDepth_ > 0)
    notifier_.release()->deleteLater();
  else
    notifier_.reset();
}

void TComPort::HandleReadable() {
  if (!Connected())
    return;
  int available = 0;
  if (ioctl(fd_, FIONREAD, &available) != 0)
    available = 0;
  const qsizetype old = pending_.size();
  const qsizetype want = std::max(available, kReadChunk);
  pending_.resize(old + want);
  const ssize_t got = ::read(fd_, pending_.data() + old, want);
  const int readError = errno;
  pending_.resize(old + std::max<ssize_t>(got, 0));

  bool vanished = false;
  if (got < 0) {
    // EIO: the other side of the line is gone (a pseudo-terminal's master closed, an adapter
    // pulled); any other lasting error would leave a descriptor that keeps reporting readable.
    vanished = readError != EAGAIN && readError != EINTR;
  } else if (got == 0) {
    // With VMIN = VTIME = 0 a read of nothing means either "nothing there" or "hung up".
    pollfd state{fd_, POLLIN, 0};
    vanished = ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
  }
  if (vanished) {
    Close();
    return;
  }
  if (got <= 0)
    return;

  if (discardNull_) {
    char* begin = pending_.data() + old;
    char* end = begin + got;
    if (std::memchr(begin, 0, got) != nullptr)
      pending_.resize(std::remove(begin, end, '\0') - pending_.data());
  }
  if (!pending_.isEmpty() && OnRxChar)
    OnRxChar(static_cast<int>(pending_.size()));
}

int TComPort::ReadStr(QString& text, int count) {
  const qsizetype taken = std::clamp<qsizetype>(count, 0, pending_.size());
  text = QString::fromLatin1(pending_.constData(), taken);
  pending_.remove(0, taken);  // cheap: Qt moves the start of the array instead of the bytes
  return static_cast<int>(taken);
}

int TComPort::InputCount() const {
  return static_cast<int>(pending_.size());
}

int TComPort::WriteStr(const QString& text) {
  if (!Connected())
    throw EComPort(kNotOpen);
  if (text.isEmpty())
    return 0;

  QByteArray bytes(text.size(), Qt::Uninitialized);
  const QChar* source = text.constData();
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(source[i].unicode() & 0xFF);

  const qint64 allowed =
      qint64(timeouts_.WriteTotalConstant) + qint64(timeouts_.WriteTotalMultiplier) * bytes.size();
  const QDeadlineTimer deadline(std::max<qint64>(allowed, 0));
  auto waitMs = [&deadline]() -> int {
    const qint64 left = deadline.remainingTime();
    if (left <= 0)
      throw EComPort(kWriteFailed, ETIMEDOUT);
    return static_cast<int>(std::min<qint64>(left, INT_MAX));
  };

  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.constData() + done, bytes.size() - done);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno != EAGAIN)
      throw EComPort(kWriteFailed, errno);
    // The driver's queue is full (or the output is stopped): wait until it takes more.
    pollfd state{fd_, POLLOUT, 0};
    const int ready = ::poll(&state, 1, waitMs());
    if (ready < 0 && errno != EINTR)
      throw EComPort(kWriteFailed, errno);
    if (ready > 0 && !(state.revents & POLLOUT) && (state.revents & (POLLHUP | POLLERR | POLLNVAL)))
      throw EComPort(kWriteFailed, EIO);
  }

  // The bytes have left only when the driver's queue is empty. Sleep about as long as the
  // queued bytes take on the line (10 bit times each), in short steps so the end is noticed.
  const int bitsPerSecond = std::max(LineSpeed(), 1);
  for (;;) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0)
      break;
    const qint64 lineMs = qint64(queued) * 10 * 1000 / bitsPerSecond + 1;
    const int step = static_cast<int>(std::min<qint64>({lineMs, 20, waitMs()}));
    ::poll(nullptr, 0, step);
  }
  return static_cast<int>(bytes.size());
}

}  // namespace serial
