#include "serial/ComPort.h"

#include <QFile>
#include <QSocketNotifier>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>

#include "serial/TtyDevice.h"

namespace serial {

namespace {

const QString kOpenFailed = QStringLiteral("Unable to open com port");
const QString kStateFailed = QStringLiteral("SetCommState function failed");
const QString kWriteFailed = QStringLiteral("WriteFile function failed");
const QString kNotOpen = QStringLiteral("Port Not Open");
const QString kLineHungUp = QStringLiteral("Port closed: the line hung up");
const QString kReadFailed = QStringLiteral("Port closed: read failed");

// Largest single read from the driver; big enough that a fast line needs few reads. Asking the
// driver first how much is waiting would cost a system call per delivery: what a read leaves
// behind makes the notifier fire again.
constexpr int kReadChunk = 64 * 1024;

void Raise(const std::function<void()>& event) {
  if (event)
    event();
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
  ApplyLine();
}

void TComPort::SetCustomBaudRate(int bitsPerSecond) {
  if (bitsPerSecond == customBaudRate_)
    return;
  customBaudRate_ = bitsPerSecond;
  ApplyLine();
}

void TComPort::SetDataBits(TDataBits value) {
  if (value == dataBits_)
    return;
  dataBits_ = value;
  ApplyLine();
}

void TComPort::SetStopBits(TStopBits value) {
  if (value == stopBits_)
    return;
  stopBits_ = value;
  ApplyLine();
}

void TComPort::SetParityBits(TParityBits value) {
  if (value == parityBits_)
    return;
  parityBits_ = value;
  ApplyLine();
}

void TComPort::SetFlowControl(const TComFlowControl& value) {
  flowControl_ = value;
  ApplyLine();
}

void TComPort::SetFlowControlChoice(TFlowControl choice) {
  flowControl_.SetChoice(choice);
  ApplyLine();
}

void TComPort::SetDiscardNull(bool value) {
  if (value == discardNull_)
    return;
  discardNull_ = value;
  ApplyLine();
}

int TComPort::LineSpeed() const {
  return baudRate_ == TBaudRate::brCustom ? customBaudRate_ : BaudRateNumber(baudRate_);
}

LineSettings TComPort::Line() const {
  LineSettings line;
  line.speed = static_cast<unsigned>(std::max(LineSpeed(), 0));  // 0 is refused as EINVAL
  line.dataBits = dataBits_;
  line.stopBits = stopBits_;
  line.parity = parityBits_;
  line.parityCheck = parityCheck_;
  line.parityReplace = parityReplace_;
  line.flow = flowControl_;
  return line;
}

void TComPort::ApplyLine() {
  if (!Connected() || updateCount_ > 0)
    return;
  if (const int error = SetLineSettings(fd_, Line()); error != 0)
    throw EComPort(kStateFailed, error);
}

void TComPort::BeginUpdate() {
  ++updateCount_;
}

void TComPort::EndUpdate() {
  if (updateCount_ == 0)
    return;
  if (--updateCount_ == 0)
    ApplyLine();
}

void TComPort::Open() {
  if (Connected())
    return;
  Raise(OnBeforeOpen);

  const QByteArray path = QFile::encodeName(DevicePath(port_));
  int fd = -1;
  if (const int error = tty::OpenExclusive(path.constData(), fd); error != 0)
    throw EComPort(kOpenFailed, error);
  fd_ = fd;

  try {
    ApplyLine();
  } catch (...) {
    ReleaseDevice();  // closed again without the close events
    throw;
  }
  StartNotifier();
  Raise(OnAfterOpen);
}

void TComPort::Close() {
  if (!Connected())
    return;
  Raise(OnBeforeClose);
  StopNotifier();
  tty::DiscardQueues(fd_);
  ReleaseDevice();
  Raise(OnAfterClose);
}

void TComPort::ReleaseDevice() {
  tty::Release(fd_);
  fd_ = -1;
  pending_.clear();
  pendingStart_ = 0;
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
  // What was read goes; what is left moves to the front. The storage stays.
  const qsizetype unread = pending_.size() - pendingStart_;
  if (pendingStart_ > 0 && unread > 0)
    std::memmove(pending_.data(), pending_.constData() + pendingStart_, unread);
  pendingStart_ = 0;
  pending_.resize(unread + kReadChunk);
  const tty::ReadResult read = tty::Read(fd_, pending_.data() + unread, kReadChunk);
  const qsizetype got = static_cast<qsizetype>(read.bytes);
  pending_.resize(unread + got);

  // The other side is gone or the device failed for good: a descriptor like that keeps
  // reporting readable, so the port closes, and the owner learns why once it has.
  if (read.error != 0) {
    const EComPort why(read.hungUp ? kLineHungUp : kReadFailed, read.error);
    Close();
    if (const auto event = OnLineLost)  // a copy: the handler may replace it
      event(why);
    return;
  }
  if (got == 0)
    return;
  if (discardNull_) {
    char* begin = pending_.data() + unread;
    char* end = begin + got;
    if (std::memchr(begin, 0, got) != nullptr)
      pending_.resize(std::remove(begin, end, '\0') - pending_.data());
  }
  if (InputCount() > 0 && OnRxChar)
    OnRxChar(InputCount());
}

int TComPort::ReadStr(QString& text, int count) {
  text.resize(0);  // keeps the storage for the characters
  return AppendStr(text, count, std::numeric_limits<qsizetype>::max());
}

int TComPort::AppendStr(QString& text, int count, qsizetype maxLength) {
  const qsizetype taken = std::clamp<qsizetype>(count, 0, InputCount());
  const qsizetype kept = std::clamp<qsizetype>(maxLength - text.size(), 0, taken);
  // Latin-1 is the byte-to-character rule here: each byte becomes the character of its code,
  // converted straight into text's storage.
  if (kept > 0)
    text.append(QLatin1StringView(pending_.constData() + pendingStart_, kept));
  pendingStart_ += taken;
  return static_cast<int>(taken);
}

int TComPort::InputCount() const {
  return static_cast<int>(pending_.size() - pendingStart_);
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
  if (const int error = tty::WriteAll(fd_, bytes.constData(),
                                      static_cast<std::size_t>(bytes.size()), allowed, LineSpeed());
      error != 0)
    throw EComPort(kWriteFailed, error);
  return static_cast<int>(bytes.size());
}

}  // namespace serial
