// TComPort on network ports: through a real ser2net to the simulated device on a
// pseudo-terminal, for RFC 2217 and for raw TCP; and against servers that misbehave (silent,
// refusing the COM-port option, absent).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <thread>

#include "ComPortTestSupport.h"
#include "serial/ComPort.h"
#include "serial/NetSocket.h"
#include "support/core/EventLoop.h"
#include "support/core/ScriptedServer.h"
#include "support/core/Ser2Net.h"
#include "support/core/SimProcess.h"

namespace {

using serial::EComPort;
using serial::ErrorKind;
using serial::TBaudRate;
using serial::TComPort;
using testsupport::EventLog;
using testsupport::RunEventsUntil;
using testsupport::ScriptedServer;
using testsupport::Ser2Net;
using testsupport::ServerBehaviour;
using testsupport::SimEvent;
using testsupport::SimProcess;

std::optional<EComPort> OpenError(TComPort& port) {
  return testsupport::Caught<EComPort>([&] { port.Open(); });
}

void Prepare(TComPort& port, const QString& name) {
  port.SetPort(name);
  port.SetBaudRate(TBaudRate::br9600);
  port.SetDiscardNull(false);
}

QString Chars(const QByteArray& bytes) {
  return QString::fromLatin1(bytes);
}

// The simulated device behind ser2net, and a port of ours to reach it.
class ThroughSer2Net : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!Ser2Net::Available())
      GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
    sim = std::make_unique<SimProcess>(extraSimArgs);
    server = std::make_unique<Ser2Net>(sim->PortPath());
  }
  bool Rfc2217() const { return GetParam(); }
  QString Name() const { return Rfc2217() ? server->Rfc2217Name() : server->RawName(); }
  // Sends bytes and waits until the device has received count bytes in all.
  void SendAndWait(TComPort& port, const QByteArray& bytes, qsizetype total) {
    port.WriteStr(Chars(bytes));
    ASSERT_TRUE(sim->WaitForReceived(total));
  }

  QStringList extraSimArgs;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<Ser2Net> server;
};

