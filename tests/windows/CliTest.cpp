// The command line on Windows: the registry's port list followed for --watch (a key of the
// test's own under HKEY_CURRENT_USER, written and emptied as adapters would), the stop
// requests through the event loop, the hints after a port error, the help texts and the port
// names, and a whole run of pexilo against a missing port. (tests/windows/e2e.py runs pexilo.exe
// against the simulator.)
#include <windows.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/CommandTable.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/FolderWatch.h"
#include "cli/HelpText.h"
#include "cli/Hints.h"
#include "cli/Options.h"
#include "cli/PortInfo.h"
#include "cli/PortJob.h"
#include "cli/PortNames.h"
#include "cli/PortWatch.h"
#include "cli/StopRequests.h"
#include "cli/StopRequests_win.h"
#include "cli/SystemPortWatch_win.h"
#include "serial/PortList.h"
#include "serial/SerialTypes.h"
#include "serial/SystemErrors.h"
#include "tests/support/core/Printers.h"

namespace {

// Every wait of these tests ends by this time at the latest.
constexpr int kGuardMs = 5000;

// Runs the event loop until done() holds, checked after each event that finished(), or until
// the guard's time has passed; whether it held.
bool RunUntil(const std::function<bool()>& done, const std::function<void(QEventLoop&)>& wire) {
  if (done())
    return true;
  QEventLoop loop;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  wire(loop);
  guard.start(kGuardMs);
  loop.exec();
  return done();
}

// A registry key of this test run's own under HKEY_CURRENT_USER, removed with all it holds at
// the end.
class TestKey {
 public:
  TestKey()
      : base_(
            QStringLiteral("Software\\PexiloTest\\Cli%1").arg(QCoreApplication::applicationPid())),
        ports_(base_ + QStringLiteral("\\SERIALCOMM")) {
    Remove();
  }
  ~TestKey() { Remove(); }

  // The ports' key as serial::SystemPortNames and the watch take it.
  QString Root() const { return QStringLiteral("HKEY_CURRENT_USER\\") + ports_; }

  // A port's value as a driver writes it: named after the device, the COM name its data.
  void Add(const QString& device, const QString& port) const {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, Wide(ports_).c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring data = Wide(port);
    const LSTATUS status = ::RegSetValueExW(
        key, Wide(device).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    ASSERT_EQ(status, ERROR_SUCCESS);
  }

  void Drop(const QString& device) const {
    ASSERT_EQ(::RegDeleteKeyValueW(HKEY_CURRENT_USER, Wide(ports_).c_str(), Wide(device).c_str()),
              ERROR_SUCCESS);
  }

  // The ports' key and the folders above it that are the test's own.
  void Remove() const { ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(base_).c_str()); }

 private:
  static std::wstring Wide(const QString& text) { return text.toStdWString(); }

  QString base_;
  QString ports_;
};

// What a watch reports: "+COM7" for a port that appeared, "-COM7" for one that went.
class Reports {
 public:
  explicit Reports(cli::PortWatch& watch) {
    QObject::connect(&watch, &cli::PortWatch::portAppeared,
                     [this](const QString& port) { Note(QStringLiteral("+") + port); });
    QObject::connect(&watch, &cli::PortWatch::portGone,
                     [this](const QString& port) { Note(QStringLiteral("-") + port); });
  }

  // The next count reports, sorted, once they have come or the guard's time has passed.
  QStringList Take(qsizetype count) {
    RunUntil([&] { return seen_.size() >= count; }, [&](QEventLoop& loop) { loop_ = &loop; });
    loop_ = nullptr;
    QStringList taken = seen_.mid(0, count);
    seen_ = seen_.mid(count);
    taken.sort();
    return taken;
  }

 private:
  void Note(const QString& report) {
    seen_ << report;
    if (loop_)
      loop_->quit();
  }

