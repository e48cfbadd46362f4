// --json-events: every line against the documented schema and order, end to end against the
// simulator (real time, a pipe, a watched folder) and in this process against played devices.
#include <signal.h>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "InProcess.h"
#include "PexiloRun.h"
#include "PlayedDevice.h"
#include "SampleProgram.h"
#include "support/core/Printers.h"
#include "support/core/SimProcess.h"

namespace {

using testsupport::Behaviour;
using testsupport::PexiloRun;
using testsupport::PlayedClock;
using testsupport::PlayedDevice;
using testsupport::RunInProcess;
using testsupport::RunPexilo;
using testsupport::SimProcess;

using testsupport::kOddImage;

// Every event's own fields and their JSON types, beside event, port and ms.
struct Field {
  // Key looked up in each event object; a field the object lacks reads as undefined, which neither
  // type nor null matches, so every listed field must be present.
  const char* name;
  QJsonValue::Type type;
  bool nullable = false;  // may also be null
};
// Keyed by the event's name; only the listed fields are checked, so extra fields such as done's
// action or differing pass here and are checked only where a case names them. An event with an
// empty list is checked for event, port and ms alone.
const QMap<QString, QList<Field>> kSchema = {
    {"opened", {}},
    {"connected", {{"version", QJsonValue::String}}},
    {"read", {{"steps", QJsonValue::Double}}},
    {"image-sent", {{"steps", QJsonValue::Double}}},
    {"verified", {{"steps", QJsonValue::Double}}},
    {"mismatch", {{"differing", QJsonValue::Double}, {"first_pc", QJsonValue::Double}}},
    {"done",
     {{"exit", QJsonValue::Double},
      {"command", QJsonValue::String},
      {"message", QJsonValue::String},
      {"version", QJsonValue::String, true},
      {"steps", QJsonValue::Double, true},
      {"bytes", QJsonValue::Double, true},
      {"duration_ms", QJsonValue::Double}}},
    {"appeared", {}},
    {"gone", {}},
};

// A run's events, checked line by line against the schema: each line one JSON object with
// event, port and ms, ms never going back. By port, in order.
using Events = QMap<QString, QList<QJsonObject>>;

// Splits the output at newlines and checks each non-empty line on its own; a line that fails to
// parse still goes on, failing the later checks, and a line with an unknown event is reported and
// left out of the result.
Events CheckedEvents(const QByteArray& out) {
  Events events;
  double lastMs = 0;
  // A last line without its newline would still parse, so the trailing newline is checked once for
  // the whole output.
  EXPECT_TRUE(out.isEmpty() || out.endsWith('\n')) << out.toStdString();
  for (const QByteArray& line : out.split('\n')) {
    if (line.isEmpty())
      continue;
    // Puts the raw line into every failure raised for it, so a broken event can be found in long
    // output.
    SCOPED_TRACE(line.toStdString());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(document.isObject());
    const QJsonObject object = document.object();
    EXPECT_TRUE(object["event"].isString());
    EXPECT_TRUE(object["port"].isString());
    EXPECT_TRUE(object["ms"].isDouble());
    // ms is compared across all ports together, not per port; equal values pass, and since lastMs
    // starts at 0 a negative first ms fails.
    EXPECT_GE(object["ms"].toDouble(), lastMs);
    lastMs = object["ms"].toDouble();
    const auto schema = kSchema.find(object["event"].toString());
    if (schema == kSchema.end()) {
      ADD_FAILURE() << "an event the schema does not know";
      continue;
    }
    for (const Field& field : *schema) {
      const QJsonValue value = object[field.name];
      // Nullable fields may hold null as well as their type, but, as an absent field is undefined
      // rather than null, they may not be left out.
      EXPECT_TRUE(value.type() == field.type || (field.nullable && value.isNull()))
          << field.name << " has the wrong type";
    }
    // QMap orders the ports by name, while each port's list keeps the order its lines came in.
    events[object["port"].toString()] << object;
  }
  return events;
}

// Event names in output order, so a whole sequence is compared at once and a failure prints it.
QStringList Names(const QList<QJsonObject>& events) {
  QStringList names;
  for (const QJsonObject& event : events)
    names << event["event"].toString();
  return names;
}

// A port's events as the documentation orders them for its command, ending with done.
struct PortCase {
  // Used as the test's name suffix and by PrintTo, so it must be unique and a valid identifier.
  const char* name;
  QStringList simArgs = {};  // {file}: a program file that holds kOddImage
  bool device = true;        // false: a port with no device behind it
  QStringList command;       // {file}: the command's program file; -p with the ports follows
  // Bytes of the command's program file; only VerifyMismatch gives it bytes that differ from the
  // simulator's.
  QByteArray fileImage = kOddImage;
  // Number of -p options; each port gets its own simulator, or the one no-such-port path when
  // device is false.
  int ports = 1;
  // Expected for every port alike.
  QStringList events;
  // Expected exit code of the whole run, which each port's done exit must equal too.
  int exitCode = 0;
  QMap<QString, QJsonValue> fields = {};  // "event.field": its value in that event
};

// Lets gtest print a case by its name instead of a byte dump.
void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.name;
}

