// pexilo against network servers that misbehave, found in the field or hostile: each run stays
// small, ends within the open's limit and at once on Ctrl+C; the quirks of real servers are
// taken in stride, and a wrong scheme is named.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <limits>

#include "PexiloRun.h"
#include "support/core/EventLoop.h"
#include "support/core/FileBytes.h"
#include "support/core/ScriptedServer.h"

namespace {

using testsupport::PexiloRun;
using testsupport::RunPexilo;
using testsupport::ScriptedServer;
using testsupport::ServerBehaviour;

// A run of pexilo whose peak memory is followed while it runs.
struct WatchedRun {
  int exitCode = -1;
  bool finished = false;
  qint64 peakKiB = 0;
  qint64 ms = 0;
  QString err;
};

// Runs pexilo with args; with stopAfterMs >= 0, sends it SIGINT then and times its end from
// there.
WatchedRun RunWatched(const QStringList& args, int stopAfterMs = -1,
                      const QStringList& wrapper = {}) {
  QProcess pexilo;
  pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
  if (wrapper.isEmpty())
    pexilo.start(testsupport::PexiloPath(), args);
  else
    pexilo.start(wrapper.first(), wrapper.mid(1) + QStringList{testsupport::PexiloPath()} + args);
  WatchedRun run;
  if (!pexilo.waitForStarted(5000))
    return run;
  QElapsedTimer clock;
  clock.start();
  bool stopped = false;
  while (!pexilo.waitForFinished(20)) {
    if (const qint64 peak = testsupport::StatusKiB("VmHWM:", pexilo.processId()); peak > 0)
      run.peakKiB = std::max(run.peakKiB, peak);
    if (stopAfterMs >= 0 && !stopped && clock.elapsed() >= stopAfterMs) {
      ::kill(static_cast<pid_t>(pexilo.processId()), SIGINT);
      stopped = true;
      clock.restart();
    }
    if (clock.elapsed() > 20000) {
      pexilo.kill();
      pexilo.waitForFinished(5000);
      return run;
    }
  }
  run.finished = true;
  run.ms = clock.elapsed();
  run.exitCode = pexilo.exitCode();
  run.err = QString::fromUtf8(pexilo.readAllStandardError());
  return run;
}

// The open's own limit is 5 s; these stand well clear of it and of what a server without the
// limits could make of a run (without end, or hundreds of megabytes). AddressSanitizer keeps
// freed memory aside and doubles what a run takes: its builds are not measured.
constexpr qint64 kOpenLimitMs = 8000;
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kMostKiB = std::numeric_limits<qint64>::max();
#else
constexpr qint64 kMostKiB = 20 * 1024;
#endif

TEST(CliHostileServers, EachRunStaysSmallAndEndsWithinTheLimit) {
  const struct {
    ServerBehaviour behaviour;
    const char* scheme;
    int exitCode;
    const char* said;  // in what pexilo writes
    // Another way the run may end as well: a raw port settles for only 20 ms after connecting,
    // and a flood that has not filled the port by then is taken for the device's reply.
    int otherExitCode = -1;
    const char* otherSaid = nullptr;
  } cases[] = {
      {ServerBehaviour::FloodBeforePurge, "rfc2217", 3, "(Error: 22177)"},
      {ServerBehaviour::FloodDuringSettings, "rfc2217", 3, "(Error: 22177)"},
      {ServerBehaviour::RawFlood, "socket", 3, "(Error: 22177)", 1, "reply was still arriving"},
      {ServerBehaviour::FloodAfterConnect, "rfc2217", 1, "reply was still arriving"},
      {ServerBehaviour::FloodAtClose, "rfc2217", 0, ""},
      {ServerBehaviour::EndlessNegotiation, "rfc2217", 3, "COM-port option in time"},
      {ServerBehaviour::Silent, "rfc2217", 3, "COM-port option in time"},
      {ServerBehaviour::OneBytePerSecond, "rfc2217", 3, "COM-port option in time"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.behaviour);
    SCOPED_TRACE(server.Name(c.scheme).toStdString());
    const WatchedRun run = RunWatched({"info", "-p", server.Name(c.scheme)});
    ASSERT_TRUE(run.finished);
    const bool other = c.otherSaid && run.exitCode == c.otherExitCode;
    EXPECT_EQ(run.exitCode, other ? c.otherExitCode : c.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(other ? c.otherSaid : c.said)))
        << run.err.toStdString();
    EXPECT_LT(run.ms, kOpenLimitMs);
    EXPECT_LT(run.peakKiB, kMostKiB);
  }
}

TEST(CliHostileServers, CtrlCEndsTheRunAtOnceWith130) {
  for (const ServerBehaviour behaviour :
       {ServerBehaviour::Silent, ServerBehaviour::EndlessNegotiation,
        ServerBehaviour::OneBytePerSecond, ServerBehaviour::FloodAfterConnect}) {
    ScriptedServer server(behaviour);
    SCOPED_TRACE(server.Name("rfc2217").toStdString());
    const WatchedRun run = RunWatched({"read", "-p", server.Name("rfc2217")}, 1000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 130) << run.err.toStdString();
    // From Ctrl+C on; the open alone would have taken 4 s more.
    EXPECT_LT(run.ms, 2000);
    EXPECT_LT(run.peakKiB, kMostKiB);
  }
}