  QStringList seen_;
  QEventLoop* loop_ = nullptr;
};

struct WatchStep {
  const char* what;
  std::function<void(const TestKey&)> change;
  QStringList reports;  // sorted
};

void RunSteps(const TestKey& key, const std::vector<WatchStep>& steps) {
  const std::unique_ptr<cli::PortWatch> watch = cli::MakeRegistryPortWatch(key.Root());
  Reports reports(*watch);
  for (const WatchStep& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(key);
    EXPECT_EQ(reports.Take(step.reports.size()), step.reports);
  }
}

TEST(RegistryPortWatch, ReportsThePortsThatComeAndGoInTheKey) {
  TestKey key;
  key.Add("\\Device\\Serial0", "COM1");
  RunSteps(key, {
                    {"a port plugged in",
                     [](const TestKey& k) { k.Add("\\Device\\Test7", "COM7"); },
                     {"+COM7"}},
                    {"two at once",
                     [](const TestKey& k) {
                       k.Add("\\Device\\Test8", "COM8");
                       k.Add("\\Device\\Test9", "COM9");
                     },
                     {"+COM8", "+COM9"}},
                    {"a reported port pulled",
                     [](const TestKey& k) { k.Drop("\\Device\\Test7"); },
                     {"-COM7"}},
                    // A port present at the start was never reported, so its end is no news.
                    {"the first port pulled while another comes",
                     [](const TestKey& k) {
                       k.Drop("\\Device\\Serial0");
                       k.Add("\\Device\\Test10", "COM10");
                     },
                     {"+COM10"}},
                    {"the first port back",
                     [](const TestKey& k) { k.Add("\\Device\\Serial0", "COM1"); },
                     {"+COM1"}},
                });
}

TEST(RegistryPortWatch, WaitsForAKeyThatDoesNotExistYet) {
  // No serial driver has made the key, nor the folders above it: the first port makes them all.
  TestKey key;
  RunSteps(
      key,
      {
          {"the first port", [](const TestKey& k) { k.Add("\\Device\\Test3", "COM3"); }, {"+COM3"}},
          {"the next port", [](const TestKey& k) { k.Add("\\Device\\Test4", "COM4"); }, {"+COM4"}},
          {"the first pulled", [](const TestKey& k) { k.Drop("\\Device\\Test3"); }, {"-COM3"}},
      });
}

TEST(RegistryPortWatch, RefusesAKeyOutsideTheUsersAndTheMachinesHives) {
  try {
    cli::MakeRegistryPortWatch("HKEY_CLASSES_ROOT\\SERIALCOMM");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "HKEY_CLASSES_ROOT\\SERIALCOMM is no key of HKEY_CURRENT_USER or "
                 "HKEY_LOCAL_MACHINE");
  }
}

