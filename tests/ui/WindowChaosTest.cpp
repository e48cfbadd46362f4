// The window against a misbehaving device: a series of commands clicked as a user would, each
// checked against what the command's rules give for what the device did (its transcript names
// the misbehaviour), with memory and descriptors watched over the series.
//
// PEXILO_CHAOS_COMMANDS (default 12), PEXILO_CHAOS_SEED and PEXILO_CHAOS_PERCENT (default 50)
// set the series, so that a soak run can go for hundreds of commands; PEXILO_CHAOS_TRACE
// prints each step with the device's choice.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "program/ProgramImage.h"
#include "serial/ComPort.h"
#include "support/core/EventLoop.h"
#include "support/core/SimProcess.h"
#include "support/ui/ScriptedDialogs.h"
#include "ui/ComMainForm.h"

namespace {

using testsupport::SimChaos;
using testsupport::SimEvent;
using testsupport::SimProcess;

int EnvNumber(const char* name, int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  return ok ? value : fallback;
}

// What the controls show: the look of the window's control states.
struct Look {
  QString openCaption;
  bool connect = false;
  bool disconnect = false;
  bool read = false;
  bool write = false;
  QString version;  // Label1
  QString steps;    // Label4

  bool operator==(const Look&) const = default;
};

void PrintTo(const Look& l, std::ostream* os) {
  *os << "{" << l.openCaption.toStdString() << ", Connect " << l.connect << ", Disconnect "
      << l.disconnect << ", Read " << l.read << ", Write " << l.write << ", Vers. \""
      << l.version.toLatin1().toHex(' ').toStdString() << "\", PC \"" << l.steps.toStdString()
      << "\"}";
}

// The moves of the control states.
void ToPortClosed(Look& l) {
  l = Look{};
  l.openCaption = "Open";
}
void PortOpened(Look& l) {
  l.openCaption = "Close";
  l.connect = true;
}
void ToDeviceConnected(Look& l, const QString& version) {
  l.connect = false;
  l.disconnect = l.read = l.write = true;
  l.steps.clear();
  l.version = version;
}
void ToPortOpen(Look& l, const QString& steps) {
  l.connect = true;
  l.disconnect = l.read = l.write = false;
  l.version.clear();
  l.steps = steps;
}

enum class Action { Open, Close, Connect, Read, Write, Disconnect };

const char* Name(Action a) {
  switch (a) {
    case Action::Open:
      return "Open";
    case Action::Close:
      return "Close";
    case Action::Connect:
      return "Connect";
    case Action::Read:
      return "Read";
    case Action::Write:
      return "Write";
    case Action::Disconnect:
      return "Disconnect";
  }
  return "?";
}

qsizetype OpenDescriptors() {
  return QDir("/proc/self/fd")
      .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
      .size();
}

// Plain strings for failure messages: the window tests' other files print Qt's texts with
// GoogleTest's container printer, and one printer per type is all a test program gets.
std::string Hex(const QString& data) {
  return data.toLatin1().toHex(' ').toStdString();
}
std::vector<std::string> Texts(const QStringList& texts) {
  std::vector<std::string> result;
  for (const QString& t : texts)
    result.push_back(t.toStdString());
  return result;
}

bool HasInfo(const QList<SimEvent>& events, const QString& prefix) {
  return std::any_of(events.begin(), events.end(), [&prefix](const SimEvent& e) {
    return e.kind == SimEvent::Kind::Info && e.text.startsWith(prefix);
  });
}

QByteArray SentBytes(const QList<SimEvent>& events) {
  QByteArray bytes;
  for (const SimEvent& e : events)
    if (e.kind == SimEvent::Kind::Tx)
      bytes += e.bytes;
  return bytes;
}

class WindowChaosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString chaos = QString("%1,%2")
                              .arg(EnvNumber("PEXILO_CHAOS_SEED", 20261217))
                              .arg(EnvNumber("PEXILO_CHAOS_PERCENT", 50));
    sim = std::make_unique<SimProcess>(QStringList{"--chaos", chaos, "--link", LinkPath()});
    form = std::make_unique<ui::TForm1>(dialogs, dir.filePath("terminal.ini"));
    form->ComPort().SetPort(LinkPath());
    ToPortClosed(expected);
  }

  QString LinkPath() const { return dir.filePath("pexilo-port"); }

  Look Actual() const {
    return Look{form->Button_Open->text(),  form->Button1->isEnabled(), form->Button2->isEnabled(),
                form->Button3->isEnabled(), form->Button4->isEnabled(), form->Label1->text(),
                form->Label4->text()};
  }

  // The next click, as a user would choose among the enabled buttons.
  Action Next() {
    if (form->Button_Open->text() == "Open") {
      // Once after the line was lost, a device button that its command left enabled.
      if (!triedClosedPort && form->Button1->isEnabled())
        return triedClosedPort = true, Action::Connect;
      if (!triedClosedPort && form->Button3->isEnabled())
        return triedClosedPort = true, Action::Read;
      return Action::Open;
    }
    if (form->Button1->isEnabled())
      return portOpenTurn++ % 4 == 3 ? Action::Close : Action::Connect;
    const Action device[] = {Action::Read, Action::Write, Action::Disconnect};
    return device[deviceTurn++ % 3];
  }

  void Click(Action a) {
    QPushButton* button = nullptr;
    switch (a) {
      case Action::Open:
      case Action::Close:
        button = form->Button_Open;
        break;
      case Action::Connect:
        button = form->Button1;
        break;
      case Action::Read:
        button = form->Button3;
        break;
      case Action::Write:
        // An empty image would keep the device waiting for one: the user clears first.
        if (form->Program().ProgramData.isEmpty()) {
          form->Button8->click();
          expectedData = QString(200, QChar(0));
        }
        button = form->Button4;
        break;
      case Action::Disconnect:
        button = form->Button2;
        break;
    }
    ASSERT_TRUE(button->isEnabled()) << Name(a);
    button->click();
  }

  // Waits for the device to have done all it chose for the command, and returns its choice.
  std::optional<SimChaos> DeviceDone(qint64 from, Action a) {
    std::optional<SimChaos> chaos;
    sim->WaitFor(
        from,
        [&](const QList<SimEvent>& events) {
          const auto choices = SimChaosChoices(events);
          if (!choices.isEmpty())
            chaos = choices.front();
          return chaos.has_value();
        },
        3000);
    if (!chaos)
      return std::nullopt;
    const QString& c = chaos->choice;
    const bool hasReply = a == Action::Connect || a == Action::Read;
    QStringList awaited;
    if (c == "hangup")
      awaited << "port ";  // the device is back on a fresh line
    else if (a == Action::Write)
      awaited << "image stored";
    if ((hasReply && c != "hangup" && c != "no-reply") || (!hasReply && c == "noise"))
      awaited << "reply done";
    EXPECT_TRUE(sim->WaitFor(
        from,
        [&](const QList<SimEvent>& events) {
          return std::all_of(awaited.begin(), awaited.end(),
                             [&](const QString& info) { return HasInfo(events, info); });
        },
        6000))
        << "waiting for " << awaited.join(", ").toStdString();
    return chaos;
  }

  // One step of the series: the click, the device's part, and the window checked against the
  // rules for what the device did.
  void Step(int number) {
    const Action a = Next();
    const bool portWasOpen = form->ComPort().Connected();
    const qint64 from = sim->TranscriptSize();
    const qsizetype errorsBefore = dialogs.errorBoxes.size();
    const qsizetype exceptionsBefore = dialogs.exceptionBoxes.size();
    SCOPED_TRACE(testing::Message() << "step " << number << ": " << Name(a));

    Click(a);
    QStringList errors;
    QStringList exceptions;
    bool hangUp = false;
    QString choiceText = "-";
    const bool deviceCommand = a != Action::Open && a != Action::Close;
    if (deviceCommand && !portWasOpen) {
      // Left enabled by a command that ended after the line was lost.
      exceptions << "Port Not Open.";
      rx = 0;
    } else if (deviceCommand) {
      const auto chaos = DeviceDone(from, a);
      ASSERT_TRUE(chaos.has_value()) << "the device recorded no command";
      EXPECT_EQ(chaos->command, Name(a));
      choiceText = chaos->choice;
      for (int arg : chaos->args)
        choiceText += " " + QString::number(arg);
      const QList<SimEvent> events = sim->Transcript(from);
      const QByteArray sent = SentBytes(events);
      hangUp = chaos->choice == "hangup";
      const bool late = chaos->choice == "late-reply" || chaos->choice == "no-reply";
      const QByteArray inWait = late ? QByteArray() : sent;
      switch (a) {
        case Action::Connect:
          rx = static_cast<quint16>(sent.size());
          if (hangUp)
            ToPortClosed(expected);
          if (inWait.isEmpty())
            errors << "Pexilo antwortet nicht!";
          else
            ToDeviceConnected(expected, QString::fromLatin1(inWait));
          break;
        case Action::Read:
          rx = static_cast<quint16>(sent.size());
          // The image held so far stays unless a usable reply replaces it.
          if (hangUp)
            ToPortClosed(expected);
          if (inWait.isEmpty()) {
            errors << "Keine Daten empfangen!";
            ToPortOpen(expected, "0");
          } else if (inWait.size() > 200) {
            errors << "Datensatz zu groß";
          } else {
            ToPortOpen(expected, QString::number(inWait.size() / 2));
            expectedData = QString::fromLatin1(inWait);
          }
          break;
        case Action::Write:
          if (hangUp) {
            // The line goes during Write's wait; the image then cannot be sent.
            ToPortClosed(expected);
            exceptions << "Port Not Open.";
          } else {
            rx = static_cast<quint16>(rx + sent.size());
            ToPortOpen(expected, QString::number(rx / 2));
          }
          break;
        case Action::Disconnect:
          rx = static_cast<quint16>(rx + sent.size());
          ToPortOpen(expected, "");
          if (hangUp)
            ToPortClosed(expected);
          break;
        default:
          break;
      }
    } else if (a == Action::Open) {
      PortOpened(expected);
      rx = 0;
      triedClosedPort = false;
    } else {
      ToPortClosed(expected);
    }
    SCOPED_TRACE(testing::Message() << "device: " << choiceText.toStdString());
    if (qEnvironmentVariableIsSet("PEXILO_CHAOS_TRACE"))
      std::fprintf(stderr, "step %d %s: %s\n", number, Name(a), qPrintable(choiceText));

    // The window takes in what the device sent, and loses its port after a hang-up.
    const bool open = expected.openCaption == "Close";
    testsupport::RunEventsUntil(
        [&] { return form->Receiver().RxCount == rx && form->ComPort().Connected() == open; },
        3000);
    EXPECT_EQ(form->ComPort().Connected(), open);
    EXPECT_EQ(Actual(), expected);
    EXPECT_EQ(form->Receiver().RxCount, rx);
    EXPECT_EQ(Hex(form->Program().ProgramData), Hex(expectedData));
    const QStringList newErrors = dialogs.errorBoxes.mid(errorsBefore);
    const QStringList newExceptions = dialogs.exceptionBoxes.mid(exceptionsBefore);
    if (hangUp) {
      // The window may tell of the lost line in a box of its own; the command's boxes come too.
      for (const QString& e : errors)
        EXPECT_TRUE(newErrors.contains(e)) << e.toStdString();
      for (const QString& e : exceptions)
        EXPECT_TRUE(newExceptions.contains(e)) << e.toStdString();
    } else {
      EXPECT_EQ(Texts(newErrors), Texts(errors));
      EXPECT_EQ(Texts(newExceptions), Texts(exceptions));
    }
  }

  QTemporaryDir dir;
  testsupport::ScriptedDialogs dialogs;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ui::TForm1> form;

  Look expected;
  quint16 rx = 0;
  QString expectedData;
  bool triedClosedPort = false;
  int portOpenTurn = 0;
  int deviceTurn = 0;
};