TEST(CliHostileServers, QuirksOfRealServersAreNotedAndTheWrongSchemeIsNamed) {
  QTemporaryDir dir;
  const QString log = dir.filePath("bench.log");
  const struct {
    ServerBehaviour behaviour;
    const char* scheme;
    int exitCode;
    const char* said;    // in standard error
    const char* logged;  // in the log
  } cases[] = {
      {ServerBehaviour::NoPurgeAck, "rfc2217", 0, "", "did not acknowledge PURGE-DATA"},
      {ServerBehaviour::NoSetControlAck, "rfc2217", 0, "", "did not answer SET-CONTROL"},
      {ServerBehaviour::SetControlAckOne, "rfc2217", 0, "", ""},
      {ServerBehaviour::SpeedAnswerExtraBytes, "rfc2217", 0, "", ""},
      {ServerBehaviour::Good, "socket", 3, "speaks Telnet (RFC 2217)", ""},
      {ServerBehaviour::TelnetAfterFirstByte, "socket", 3, "speaks Telnet (RFC 2217)", ""},
      {ServerBehaviour::RefusesBinary, "rfc2217", 3, "refuses Telnet's binary mode", ""},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.behaviour);
    SCOPED_TRACE(server.Name(c.scheme).toStdString());
    QFile::remove(log);
    const PexiloRun run = RunPexilo({"info", "-p", server.Name(c.scheme), "--log", log});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Err().toStdString();
    if (c.exitCode == 0) {
      EXPECT_EQ(run.out, "PX1.0\n");
    }
    EXPECT_TRUE(run.Err().contains(QLatin1String(c.said))) << run.Err().toStdString();
    EXPECT_TRUE(testsupport::ReadBytes(log).contains(c.logged))
        << testsupport::ReadBytes(log).toStdString();
  }
  // The hint for a raw port to a Telnet server points to the other scheme.
  ScriptedServer telnet(ServerBehaviour::Good);
  const PexiloRun raw = RunPexilo({"info", "-p", telnet.Name("socket")});
  QString rfc2217 = telnet.Name("rfc2217");
  EXPECT_TRUE(raw.Err().contains("use " + rfc2217)) << raw.Err().toStdString();
}

// A network namespace of the test's own whose name server takes questions and never answers,
// as one behind a broken link does. Needs root and iproute2; says why it cannot be made.
class SilentNameServer {
 public:
  SilentNameServer() {
    name_ = QStringLiteral("pexilo-dns-%1").arg(QCoreApplication::applicationPid());
    if (QStandardPaths::findExecutable("ip").isEmpty() &&
        QStandardPaths::findExecutable("ip", {"/usr/sbin", "/sbin"}).isEmpty()) {
      why_ = "iproute2's ip is not installed";
      return;
    }
    if (QProcess::execute("ip", {"netns", "add", name_}) != 0) {
      why_ = "cannot make a network namespace (not root?)";
      return;
    }
    made_ = true;
    QProcess::execute("ip", {"-n", name_, "link", "set", "lo", "up"});
    // ip netns exec puts /etc/netns/NAME/resolv.conf in place of the machine's.
    etc_ = QStringLiteral("/etc/netns/%1").arg(name_);
    QDir().mkpath(etc_);
    testsupport::WriteBytes(etc_ + "/resolv.conf",
                            "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
    server_.start("ip", {"netns", "exec", name_, "python3", "-c",
                         "import socket,time\n"
                         "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                         "s.bind(('127.0.0.1',53))\n"
                         "print('ready',flush=True)\n"
                         "while True: s.recv(4096)\n"});
    if (!server_.waitForReadyRead(5000)) {
      why_ = "the silent name server did not start";
      return;
    }
  }
  ~SilentNameServer() {
    server_.kill();
    server_.waitForFinished(3000);
    if (made_)
      QProcess::execute("ip", {"netns", "del", name_});
    if (!etc_.isEmpty())
      QDir(etc_).removeRecursively();
  }
  QString Why() const { return why_; }
  QStringList Wrapper() const { return {"ip", "netns", "exec", name_}; }

 private:
  QString name_;
  QString etc_;
  QString why_;
  bool made_ = false;
  QProcess server_;
};

TEST(CliHostileServers, ANameServerThatNeverAnswersHoldsTheOpenNoLongerThanItsLimit) {
  SilentNameServer dns;
  if (!dns.Why().isEmpty())
    GTEST_SKIP() << dns.Why().toStdString();
  const QStringList args{"info", "-p", "rfc2217://bench-board.example:4001"};
  const WatchedRun limit = RunWatched(args, -1, dns.Wrapper());
  ASSERT_TRUE(limit.finished);
  EXPECT_EQ(limit.exitCode, 3) << limit.err.toStdString();
  EXPECT_TRUE(limit.err.contains("looking up bench-board.example")) << limit.err.toStdString();
  // The resolver on its own would take 10 s here.
  EXPECT_LT(limit.ms, kOpenLimitMs);

  const WatchedRun stopped = RunWatched(args, 1000, dns.Wrapper());
  ASSERT_TRUE(stopped.finished);
  EXPECT_EQ(stopped.exitCode, 130) << stopped.err.toStdString();
  EXPECT_LT(stopped.ms, 2000);
}

}  // namespace