// The console's handler runs on a thread that Windows makes, and RequestStop is all it does.
// Wine refuses GenerateConsoleCtrlEvent to a test process (error 12, whether its standard
// streams are pipes or not), so the handler's part is driven here by that same call.
TEST(StopRequestsTest, EachRequestComesThroughTheEventLoopOnce) {
  cli::TakeOverStopRequests();
  cli::StopRequests stops;
  int delivered = 0;
  QEventLoop* waiting = nullptr;
  QObject::connect(&stops, &cli::StopRequests::stopRequested, [&] {
    ++delivered;
    if (waiting)
      waiting->quit();
  });
  const auto waitFor = [&](int count) {
    return RunUntil([&] { return delivered >= count; }, [&](QEventLoop& loop) { waiting = &loop; });
  };
  const HANDLE handle = reinterpret_cast<HANDLE>(stops.Handle().Native());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(::WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  cli::RequestStop();
  // Ready for a wait outside the event loop as long as the request waits.
  EXPECT_EQ(::WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(waitFor(1));
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(::WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // A second Ctrl+C is a second request, even when both came before the loop ran.
  cli::RequestStop();
  cli::RequestStop();
  EXPECT_TRUE(waitFor(3));
  EXPECT_EQ(delivered, 3);
  waiting = nullptr;
}

// The hint after a port's error as pexilo prints it, from the system's own code.
TEST(LocalPortHintTest, SaysWhatToDoInWindowsTerms) {
  const QString otherProgram = QStringLiteral(
      "Another program has the port open, such as a terminal program or the Pexilo Commander "
      "window; close it first.");
  struct Case {
    DWORD code;
    QString hint;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, cli::MissingPortHint(serial::SystemSerialPorts())},
      // Windows opens a port for one program at a time and refuses the next so.
      {ERROR_ACCESS_DENIED, otherProgram},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.code);
    const serial::EComPort error(QStringLiteral("Unable to open com port"),
                                 serial::PortErrorOf(static_cast<int>(row.code)));
    const QString hint = cli::LocalPortHint(error, QStringLiteral("\\\\.\\COM3"));
    EXPECT_EQ(hint, row.hint);
    for (const char* linuxWord : {"/dev", "udev", "dialout", "usermod", "PID"})
      EXPECT_FALSE(hint.contains(QLatin1String(linuxWord))) << linuxWord;
  }
}

TEST(HelpTextTest, NamesWindowsPorts) {
  std::vector<cli::Command> commands{cli::Command::None};
  for (const cli::CommandEntry* entry : cli::Commands())
    commands.push_back(entry->command);
  for (const cli::Command command : commands) {
    SCOPED_TRACE(cli::CommandName(command).toStdString());
    const QString text = cli::HelpText(command);
    for (const char* linuxWord : {"/dev", "ttyUSB", "ttyACM", "by-id", "--watch-dir"})
      EXPECT_FALSE(text.contains(QLatin1String(linuxWord))) << linuxWord << "\n"
                                                            << text.toStdString();
    // With COM names in place of Linux's, each line still fits 80 columns.
    for (const QString& line : text.split(QLatin1Char('\n')))
      EXPECT_LE(line.toUcs4().size(), 80) << line.toStdString();
  }
  EXPECT_TRUE(cli::HelpText(cli::Command::None).contains("pexilo info -p COM3\n"));
  EXPECT_TRUE(
      cli::HelpText(cli::Command::Info).contains("pexilo info -p COM3               prints"));
}

// Windows tells no USB ids or stable names to match, and has no udev.
TEST(MatchTest, IsAWrongUseOnWindows) {
  const std::pair<QStringList, const char*> cases[] = {
      {{"read", "--watch", "--match", "0403:6001"},
       "--match: Windows does not tell pexilo the USB ids or stable names of its ports yet; name "
       "the ports with -p"},
      {{"udev-rule", "--match", "0403:6001"}, "udev rules are for Linux; this system has no udev"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    try {
      cli::ParseOptions(args);
      ADD_FAILURE() << "no exception";
    } catch (const cli::UsageError& error) {
      EXPECT_STREQ(error.what(), message);
      EXPECT_EQ(error.Command(), args[0]);
    }
  }
}

TEST(WatchDirTest, IsAWrongUseOnWindows) {
  try {
    cli::ParseOptions({"read", "--watch-dir", "C:\\links", "-o", "{port}.pxo"});
    FAIL() << "no exception";
  } catch (const cli::UsageError& error) {
    EXPECT_STREQ(error.what(),
                 "--watch-dir: Windows keeps no serial ports in folders; --watch alone follows "
                 "the ports plugged in");
    EXPECT_EQ(error.Command(), "read");
  }
  EXPECT_THROW(cli::FolderWatch(), std::runtime_error);
}

TEST(PortNamesTest, AreComNamesInAnyCase) {
  struct Case {
    QString port;
    QString label;
  };
  const Case cases[] = {
      {"COM3", "COM3"},
      {"\\\\.\\COM10", "COM10"},
      {"com4", "com4"},
  };
  for (const Case& row : cases)
    EXPECT_EQ(cli::PortLabel(row.port), row.label) << row.port.toStdString();

  const cli::DistinctPorts distinct =
      cli::DropRepeatedPorts({"COM3", "com3", "\\\\.\\COM3", "COM4"});
  EXPECT_EQ(distinct.ports, QStringList({"COM3", "COM4"}));
  ASSERT_EQ(distinct.repeated.size(), 2);
  EXPECT_EQ(distinct.repeated[0].name, "com3");
  EXPECT_EQ(distinct.repeated[1].name, "\\\\.\\COM3");
}

// {port} in -o: the rule is Linux's too (tests/cli/units); here the names only Windows has.
TEST(PortFileNameTest, IsTheComName) {
  const std::pair<QString, QString> cases[] = {
      {"COM3", "COM3"},
      {"\\\\.\\COM10", "COM10"},
  };
  for (const auto& [port, file] : cases)
    EXPECT_EQ(cli::PortFileName(port), file) << port.toStdString();
}

TEST(DescribePortsTest, GivesEachPortItsDevicePath) {
  const QList<cli::PortDescription> ports = cli::DescribePorts();
  for (const cli::PortDescription& port : ports) {
    EXPECT_EQ(port.path, "\\\\.\\" + port.name);
    EXPECT_TRUE(port.byIdNames.isEmpty()) << port.name.toStdString();
  }
  // The test script lists its ports in the machine's key.
  const QString echo = qEnvironmentVariable("PEXILO_TEST_ECHO_PORT");
  if (!echo.isEmpty()) {
    EXPECT_TRUE(std::any_of(ports.begin(), ports.end(), [&](const cli::PortDescription& port) {
      return port.name == echo;
    })) << echo.toStdString();
  }
}

// Standard output and standard error as a pipe takes them.
class CapturedConsole : public cli::Console {
 public:
  int Out(const QByteArray& bytes) override {
    out += bytes;
    return 0;
  }
  void Err(const QByteArray& bytes) override { err += bytes; }
  bool OutIsTerminal() const override { return false; }
  bool ErrIsTerminal() const override { return false; }

  QByteArray out;
  QByteArray err;
};

struct PexiloRun {
  int code = -1;
  QString out;
  QString err;
};

PexiloRun RunPexilo(const QStringList& args) {
  // A folder with no window's settings beside it: the defaults, 9600 8N1.
  QTemporaryDir appDir;
  CapturedConsole console;
  PexiloRun run;
  run.code = cli::RunCommandLine(args, {appDir.path(), nullptr, console});
  run.out = QString::fromUtf8(console.out);
  run.err = QString::fromUtf8(console.err);
  return run;
}

TEST(PexiloRunTest, AMissingPortSaysWhichPortsThereAre) {
  const PexiloRun run = RunPexilo({"info", "-p", "COM250"});

  EXPECT_EQ(run.code, cli::kExitPortError);
  EXPECT_TRUE(run.err.contains("Unable to open com port (Error: 2)")) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(cli::MissingPortHint(serial::SystemSerialPorts())))
      << run.err.toStdString();
}

}  // namespace