TEST_F(WindowChaosTest, EveryCommandEndsAsItsRulesGiveForWhatTheDeviceDid) {
  const int commands = std::max(1, EnvNumber("PEXILO_CHAOS_COMMANDS", 12));
  struct Sample {
    qint64 residentKiB;
    qsizetype descriptors;
    bool portOpen;
  };
  QList<Sample> samples;
  for (int i = 1; i <= commands; ++i) {
    Step(i);
    if (HasFatalFailure() || (HasFailure() && commands > 50))
      return;  // a long run stops at its first fault, which the trace names
    samples.append(
        {testsupport::StatusKiB("VmRSS:"), OpenDescriptors(), form->ComPort().Connected()});
  }

  // Flat over the series: the last third against the first, with the port open in both (an
  // open port holds descriptors of its own).
  const qsizetype part = samples.size() / 3;
  if (part < 2)
    return;
  auto largest = [&](qsizetype from, qsizetype to, auto field) {
    qint64 most = -1;
    for (qsizetype i = from; i < to; ++i)
      if (samples[i].portOpen)
        most = std::max<qint64>(most, field(samples[i]));
    return most;
  };
  const auto fds = [](const Sample& s) { return qint64(s.descriptors); };
  const auto rss = [](const Sample& s) { return s.residentKiB; };
  const qint64 firstFds = largest(0, part, fds);
  const qint64 lastFds = largest(samples.size() - part, samples.size(), fds);
  if (qEnvironmentVariableIsSet("PEXILO_CHAOS_TRACE"))
    std::fprintf(stderr, "descriptors %lld -> %lld, resident KiB %lld -> %lld\n",
                 static_cast<long long>(firstFds), static_cast<long long>(lastFds),
                 static_cast<long long>(largest(0, part, rss)),
                 static_cast<long long>(largest(samples.size() - part, samples.size(), rss)));
  if (firstFds >= 0 && lastFds >= 0) {
    EXPECT_LE(lastFds, firstFds + 1);
  }
  const qint64 firstRss = largest(0, part, rss);
  const qint64 lastRss = largest(samples.size() - part, samples.size(), rss);
  if (firstRss >= 0 && lastRss >= 0) {
    EXPECT_LE(lastRss, firstRss + 4 * 1024) << "resident KiB grew over the series";
  }
}

}  // namespace