// kOddImage with its step 2 changed: one step differs from the simulator's program.
QByteArray Changed(QByteArray image) {
  // The image arrives by value, so kOddImage itself is untouched; only the byte at index 4 is
  // overwritten.
  image[4] = '\x03';
  return image;
}

// ProgramFolder supplies dir and Program(), which gives the path of a file holding the given
// bytes.
class EventsEndToEnd : public testsupport::ProgramFolder,
                       public testing::WithParamInterface<PortCase> {};

TEST_P(EventsEndToEnd, FollowTheSchemaAndTheOrder) {
  const PortCase& c = GetParam();
  // Two files: file is the command's program, held is always kOddImage and is what a simulator's
  // --program gets, so the command's and the device's programs can differ.
  const QString file = Program("file.pxo", c.fileImage);
  const QString held = Program("held.pxo", kOddImage);
  // Puts held, not file, into the simulator's arguments.
  const auto filled = [&](QStringList args) {
    for (QString& arg : args)
      arg.replace("{file}", held);
    return args;
  };
  std::vector<std::unique_ptr<SimProcess>> sims;
  QStringList args = c.command;
  // Replaces {file} inside each argument, not only whole arguments.
  args.replaceInStrings("{file}", file);
  args << "--json-events";
  QStringList ports;
  for (int i = 0; i < c.ports; ++i) {
    if (!c.device) {
      ports << dir.filePath("no-such-port");
    } else {
      // The vector keeps every simulator, and so its port, alive until the test ends.
      sims.push_back(std::make_unique<SimProcess>(filled(c.simArgs)));
      ports << sims.back()->PortPath();
    }
    args << "-p" << ports.back();
  }
  const PexiloRun run = RunPexilo(args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.Err().toStdString();
  const Events events = CheckedEvents(run.out);
  // One key per port: each port got at least one event, and no events name any other port.
  EXPECT_EQ(events.keys().size(), c.ports) << run.out.toStdString();
  for (const QString& port : ports) {
    SCOPED_TRACE(port.toStdString());
    // value() gives an empty list for a port with no events, which the name comparison above has
    // already failed.
    const QList<QJsonObject> own = events.value(port);
    EXPECT_EQ(Names(own), c.events) << run.out.toStdString();
    // last() on an empty list is not allowed, so the exit and field checks are skipped then.
    if (own.isEmpty())
      continue;
    // The list ends with done, whose exit must be the process's exit code.
    EXPECT_EQ(own.last()["exit"].toInt(), run.exitCode);
    // Each "event.field" key is split at its first dot, so "done.steps" checks steps in every done
    // event; a value of {} is a null QJsonValue, expecting null. If no event of that name came,
    // nothing is checked here.
    for (auto field = c.fields.begin(); field != c.fields.end(); ++field) {
      const QString event = field.key().section('.', 0, 0);
      for (const QJsonObject& object : own) {
        if (object["event"] != event)
          continue;
        EXPECT_EQ(object[field.key().section('.', 1)], field.value()) << field.key().toStdString();
      }
    }
  }
}

// Each case's events and fields are those one port must show; the port's done always comes last,
// and NoDevice and SilentDevice expect null for what was never learned.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventsEndToEnd,
    testing::Values(PortCase{.name = "Info",
                             .command = {"info"},
                             .events = {"opened", "connected", "done"},
                             .fields = {{"connected.version", "PX1.0"}, {"done.command", "info"}}},
                    PortCase{.name = "Read",
                             .simArgs = {"--program", "{file}"},
                             .command = {"read"},
                             .events = {"opened", "connected", "read", "done"},
                             .fields = {{"read.steps", 3}, {"done.steps", 3}, {"done.bytes", 7}}},
                    PortCase{.name = "WriteVerify",
                             .command = {"write", "{file}", "--verify"},
                             .events = {"opened", "connected", "image-sent", "connected", "read",
                                        "verified", "done"},
                             .fields = {{"image-sent.steps", 3},
                                        {"verified.steps", 3},
                                        {"done.action", "written"}}},
                    PortCase{.name = "WriteIfDifferentUnchanged",
                             .simArgs = {"--program", "{file}"},
                             .command = {"write", "{file}", "--if-different"},
                             .events = {"opened", "connected", "read", "done"},
                             .fields = {{"done.action", "unchanged"}, {"done.differing", 0}}},
                    PortCase{.name = "VerifyMismatch",
                             .simArgs = {"--program", "{file}"},
                             .command = {"verify", "{file}"},
                             .fileImage = Changed(kOddImage),
                             .events = {"opened", "connected", "read", "mismatch", "done"},
                             .exitCode = 1,
                             .fields = {{"mismatch.differing", 1},
                                        {"mismatch.first_pc", 2},
                                        {"done.command", "verify"}}},
                    PortCase{.name = "NoDevice",
                             .device = false,
                             .command = {"info"},
                             .events = {"done"},
                             .exitCode = 3,
                             .fields = {{"done.version", {}}}},
                    PortCase{.name = "SilentDevice",
                             .simArgs = {"--silent"},
                             .command = {"read"},
                             .events = {"opened", "done"},
                             .exitCode = 1,
                             .fields = {{"done.steps", {}}}},
                    PortCase{.name = "TwoPortsAtOnce",
                             .command = {"info"},
                             .ports = 2,
                             .events = {"opened", "connected", "done"}}),
    [](const testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

// A played device in this process: the write modes that read first, without the real-time
// pauses.
TEST(EventsInProcess, AWriteThatReadsFirstTellsTheReadAndWhatItDid) {
  // writes is how many times the played device is expected to be written.
  struct Case {
    const char* mode;
    QStringList events;
    QString action;
    int writes;
  };
  // Both modes read first and find a difference: dry-run then only reports what it would do,
  // if-different sends the image.
  const Case cases[] = {
      {"--dry-run", {"opened", "connected", "read", "done"}, "would-write", 0},
      {"--if-different", {"opened", "connected", "read", "image-sent", "done"}, "written", 1},
  };
  const QTemporaryDir dir;
  const QString file = dir.filePath("p.pxo");
  testsupport::WriteBytes(file, kOddImage);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A fresh device each case, its 20-byte image unlike the file's, so a difference is always
    // found and one case's write cannot affect the next.
    PlayedDevice device(Behaviour{.image = QByteArray(20, '\x5A')});
    PlayedClock clock;
    clock.Add(device);
    const PexiloRun run =
        RunInProcess({"write", file, c.mode, "-p", device.Port(), "--json-events"}, clock);
    EXPECT_EQ(run.exitCode, 0) << run.Err().toStdString();
    const QList<QJsonObject> events = CheckedEvents(run.out).value(device.Port());
    EXPECT_EQ(Names(events), c.events) << run.out.toStdString();
    ASSERT_FALSE(events.isEmpty());
    // events[2] is the read event in both lists; the 20-byte image reads back as 10 steps.
    EXPECT_EQ(events[2]["steps"], 10);
    EXPECT_EQ(events.last()["action"], c.action);
    EXPECT_GT(events.last()["differing"].toInt(), 0);
    // dry-run must not write at all, if-different exactly once.
    EXPECT_EQ(device.Writes(), c.writes);
  }
}

// Refused as a usage error, exit 2, before anything is written to standard output.
TEST(EventsUsage, DoNotGoWithJson) {
  const PexiloRun run = RunPexilo({"info", "-p", "ttyUSB0", "--json", "--json-events"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.Err().contains("--json and --json-events do not go together"))
      << run.Err().toStdString();
  EXPECT_TRUE(run.out.isEmpty());
}

// Into a pipe each line comes as its event happens: a silent device keeps pexilo in its
// Connect tries for seconds after the port has opened.
TEST(EventsIntoAPipe, ComeAsTheyHappen) {
  SimProcess sim({"--silent"});
  QProcess pexilo;
  pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
  // Three retries against a silent device keep the run in its Connect phase long enough to look at
  // it while it runs.
  pexilo.start(testsupport::PexiloPath(),
               {"info", "-p", sim.PortPath(), "--retries", "3", "--json-events"});
  ASSERT_TRUE(pexilo.waitForStarted(5000));
  // Waits up to 10 seconds for a single line.
  const QList<QByteArray> first = testsupport::ReadLines(pexilo, 1, 10000);
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(QJsonDocument::fromJson(first[0]).object()["event"], "opened");
  // The first line has arrived while pexilo still runs, so it was written when the port opened,
  // not at exit.
  EXPECT_EQ(pexilo.state(), QProcess::Running);
  ASSERT_TRUE(pexilo.waitForFinished(20000));
  EXPECT_EQ(pexilo.exitCode(), 1);
  // Only what follows the line already read: lastMs starts again at 0 for these lines.
  const QList<QJsonObject> rest =
      CheckedEvents(pexilo.readAllStandardOutput()).value(sim.PortPath());
  EXPECT_EQ(Names(rest), QStringList{"done"});
}

// A watched folder, with simulators linked into it and taken away: each board's run begins
// with appeared, and its going is told.
TEST(EventsOfAWatch, TellWhatAppearsAndGoes) {
  const QTemporaryDir dir;
  QProcess pexilo;
  pexilo.setProcessEnvironment(testsupport::PexiloEnvironment());
  pexilo.start(testsupport::PexiloPath(), {"read", "--watch-dir", dir.path(), "--json-events"});
  ASSERT_TRUE(pexilo.waitForStarted(5000));
  // Only once it watches may a board appear.
  QByteArray err;
  // Polls standard error every 100 ms, up to 10 seconds in all, for the line that says the folder
  // is watched.
  const QDeadlineTimer watching(10000);
  while (!err.contains("Watching") && !watching.hasExpired()) {
    pexilo.waitForReadyRead(100);
    err += pexilo.readAllStandardError();
  }
  ASSERT_TRUE(err.contains("Watching")) << err.toStdString();
  // Linking the simulator's port into the folder is what makes a board appear.
  auto sim = std::make_unique<SimProcess>(QStringList{"--link", dir.filePath("board")});
  QList<QByteArray> lines;
  // Reads one line at a time, up to 15 seconds each, until the board's done; the match depends on
  // compact JSON with no space after the colon.
  while (lines.isEmpty() || !lines.last().contains("\"event\":\"done\"")) {
    const QList<QByteArray> more = testsupport::ReadLines(pexilo, 1, 15000);
    ASSERT_EQ(more.size(), 1) << pexilo.readAllStandardError().toStdString();
    lines << more;
  }
  // Stopping the simulator takes its link away, so the next line must tell its going.
  sim->Stop();
  const QList<QByteArray> gone = testsupport::ReadLines(pexilo, 1, 15000);
  ASSERT_EQ(gone.size(), 1);
  lines << gone;
  ::kill(static_cast<pid_t>(pexilo.processId()), SIGINT);
  ASSERT_TRUE(pexilo.waitForFinished(5000));
  EXPECT_EQ(pexilo.exitCode(), 0) << pexilo.readAllStandardError().toStdString();
  // The lines read so far come without their newlines, so they are joined and terminated again
  // before the rest of the output is added and all is checked as one.
  const QByteArray out = lines.join('\n') + '\n' + pexilo.readAllStandardOutput();
  const Events events = CheckedEvents(out);
  EXPECT_EQ(events.keys(), QStringList{dir.filePath("board")}) << out.toStdString();
  EXPECT_EQ(Names(events.value(dir.filePath("board"))),
            (QStringList{"appeared", "opened", "connected", "read", "done", "gone"}))
      << out.toStdString();
}

}  // namespace
