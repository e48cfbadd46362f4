// pexilo's verdicts on network ports under what real links do: latency, a server's queue in
// front of a slow line, servers that hang up on the image, links that stall or go down. Every
// "ok" must hold on the device; every failure after 0x53 must say what the device may hold.
// Built pexilo, the simulated device, a real ser2net; faults from a delaying proxy and from
// nftables in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <functional>
#include <memory>

#include "PexiloRun.h"
#include "SampleProgram.h"
#include "support/core/DelayProxy.h"
#include "support/core/FileBytes.h"
#include "support/core/NetFaults.h"
#include "support/core/ScriptedServer.h"
#include "support/core/Ser2Net.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::DelayProxy;
using testsupport::NetFaults;
using testsupport::PexiloRun;
using testsupport::ReadBytes;
using testsupport::RunPexilo;
using testsupport::ScriptedServer;
using testsupport::Ser2Net;
using testsupport::ServerBehaviour;
using testsupport::SimEvent;
using testsupport::SimProcess;

using testsupport::SeededImage;

constexpr const char* kIncomplete = "may now hold an incomplete program";

// What the device received in the events.
QByteArray Received(const QList<SimEvent>& events) {
  QByteArray bytes;
  for (const SimEvent& event : testsupport::OfKind(events, SimEvent::Kind::Rx))
    bytes += event.bytes;
  return bytes;
}

// pexilo running beside the test, for faults made while it runs.
class Running {
 public:
  explicit Running(const QStringList& args) {
    process_.setProcessEnvironment(testsupport::PexiloEnvironment());
    process_.start(testsupport::PexiloPath(), args);
    clock_.start();
  }
  ~Running() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  void Interrupt() {
    interruptedAt_ = clock_.elapsed();
    ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
  }
  // Waits for the end; its run, with ms from the last interrupt (or the start) to the end.
  PexiloRun Finish(int timeoutMs = 30000) {
    PexiloRun run;
    run.finished = process_.waitForFinished(timeoutMs);
    run.exitCode = run.finished ? process_.exitCode() : -1;
    run.out = process_.readAllStandardOutput();
    run.err = process_.readAllStandardError();
    run.ms = clock_.elapsed() - interruptedAt_;
    return run;
  }

 private:
  QProcess process_;
  QElapsedTimer clock_;
  qint64 interruptedAt_ = 0;
};

class CliTrueVerdicts : public testsupport::ProgramFolder {
 protected:
  void SetUp() override {
    if (!Ser2Net::Available())
      GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
  }
};

// A write to a network port reads the program back unless told not to, and then says so.
TEST_F(CliTrueVerdicts, ANetworkWriteIsVerifiedUnlessToldNotTo) {
  SimProcess sim;
  const QString file = Program("p.pxo", SeededImage(40, 3));
  for (const bool rfc2217 : {true, false}) {
    // A server for each way in: ser2net lets go of the device a moment after a client.
    Ser2Net server(sim.PortPath());
    const QString port = rfc2217 ? server.Rfc2217Name() : server.RawName();
    SCOPED_TRACE(port.toStdString());
    const PexiloRun verified = RunPexilo({"write", file, "-p", port, "--json"});
    ASSERT_EQ(verified.exitCode, 0) << verified.Err().toStdString();
    const QList<QByteArray> lines = verified.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object()["command"].toString(), "verify");

    const PexiloRun unverified = RunPexilo({"write", file, "-p", port, "--no-verify"});
    ASSERT_EQ(unverified.exitCode, 0) << unverified.Err().toStdString();
    EXPECT_TRUE(unverified.Err().contains("write ok: 20 steps, 40 bytes, not verified"))
        << unverified.Err().toStdString();
    EXPECT_FALSE(unverified.Err().contains("verify ok"));
    const PexiloRun events = RunPexilo({"write", file, "-p", port, "--no-verify", "--json-events"});
    EXPECT_TRUE(events.out.trimmed().split('\n').last().contains("\"verified\":false"))
        << events.Out().toStdString();
  }
  EXPECT_EQ(sim.SavedImage(), SeededImage(40, 3));
  // A local port keeps to what it is told.
  const PexiloRun local = RunPexilo({"write", file, "-p", sim.PortPath(), "--json"});
  EXPECT_EQ(local.out.trimmed().split('\n').size(), 1);
  EXPECT_FALSE(local.out.contains("verified"));
  EXPECT_EQ(RunPexilo({"write", file, "--verify", "--no-verify", "-p", sim.PortPath()}).exitCode,
            2);
}