TEST_P(ThroughSer2Net, ConnectsAndEveryByteValueCrossesBothWaysUnchanged) {
  TComPort port;
  EventLog log(port);
  Prepare(port, Name());
  port.Open();
  EXPECT_EQ(log.events, (QStringList{"BeforeOpen", "AfterOpen"}));

  port.WriteStr(Chars("\xAA"));
  ASSERT_TRUE(RunEventsUntil([&] { return log.received == "PX1.0"; }));

  // A Write of an image holding every byte value, 0xFF first among them, then a Read of it.
  QByteArray image = testsupport::AllByteValues().right(200);
  std::reverse(image.begin(), image.end());
  port.WriteStr(Chars("\x53"));
  ASSERT_TRUE(sim->WaitForInfo("waiting for the image"));
  port.WriteStr(Chars(image));
  ASSERT_TRUE(sim->WaitForInfo("image stored"));
  log.received.clear();
  port.WriteStr(Chars("\x52"));
  ASSERT_TRUE(RunEventsUntil([&] { return log.received.size() >= 200; }));
  EXPECT_EQ(log.received.toLatin1(), image);
  EXPECT_EQ(sim->SavedImage(), image);

  // The Disconnect byte reaches the line as one 0xFF, not as Telnet's doubled one.
  port.WriteStr(Chars("\xFF"));
  ASSERT_TRUE(sim->WaitForInfo("Disconnect"));
  port.Close();
  EXPECT_EQ(log.events, (QStringList{"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}));
  EXPECT_EQ(sim->Received(), QByteArray("\xAA\x53", 2) + image + QByteArray("\x52\xFF", 2));
}

TEST_P(ThroughSer2Net, APortInUseIsBusy) {
  TComPort first;
  Prepare(first, Name());
  first.Open();
  TComPort second;
  Prepare(second, Name());
  const auto error = OpenError(second);
  ASSERT_TRUE(error);
  EXPECT_EQ(QString::fromUtf8(error->what()), "Unable to open com port (Error: 16)");
  EXPECT_EQ(error->Kind(), ErrorKind::Busy);
  EXPECT_FALSE(second.Connected());
  // Once the first lets go, the port is free again.
  first.Close();
  second.Open();
  EXPECT_TRUE(second.Connected());
}

// The line ends with the connection, whichever end goes: the server stopped mid-command, or
// the device hanging up behind it. The port closes at once, the line hung up, without waiting
// for a server that is gone to take a last purge. (ser2net 4.3.11 may keep the connection of a
// device that hangs up in the middle of a reply; this one hangs up between commands.)
TEST_P(ThroughSer2Net, TheConnectionEndingIsTheLineHungUp) {
  const struct {
    const char* what;
    std::function<void()> end;
    bool midCommand;
  } cases[] = {
      {"the server stopped", [this] { server->Stop(); }, true},
      {"the device hung up", [this] { sim->HangUp(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A device and a server of the case's own: the last one's ended in the middle of a Read.
    server.reset();
    sim = std::make_unique<SimProcess>();
    server = std::make_unique<Ser2Net>(sim->PortPath());
    TComPort port;
    EventLog log(port);
    Prepare(port, Name());
    std::optional<QString> lost;
    port.OnLineLost = [&](const EComPort& why) { lost = QString::fromUtf8(why.what()); };
    port.Open();
    port.WriteStr(Chars("\xAA"));
    ASSERT_TRUE(RunEventsUntil([&] { return log.received == "PX1.0"; }));
    if (c.midCommand)
      port.WriteStr(Chars("\x52"));
    c.end();
    ASSERT_TRUE(RunEventsUntil([&] { return lost.has_value(); }, 2000));
    EXPECT_EQ(*lost, "Port closed: the line hung up (Error: 104)");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(log.events.last(), "AfterClose");
    EXPECT_THROW(port.WriteStr(Chars("\xAA")), EComPort);
    port.OnLineLost = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, ThroughSer2Net, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Rfc2217" : "Raw"; });

// Line settings travel with RFC 2217 only.
class LineThroughSer2Net : public ThroughSer2Net {
 protected:
  LineThroughSer2Net() { extraSimArgs = {"--line", "19200,8N1"}; }
};

TEST_P(LineThroughSer2Net, ASpeedChangeReachesTheDeviceAndARefusedSettingFails) {
  TComPort port;
  EventLog log(port);
  Prepare(port, server->Rfc2217Name());
  port.Open();
  // The device runs at 19200: at 9600 it does not understand.
  SendAndWait(port, "\xAA", 1);
  testsupport::RunEventsFor(300);
  EXPECT_EQ(log.received, "");
  port.SetBaudRate(TBaudRate::br19200);
  SendAndWait(port, "\xAA", 2);
  ASSERT_TRUE(RunEventsUntil([&] { return log.received == "PX1.0"; }));

  // ser2net cannot put 1.5 stop bits beside 8 data bits, and says nothing: not applied.
  const auto refused =
      testsupport::Caught<EComPort>([&] { port.SetStopBits(serial::TStopBits::sbOne5StopBits); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(QString::fromUtf8(refused->what()), "SetCommState function failed (Error: 22174)");
  EXPECT_EQ(refused->Kind(), ErrorKind::UnsupportedSetting);

  // On opening, the refusal closes the port again without its close events.
  port.Close();
  log.events.clear();
  const auto atOpen = OpenError(port);
  ASSERT_TRUE(atOpen);
  EXPECT_EQ(QString::fromUtf8(atOpen->what()), "SetCommState function failed (Error: 22174)");
  EXPECT_FALSE(port.Connected());
  EXPECT_EQ(log.events, QStringList{"BeforeOpen"});
}

INSTANTIATE_TEST_SUITE_P(Rfc2217, LineThroughSer2Net, ::testing::Values(true));

// A loopback server of the test's own: it listens, and does with each client what it is told.
class OwnServer {
 public:
  explicit OwnServer(std::function<void(int client)> serve = {}) : serve_(std::move(serve)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (serve_)
      thread_ = std::thread([this] {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) {
          serve_(client);
          ::close(client);
        }
      });
  }
  ~OwnServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable())
      thread_.join();
    ::close(fd_);
  }
  QString Name(const char* scheme) const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port_);
  }

 private:
  std::function<void(int client)> serve_;
  int fd_ = -1;
  quint16 port_ = 0;
  std::thread thread_;
};

TEST(NetworkPortOpen, ServersThatCannotServeGiveTheOpenErrorWithTheirCode) {
  // Says no to the COM-port option, then waits for the client to go.
  OwnServer refusing([](int client) {
    const char dont[] = {'\xFF', '\xFE', 44};
    ::send(client, dont, sizeof dont, MSG_NOSIGNAL);
    char sink[256];
    while (::recv(client, sink, sizeof sink, 0) > 0) {
    }
  });
  const quint16 nobody = testsupport::FreeLoopbackPort();
  const struct {
    QString name;
    const char* message;
    ErrorKind kind;
  } cases[] = {
      {refusing.Name("rfc2217"), "Unable to open com port (Error: 22173)", ErrorKind::Other},
      {QStringLiteral("rfc2217://127.0.0.1:%1").arg(nobody), "Unable to open com port (Error: 111)",
       ErrorKind::NotFound},
      {QStringLiteral("socket://127.0.0.1:%1").arg(nobody), "Unable to open com port (Error: 111)",
       ErrorKind::NotFound},
      {"rfc2217://127.0.0.1", "Unable to open com port (Error: 22172)", ErrorKind::NotFound},
      {"socket://[::1:4001", "Unable to open com port (Error: 22172)", ErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    TComPort port;
    EventLog log(port);
    Prepare(port, c.name);
    const auto error = OpenError(port);
    ASSERT_TRUE(error) << c.name.toStdString();
    EXPECT_EQ(QString::fromUtf8(error->what()), c.message) << c.name.toStdString();
    EXPECT_EQ(error->Kind(), c.kind) << c.name.toStdString();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(log.events, QStringList{"BeforeOpen"});
  }
}

// A server that cannot open its own device says so and hangs up: the open fails with what it
// said, for the hint to show.
TEST(NetworkPortOpen, AServerWithoutItsDeviceSaysWhy) {
  if (!Ser2Net::Available())
    GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
  QTemporaryDir dir;
  Ser2Net server(dir.filePath("no-device"));
  for (const QString& name : {server.Rfc2217Name(), server.RawName()}) {
    TComPort port;
    Prepare(port, name);
    const auto error = OpenError(port);
    ASSERT_TRUE(error) << name.toStdString();
    EXPECT_EQ(QString::fromUtf8(error->what()), "Unable to open com port (Error: 104)");
    EXPECT_EQ(error->Kind(), ErrorKind::LineLost);
    EXPECT_TRUE(error->SystemText().startsWith("the server said: Device open failure"))
        << error->SystemText().toStdString();
  }
}

TEST(NetworkPortOpen, AServerThatNeverNegotiatesTimesOut) {
  // Accepts (the kernel does, from the backlog) and never says a word.
  OwnServer silent;
  TComPort port;
  Prepare(port, silent.Name("rfc2217"));
  QElapsedTimer clock;
  clock.start();
  const auto error = OpenError(port);
  ASSERT_TRUE(error);
  EXPECT_EQ(QString::fromUtf8(error->what()), "Unable to open com port (Error: 110)");
  EXPECT_EQ(error->Kind(), ErrorKind::TimedOut);
  EXPECT_GE(clock.elapsed(), 4500);
  EXPECT_LT(clock.elapsed(), 8000);

  // A raw port has nothing to negotiate: the same server is a port.
  TComPort raw;
  Prepare(raw, silent.Name("socket"));
  raw.Open();
  EXPECT_TRUE(raw.Connected());
}

// Servers as they are found in the field, each leaving out or adding something: the port opens,
// says in a note what it did without, and carries the device's bytes both ways.
TEST(NetworkPortServers, ServersWithQuirksServeTheDevice) {
  const struct {
    ServerBehaviour behaviour;
    const char* scheme;
    const char* note;  // a part of the note the open leaves, or none
  } cases[] = {
      {ServerBehaviour::Good, "rfc2217", nullptr},
      {ServerBehaviour::RawDevice, "socket", nullptr},
      {ServerBehaviour::NoPurgeAck, "rfc2217", "PURGE-DATA"},
      {ServerBehaviour::NoSetControlAck, "rfc2217", "SET-CONTROL"},
      {ServerBehaviour::SetControlAckOne, "rfc2217", nullptr},
      {ServerBehaviour::SpeedAnswerExtraBytes, "rfc2217", nullptr},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.behaviour);
    SCOPED_TRACE(server.Name(c.scheme).toStdString());
    TComPort port;
    EventLog log(port);
    QStringList notes;
    port.OnNote = [&](const QString& note) { notes << note; };
    Prepare(port, server.Name(c.scheme));
    ASSERT_NO_THROW(port.Open());
    if (c.note) {
      ASSERT_EQ(notes.size(), 1) << notes.join('\n').toStdString();
      EXPECT_TRUE(notes.first().contains(QLatin1String(c.note))) << notes.first().toStdString();
    } else {
      EXPECT_EQ(notes, QStringList());
    }
    port.WriteStr(Chars("\xAA"));
    ASSERT_TRUE(RunEventsUntil([&] { return log.received == "PX1.0"; }));
    log.received.clear();
    port.WriteStr(Chars("\x52"));
    ASSERT_TRUE(RunEventsUntil([&] { return log.received.size() >= 4; }));
    EXPECT_EQ(log.received.toLatin1(), QByteArray("\x01\x10\xFF\x20", 4));
    port.Close();
    EXPECT_EQ(server.Received(), QByteArray("\xAA\x52", 2));
  }
}

// Servers that cannot serve as a serial line, or only for as long as they like: the open ends
// within its limit, with a code that says why, and never holds more than it may of their data.
TEST(NetworkPortServers, ServersThatCannotServeAreRefused) {
  const struct {
    ServerBehaviour behaviour;
    const char* scheme;
    const char* message;
  } cases[] = {
      {ServerBehaviour::RefusesBinary, "rfc2217", "Unable to open com port (Error: 22176)"},
      {ServerBehaviour::Good, "socket", "Unable to open com port (Error: 22175)"},
      {ServerBehaviour::FloodBeforePurge, "rfc2217", "Unable to open com port (Error: 22177)"},
      {ServerBehaviour::RawFlood, "socket", "Unable to open com port (Error: 22177)"},
      {ServerBehaviour::FloodDuringSettings, "rfc2217",
       "SetCommState function failed (Error: 22177)"},
      {ServerBehaviour::EndlessNegotiation, "rfc2217", "Unable to open com port (Error: 110)"},
      {ServerBehaviour::OneBytePerSecond, "rfc2217", "Unable to open com port (Error: 110)"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.behaviour);
    SCOPED_TRACE(server.Name(c.scheme).toStdString());
    TComPort port;
    EventLog log(port);
    Prepare(port, server.Name(c.scheme));
    QElapsedTimer clock;
    clock.start();
    const auto error = OpenError(port);
    ASSERT_TRUE(error);
    EXPECT_EQ(QString::fromUtf8(error->what()), c.message);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(log.events, QStringList{"BeforeOpen"});
    // The open's own limit is 5 s; without it these servers hold the port for good.
    EXPECT_LT(clock.elapsed(), 8000);
  }
}

// A raw port whose server speaks Telnet only once it has heard from the client: its first reply
// is negotiation, which would be taken for the device's; the line fails instead.
TEST(NetworkPortServers, TelnetInARawPortsFirstReplyEndsTheLine) {
  ScriptedServer server(ServerBehaviour::TelnetAfterFirstByte);
  TComPort port;
  EventLog log(port);
  std::optional<QString> lost;
  port.OnLineLost = [&](const EComPort& why) { lost = QString::fromUtf8(why.what()); };
  Prepare(port, server.Name("socket"));
  port.Open();
  port.WriteStr(Chars("\xAA"));
  ASSERT_TRUE(RunEventsUntil([&] { return lost.has_value(); }));
  EXPECT_EQ(*lost, "Port closed: read failed (Error: 22175)");
  EXPECT_FALSE(log.received.contains("PX1.0"));
  port.OnLineLost = nullptr;
}

// The open waits for the server in the thread's events: they go on meanwhile, and a stop request
// made among them ends the open at once, whatever the server does.
TEST(NetworkPortServers, AStopRequestEndsTheOpenAtOnce) {
  for (const ServerBehaviour behaviour :
       {ServerBehaviour::Silent, ServerBehaviour::EndlessNegotiation,
        ServerBehaviour::OneBytePerSecond}) {
    ScriptedServer server(behaviour);
    SCOPED_TRACE(server.Name("rfc2217").toStdString());
    TComPort port;
    Prepare(port, server.Name("rfc2217"));
    bool stop = false;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      if (++ticks == 5)
        stop = true;
    });
    ticker.start(50);
    port.StopRequested = [&] { return stop; };
    QElapsedTimer clock;
    clock.start();
    const auto error = OpenError(port);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Kind(), ErrorKind::Interrupted);
    EXPECT_GE(ticks, 5);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(port.Connected());
  }
}

}  // namespace
