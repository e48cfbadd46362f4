// The simulator as a command: wrong use, help, its link, an existing port and a clean end on
// signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "ProgramSide.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/core/SimProcess.h"

using testsupport::SimProcess;

namespace {

using testsupport::ProgramSide;

TEST(SimCommandLine, WrongUseFailsWithAMessage) {
  QTemporaryDir dir;
  QFile big(dir.filePath("big.pxo"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  big.write(QByteArray(201, '\x11'));
  big.close();

  struct Case {
    QStringList args;
    const char* message;
  };
  const Case cases[] = {
      {{"--turbo"}, "unknown option '--turbo'"},
      {{"--version"}, "--version needs a value"},
      {{"--delay", "x"}, "--delay needs a number"},
      {{"--line", "9600,8Q1"}, "--line needs SPEED,DPS"},
      {{"--line-speed", "49"}, "--line-speed needs a whole number of bits per second, 50 or more"},
      {{"--line", "9600,8N1", "--line-speed", "1200"}, "--line-speed 1200 differ"},
      {{"--replay", dir.filePath("run.log"), "--line-speed", "1200"},
       "--line-speed does not go with it"},
      {{"--chaos", "1,200"}, "--chaos needs SEED[,PERCENT]"},
      {{"--program", dir.filePath("missing.pxo")}, "cannot read program file"},
      {{"--program", big.fileName()}, "201 bytes, more than 200"},
      {{"--link", dir.path()}, "is not a symbolic link"},
      {{"--port", "ttyS0", "--link", dir.filePath("ttyPexilo")},
       "--link is for the simulator's own"},
      {{"--port", dir.filePath("missing")}, "cannot open"},
      {{"--log", dir.filePath("no/such/dir/log.txt")}, "cannot write the log"},
  };
  for (const Case& c : cases) {
    const SimProcess::Finished f = SimProcess::RunToEnd(c.args);
    EXPECT_NE(f.exitCode, 0) << c.message;
    EXPECT_TRUE(f.err.contains(c.message)) << f.err.toStdString();
    // Nothing that looks like a port for a caller to open.
    EXPECT_TRUE(f.out.isEmpty()) << c.message;
  }
}

TEST(SimCommandLine, HelpNamesTheWriteTimings) {
  const SimProcess::Finished f = SimProcess::RunToEnd({"--help"});
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_TRUE(f.out.contains("3000 ms"));
  EXPECT_TRUE(f.out.contains("300 ms"));
  EXPECT_TRUE(f.out.contains("--hangup-after"));
  EXPECT_TRUE(f.out.contains("--replay-port NAME"));
  EXPECT_TRUE(f.out.contains("--line-speed BPS"));
}

// --version TEXT is the device's reply (a bare --version stays wrong use, above); the
// program's own version has options of its own.
TEST(SimCommandLine, ProgramVersionOptionsPrintTheBuildsVersion) {
  for (const char* option : {"-V", "--program-version"}) {
    SCOPED_TRACE(option);
    const SimProcess::Finished f = SimProcess::RunToEnd({option});
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_EQ(f.out, QByteArray("pexilo-sim " PEXILO_VERSION "\n"));
  }
}

TEST(SimCommandLine, LinkReplacesAStaleOne) {
  QTemporaryDir dir;
  const QString link = dir.filePath("ttyPexilo");
  ASSERT_EQ(::symlink("/dev/pts/nonexistent", QFile::encodeName(link).constData()), 0);

  SimProcess sim({"--link", link});
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), sim.PortPath());
  ProgramSide program(link);
  program.Send("\xAA");
  EXPECT_EQ(program.Receive(5, 1000), "PX1.0");
}

TEST(SimCommandLine, LinkGoesAtTheEnd) {
  QTemporaryDir dir;
  const QString link = dir.filePath("ttyPexilo");
  {
    SimProcess sim({"--link", link});
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(sim.WaitForInfo("stopping on TERM", 100));
  }
  EXPECT_FALSE(QFileInfo(link).isSymLink());
}

// With --port the device serves a terminal that is there already, one end of a pair (socat's,
// a null-modem cable's) whose other end the program opens: it sets the line itself and paces
// its replies at that speed.
TEST(SimCommandLine, PortServesAnExistingTerminal) {
  testsupport::PtyPair pair;
  SimProcess sim({"--port", pair.SlavePath(), "--line", "19200,8N1"});
  EXPECT_EQ(sim.PortPath(), pair.SlavePath());
  pair.Send("\xAA");
  EXPECT_EQ(pair.Receive(5, 1000), "PX1.0");
  EXPECT_TRUE(sim.WaitForInfo("reply 5 bytes at 19200,8N1"));
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimCommandLine, InterruptEndsCleanly) {
  QTemporaryDir dir;
  const QString link = dir.filePath("ttyPexilo");
  SimProcess sim({"--link", link});
  ASSERT_TRUE(QFileInfo(link).isSymLink());
  ASSERT_EQ(::kill(static_cast<pid_t>(sim.Pid()), SIGINT), 0);
  EXPECT_TRUE(sim.WaitForInfo("stopping on INT", 2000));
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_FALSE(QFileInfo(link).isSymLink());
}

}  // namespace