// A server that takes the image and hangs up before the device could have ended it leaves the
// device's program unknown: never "written".
TEST_F(CliTrueVerdicts, AServerThatHangsUpOnTheImageIsNoWrite) {
  const QString file = Program("p.pxo", SeededImage(200, 5));
  for (const ServerBehaviour behaviour :
       {ServerBehaviour::EndsOnImage, ServerBehaviour::ResetsOnImage}) {
    ScriptedServer server(behaviour);
    const PexiloRun run = RunPexilo({"write", file, "-p", server.Name("rfc2217"), "--no-verify"});
    EXPECT_EQ(run.exitCode, 3) << run.Err().toStdString();
    EXPECT_TRUE(run.Err().contains(kIncomplete)) << run.Err().toStdString();
    EXPECT_FALSE(run.Err().contains("write ok"));
  }
}

// A device behind a server's queue and a slow line: the image has left the server long before
// it has left the line, and the quiet that ends it counts from there. The next command stays a
// command, and the device holds the image, not the image and a Connect.
TEST_F(CliTrueVerdicts, AnImageOnASlowLineBehindAServerEndsBeforeTheNextCommand) {
  const QByteArray image = SeededImage(200, 4);
  const QString file = Program("p.pxo", image);
  for (const bool rfc2217 : {true, false}) {
    SimProcess sim({"--line-speed", "1200"});
    Ser2Net server(sim.PortPath());
    const QString port = rfc2217 ? server.Rfc2217Name() : server.RawName();
    SCOPED_TRACE(port.toStdString());
    const PexiloRun write = RunPexilo({"write", file, "-p", port, "--baud", "1200"}, 30000);
    EXPECT_EQ(write.exitCode, 0) << write.Err().toStdString();
    EXPECT_EQ(sim.SavedImage(), image);
  }
}

// A server stopped once 0x53 has gone: the message says what the device may hold, not only
// that the line hung up.
TEST_F(CliTrueVerdicts, AServerStoppedAfterTheWriteCommandSaysWhatTheDeviceMayHold) {
  SimProcess sim;
  Ser2Net server(sim.PortPath());
  const QString file = Program("p.pxo", SeededImage(200, 6));
  Running write({"write", file, "-p", server.Rfc2217Name()});
  ASSERT_TRUE(sim.WaitFor(
      [](const QList<SimEvent>& events) { return Received(events).contains('\x53'); }, 10000));
  server.Stop();
  const PexiloRun run = write.Finish();
  EXPECT_EQ(run.exitCode, 3) << run.Err().toStdString();
  EXPECT_TRUE(run.Err().contains(kIncomplete)) << run.Err().toStdString();
}

// Over a link with 450 ms each way a read gets the whole program, or fails; never a part of it
// as "ok".
TEST_F(CliTrueVerdicts, AReadOverALongLinkIsWholeOrFails) {
  SimProcess sim;
  Ser2Net server(sim.PortPath());
  for (const auto& [scheme, port] :
       {std::pair{"rfc2217", server.Rfc2217Port()}, std::pair{"socket", server.RawPort()}}) {
    SCOPED_TRACE(scheme);
    DelayProxy proxy(QStringLiteral("127.0.0.1"), port, 450);
    const QString saved = File(QStringLiteral("%1.pxo").arg(scheme));
    const PexiloRun read = RunPexilo({"read", "-p", proxy.Name(scheme), "-o", saved}, 30000);
    if (read.exitCode == 0) {
      EXPECT_EQ(ReadBytes(saved).size(), 200) << read.Err().toStdString();
    } else {
      EXPECT_FALSE(QFile::exists(saved));
    }
    // RFC 2217's first answer tells the way's length: its waits grow by it.
    if (QString(scheme) == "rfc2217") {
      EXPECT_EQ(read.exitCode, 0) << read.Err().toStdString();
    }
  }
}

