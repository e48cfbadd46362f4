// Ctrl+C and SIGTERM end pexilo from its first instant: while it waits for a program on its
// standard input (a pipe or a terminal that sends nothing), and a --log FIFO that nobody reads
// does not make it wait at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>
#include <string>

#include "PexiloRun.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::PexiloRun;
using testsupport::RunPexilo;
using testsupport::SimProcess;

enum class Input { Pipe, Terminal };

struct WaitCase {
  const char* name;
  QStringList args;  // {port}: the simulator's, {file}: a program file
  Input input;
  int signal;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

class InterruptedInput : public testing::TestWithParam<WaitCase> {};

// The signal is held back from the start (as pexilo itself holds it back), so that it is
// pending whenever pexilo comes to wait, however early it is sent: it must end the wait.
TEST_P(InterruptedInput, EndsTheWaitWith130) {
  const WaitCase& c = GetParam();
  QTemporaryDir dir;
  SimProcess sim;
  const QString file = dir.filePath("p.pxt");
  testsupport::WriteBytes(file, "0     01    0A\n");
  QStringList args;
  for (QString arg : c.args)
    args << arg.replace("{port}", sim.PortPath()).replace("{file}", file);

  testsupport::PtyPair terminal;
  // Opened afresh in the child: the test's own handle does not block.
  const QByteArray terminalPath =
      c.input == Input::Terminal ? QFile::encodeName(terminal.SlavePath()) : QByteArray();
  QProcess pexilo;
  pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
  pexilo.setChildProcessModifier([&terminalPath] {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    if (!terminalPath.isEmpty()) {
      const int fd = ::open(terminalPath.constData(), O_RDWR | O_NOCTTY);
      ::dup2(fd, STDIN_FILENO);
      ::close(fd);
    }
  });
  // Standard input stays open and empty: a pipe or a terminal that nobody types into.
  pexilo.start(testsupport::PexiloPath(), args);
  ASSERT_TRUE(pexilo.waitForStarted(5000));
  ::kill(static_cast<pid_t>(pexilo.processId()), c.signal);
  const bool ended = pexilo.waitForFinished(5000);
  if (!ended) {
    pexilo.kill();
    pexilo.waitForFinished(5000);
  }
  ASSERT_TRUE(ended) << "still waiting for input";
  EXPECT_EQ(pexilo.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(pexilo.exitCode(), 130);
  EXPECT_TRUE(pexilo.readAllStandardOutput().isEmpty());
  EXPECT_TRUE(sim.Received().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedInput,
    testing::Values(
        WaitCase{
            "WriteFromAPipe", {"write", "-", "--from", "pxt", "-p", "{port}"}, Input::Pipe, SIGINT},
        WaitCase{"WriteFromATerminal",
                 {"write", "-", "--from", "pxt", "-p", "{port}"},
                 Input::Terminal,
                 SIGTERM},
        WaitCase{"ShowFromATerminal", {"show", "-", "--from", "pxt"}, Input::Terminal, SIGINT},
        WaitCase{"ConvertFromAPipe", {"convert", "-", "-", "--from", "pxt"}, Input::Pipe, SIGTERM},
        WaitCase{"DiffFromAPipe", {"diff", "-", "{file}", "--from", "pxt"}, Input::Pipe, SIGINT}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(LogFifo, WithoutAReaderIsRefusedAtOnce) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("line.log");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  SimProcess sim;
  const PexiloRun run = RunPexilo({"info", "-p", sim.PortPath(), "--log", fifo}, 10000);
  ASSERT_TRUE(run.finished) << "still waiting for a reader";
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_TRUE(run.Err().startsWith("pexilo: " + fifo + ": cannot open: "))
      << run.Err().toStdString();
  EXPECT_TRUE(run.Err().contains("no one reads")) << run.Err().toStdString();
  EXPECT_TRUE(sim.Received().isEmpty());
}

// With a reader the FIFO is a log like any other.
TEST(LogFifo, WithAReaderGetsTheLog) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("line.log");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  SimProcess sim;
  const PexiloRun run = RunPexilo({"info", "-p", sim.PortPath(), "--log", fifo});
  EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
  char buffer[4096];
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  ASSERT_GT(got, 0);
  EXPECT_TRUE(QByteArray(buffer, static_cast<int>(got)).contains(" TX AA\n"));
}

}  // namespace
