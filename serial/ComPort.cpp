#include "serial/ComPort.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "serial/NetworkName.h"
#include "serial/PortName.h"
#include "serial/Transport.h"

namespace serial {

namespace {

const QString kOpenFailed = QStringLiteral("Unable to open com port");
const QString kQueuesFailed = QStringLiteral("SetupComm function failed");
const QString kStateFailed = QStringLiteral("SetCommState function failed");
const QString kTimeoutsFailed = QStringLiteral("SetCommTimeouts failed");
const QString kWriteFailed = QStringLiteral("WriteFile function failed");
const QString kNotOpen = QStringLiteral("Port Not Open");
const QString kLineHungUp = QStringLiteral("Port closed: the line hung up");
const QString kReadFailed = QStringLiteral("Port closed: read failed");

// Largest single read from the transport; big enough that a fast line needs few reads. Asking
// first how much is waiting would cost a system call per delivery: what a read leaves behind is
// reported readable again.
constexpr int kReadChunk = 64 * 1024;

// The message of the configuration step the transport refused.
const QString& ConfigureFailed(ConfigureStep step) {
  switch (step) {
    case ConfigureStep::QueueSizes:
      return kQueuesFailed;
    case ConfigureStep::Timeouts:
      return kTimeoutsFailed;
    case ConfigureStep::Line:
      break;
  }
  return kStateFailed;
}

void Raise(const std::function<void()>& event) {
  if (event)
    event();
}

// Runs a transport event's handling: nothing may escape into the event loop, and the owner's
// callbacks are not expected to throw.
template <typename Handling>
void Guarded(Handling&& handling) {
  try {
    handling();
  } catch (const std::exception& error) {
    qWarning("TComPort: receive event failed: %s", error.what());
  } catch (...) {
    qWarning("TComPort: receive event failed");
  }
}

}  // namespace

// Marks the component busy for a scope; the mark goes however the scope ends.
class TComPort::BusyScope {
 public:
  explicit BusyScope(TComPort& port) : port_(port) { port_.busy_ = true; }
  ~BusyScope() { port_.busy_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  TComPort& port_;
};

TComPort::TComPort() : TComPort(MakeTransport) {}

TComPort::TComPort(TransportMaker makeTransport) : makeTransport_(std::move(makeTransport)) {}

TComPort::~TComPort() {
  try {
    Close();
  } catch (...) {
    // Close itself reports nothing; an owner's callback that throws must not end the process.
  }
}

QString TComPort::DevicePath(const QString& name) {
  return IsNetworkName(name) ? name : PortPath(name);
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
  line.speed = static_cast<unsigned>(std::max(LineSpeed(), 0));  // 0 is refused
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
  if (busy_) {
    lineChanged_ = true;
    return;
  }
  const BusyScope busy(*this);
  do {
    lineChanged_ = false;
    if (const std::optional<PortError> error = transport_->Configure(Line()))
      throw EComPort(ConfigureFailed(error->step), *error);
  } while (lineChanged_ && Connected());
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
  if (Connected() || busy_)
    return;
  Raise(OnBeforeOpen);

  // A transport for the name as it is now. The last one may be on the call stack (an opening
  // from inside its events); Transport allows that it goes here.
  transport_ = makeTransport_(port_);
  transport_->OnReadable = [this] { Guarded([this] { HandleReadable(); }); };
  transport_->OnLost = [this](const PortError& why) { Guarded([&] { HandleLost(why); }); };
  transport_->StopRequested = [this] { return StopRequested && StopRequested(); };
  transport_->StopForced = [this] { return StopForced && StopForced(); };
  transport_->OnNote = [this](const QString& note) {
    if (OnNote)
      OnNote(note);
  };
  {
    const BusyScope busy(*this);
    if (const std::optional<PortError> error = transport_->Open(port_))
      throw EComPort(kOpenFailed, *error);
  }
  connected_ = true;

  try {
    ApplyLine();
  } catch (...) {
    ReleaseDevice();  // closed again without the close events
    throw;
  }
  Raise(OnAfterOpen);
}

void TComPort::Close() {
  if (!Connected())
    return;
  Raise(OnBeforeClose);
  transport_->Flush();
  ReleaseDevice();
  Raise(OnAfterClose);
}

void TComPort::Abandon() {
  if (!Connected())
    return;
  Raise(OnBeforeClose);
  transport_->Abandon();
  ReleaseDevice();
  Raise(OnAfterClose);
}

std::chrono::milliseconds TComPort::RoundTrip() const {
  return Connected() ? transport_->RoundTrip() : std::chrono::milliseconds(0);
}

void TComPort::ReleaseDevice() {
  transport_->Close();
  connected_ = false;
  pending_.clear();
  pendingStart_ = 0;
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
  const qsizetype got =
      static_cast<qsizetype>(transport_->Read(pending_.data() + unread, kReadChunk));
  pending_.resize(unread + got);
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

void TComPort::HandleLost(const PortError& why) {
  if (!Connected())
    return;
  // The owner learns why once the port has closed.
  const EComPort error(why.kind == ErrorKind::LineLost ? kLineHungUp : kReadFailed, why);
  Close();
  if (const auto event = OnLineLost)  // a copy: the handler may replace it
    event(error);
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

  const std::chrono::milliseconds allowed(qint64(timeouts_.WriteTotalConstant) +
                                          qint64(timeouts_.WriteTotalMultiplier) * bytes.size());
  if (const std::optional<PortError> error =
          transport_->Write(bytes.constData(), static_cast<std::size_t>(bytes.size()), allowed))
    throw EComPort(kWriteFailed, *error);
  return static_cast<int>(bytes.size());
}

}  // namespace serial