// Ctrl+C while the link has stalled ends the run within a second, with 130; a second Ctrl+C
// ends even a write at once.
TEST_F(CliTrueVerdicts, CtrlCEndsAStalledNetworkRunAtOnce) {
  SimProcess sim;
  Ser2Net server(sim.PortPath());
  const QString file = Program("p.pxo", SeededImage(200, 7));
  {
    DelayProxy proxy(QStringLiteral("127.0.0.1"), server.Rfc2217Port());
    Running read({"read", "-p", proxy.Name("rfc2217")});
    ASSERT_TRUE(sim.WaitFor(
        [](const QList<SimEvent>& events) { return Received(events).contains('\xAA'); }, 10000));
    proxy.Stall(true);
    read.Interrupt();
    const PexiloRun run = read.Finish();
    EXPECT_EQ(run.exitCode, 130) << run.Err().toStdString();
    EXPECT_LT(run.ms, 1500);
  }
  {
    DelayProxy proxy(QStringLiteral("127.0.0.1"), server.Rfc2217Port());
    const qint64 from = sim.TranscriptSize();
    Running write({"write", file, "-p", proxy.Name("rfc2217")});
    ASSERT_TRUE(sim.WaitFor(
        from, [](const QList<SimEvent>& events) { return Received(events).contains('\x53'); },
        10000));
    proxy.Stall(true);
    write.Interrupt();
    QThread::msleep(200);
    write.Interrupt();
    const PexiloRun run = write.Finish();
    EXPECT_EQ(run.exitCode, 130) << run.Err().toStdString();
    EXPECT_LT(run.ms, 1000);
    EXPECT_TRUE(run.Err().contains(kIncomplete)) << run.Err().toStdString();
  }
}

// A link that goes down once 0x53 has gone, with Ctrl+C or without: pexilo gives the port up
// once the image is late for the device, and what it had not got across never reaches the
// device when the link comes back (where the device, its 0x53 long timed out, would take the
// image's bytes for commands).
TEST_F(CliTrueVerdicts, ALinkDownMidWriteDeliversNothingLater) {
  if (const QString why = NetFaults::Unavailable(); !why.isEmpty())
    GTEST_SKIP() << why.toStdString();
  SimProcess sim;
  NetFaults faults;
  faults.StartSer2Net(sim.PortPath());
  const QString file = Program("p.pxo", SeededImage(200, 8));
  for (const bool interrupt : {true, false})
    for (const QString& port : {faults.Rfc2217Name(), faults.RawName()}) {
      SCOPED_TRACE(port.toStdString() + (interrupt ? ", Ctrl+C" : ", left alone"));
      const qint64 from = sim.TranscriptSize();
      Running write({"write", file, "-p", port, "--no-verify"});
      ASSERT_TRUE(sim.WaitFor(
          from, [](const QList<SimEvent>& events) { return Received(events).contains('\x53'); },
          10000));
      faults.Outage(true);
      if (interrupt)
        write.Interrupt();
      const PexiloRun run = write.Finish();
      EXPECT_EQ(run.exitCode, interrupt ? 130 : 3) << run.Err().toStdString();
      EXPECT_TRUE(run.Err().contains(kIncomplete)) << run.Err().toStdString();
      const qint64 before = sim.TranscriptSize();
      faults.Outage(false);
      // The system would resend within a few seconds of the link's return.
      EXPECT_FALSE(sim.WaitFor(
          before, [](const QList<SimEvent>& events) { return !Received(events).isEmpty(); }, 4000))
          << "late bytes: " << Received(sim.Transcript(before)).toHex().toStdString();
      // ser2net lets go of a connection it hears nothing more from only later: the next port
      // is a fresh server.
      faults.StartSer2Net(sim.PortPath());
    }
}

}  // namespace
