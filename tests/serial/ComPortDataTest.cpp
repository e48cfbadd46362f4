// Bytes in both directions, the receive notification and the write time-out, all through a
// pseudo-terminal whose master plays the device.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <optional>
#include <thread>

#include "ComPortTestSupport.h"
#include "serial/ComPort.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"

namespace {

using serial::EComPort;
using serial::TComPort;
using testsupport::EventLog;
using testsupport::RunEventsUntil;

class ComPortData : public ::testing::Test {
 protected:
  void SetUp() override {
    port.SetPort(pair.SlavePath());
    port.SetBaudRate(serial::TBaudRate::br115200);
    port.Open();
    ASSERT_TRUE(port.Connected());
  }

  // Waits until the receive handler has collected count characters.
  bool ReceiveUntil(qsizetype count) {
    return RunEventsUntil([&] { return log.received.size() >= count; });
  }

  testsupport::PtyPair pair;
  TComPort port;
  EventLog log{port};
};

TEST_F(ComPortData, EveryByteValueArrivesAsTheCharacterOfTheSameCode) {
  const QByteArray all = testsupport::AllByteValues();
  pair.Send(all);
  ASSERT_TRUE(ReceiveUntil(all.size()));
  EXPECT_EQ(log.received, QString::fromLatin1(all));
  EXPECT_EQ(log.reportedCount, all.size());
  EXPECT_EQ(port.InputCount(), 0);
}

TEST_F(ComPortData, EveryByteValueLeavesUnchanged) {
  const QByteArray all = testsupport::AllByteValues();
  EXPECT_EQ(port.WriteStr(QString::fromLatin1(all)), all.size());
  EXPECT_EQ(pair.Receive(all.size()), all);
}

TEST_F(ComPortData, CharactersAboveByteRangeGoOutAsTheirLowEightBits) {
  const QString text = QString(QChar(0x01E4)) + QChar(0x2041) + QChar(0x0100);
  EXPECT_EQ(port.WriteStr(text), 3);
  EXPECT_EQ(pair.Receive(3), QByteArray("\xE4\x41\x00", 3));
}

TEST_F(ComPortData, EmptyWriteReturnsAtOnceWithNothingSent) {
  EXPECT_EQ(port.WriteStr(QString()), 0);
  EXPECT_TRUE(pair.Receive(1, 100).isEmpty());
}

TEST_F(ComPortData, BurstsArriveInOrderCountedInFull) {
  QByteArray expected;
  for (const QByteArray& burst : {QByteArray("first,"), QByteArray("second,"), QByteArray("3")}) {
    pair.Send(burst);
    expected += burst;
    ASSERT_TRUE(ReceiveUntil(expected.size()));
  }
  // A burst larger than any driver buffer, patterned so that a lost or repeated block shows.
  QByteArray large(300 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>((i ^ (i >> 8) ^ (i >> 16)) & 0xFF);
  // From a thread of its own, like a device: the pseudo-terminal holds far less than this.
  std::thread device([&] { pair.Send(large); });
  expected += large;
  const bool complete = ReceiveUntil(expected.size());
  device.join();
  ASSERT_TRUE(complete);
  EXPECT_EQ(log.received, QString::fromLatin1(expected));
  EXPECT_EQ(log.reportedCount, expected.size());
}

TEST_F(ComPortData, ReadStrTakesAtMostCountWaitingBytesWithoutWaiting) {
  int reported = 0;
  port.OnRxChar = [&](int count) { reported = count; };  // takes nothing itself
  pair.Send("abc");
  ASSERT_TRUE(RunEventsUntil([&] { return reported == 3; }));
  EXPECT_EQ(port.InputCount(), 3);

  QString text;
  EXPECT_EQ(port.ReadStr(text, 2), 2);
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(port.InputCount(), 1);
  EXPECT_EQ(port.ReadStr(text, 10), 1);
  EXPECT_EQ(text, "c");
  EXPECT_EQ(port.ReadStr(text, 10), 0);
  EXPECT_TRUE(text.isEmpty());

  // Bytes left waiting are reported again, together with new ones, by the next event.
  pair.Send("de");
  ASSERT_TRUE(RunEventsUntil([&] { return port.InputCount() == 2; }));
  EXPECT_EQ(reported, 2);
  pair.Send("f");
  ASSERT_TRUE(RunEventsUntil([&] { return reported == 3; }));
  EXPECT_EQ(port.ReadStr(text, 3), 3);
  EXPECT_EQ(text, "def");
}

TEST_F(ComPortData, BytesLeftUnreadComeBeforeLaterOnes) {
  port.OnRxChar = [](int) {};  // takes nothing itself
  pair.Send("abc");
  ASSERT_TRUE(RunEventsUntil([&] { return port.InputCount() == 3; }));
  QString text;
  ASSERT_EQ(port.ReadStr(text, 1), 1);
  pair.Send("de");
  ASSERT_TRUE(RunEventsUntil([&] { return port.InputCount() == 4; }));
  EXPECT_EQ(port.ReadStr(text, 10), 4);
  EXPECT_EQ(text, "bcde");
}

struct AppendCase {
  const char* name;
  QString before;
  int count;
  qsizetype maxLength;
  QString after;
  int left;  // bytes still waiting
};

void PrintTo(const AppendCase& c, std::ostream* os) {
  *os << c.name;
}

class ComPortAppend : public ComPortData, public ::testing::WithParamInterface<AppendCase> {};

// Four bytes are waiting; AppendStr takes count of them and keeps what fits below maxLength.
TEST_P(ComPortAppend, KeepsWhatFitsAndTakesTheCount) {
  const AppendCase& c = GetParam();
  port.OnRxChar = [](int) {};
  pair.Send(QByteArray("a\xE4\0d", 4));
  ASSERT_TRUE(RunEventsUntil([&] { return port.InputCount() == 4; }));
  QString text = c.before;
  EXPECT_EQ(port.AppendStr(text, c.count, c.maxLength), c.count);
  EXPECT_EQ(text, c.after);
  EXPECT_EQ(port.InputCount(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Receive, ComPortAppend,
    ::testing::Values(AppendCase{"AllAfterWhatTheTextHolds", "xy", 4, 100,
                                 QString::fromLatin1("xya\xE4\0d", 6), 0},
                      AppendCase{"PartOfTheWaitingBytes", "xy", 2, 100,
                                 QString::fromLatin1("xya\xE4"), 2},
                      AppendCase{"UpToTheLimitTheRestDropped", "xy", 4, 3, "xya", 0},
                      AppendCase{"NothingIntoAFullText", "xyz", 4, 2, "xyz", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComPortData, ClosingDropsBytesReceivedButNotRead) {
  port.OnRxChar = nullptr;
  pair.Send("unread");
  ASSERT_TRUE(RunEventsUntil([&] { return port.InputCount() == 6; }));
  port.Close();
  EXPECT_EQ(port.InputCount(), 0);
  port.Open();
  EXPECT_EQ(port.InputCount(), 0);
}

TEST_F(ComPortData, TheReceiveHandlerMayCloseThePort) {
  port.OnRxChar = [&](int) { port.Close(); };
  pair.Send("bye");
  ASSERT_TRUE(RunEventsUntil([&] { return !port.Connected(); }));
  testsupport::RunEventsFor(50);  // the notifier goes once its activation has returned
  EXPECT_EQ(log.events.mid(2), QStringList({"BeforeClose", "AfterClose"}));
  // And the port opens again and receives as before.
  port.OnRxChar = nullptr;
  port.Open();
  pair.Send("again");
  EXPECT_TRUE(RunEventsUntil([&] { return port.InputCount() == 5; }));
}

// The handler moves the port to another name while the first port's receive event is still being
// handled: the first port's transport goes from inside its own event.
TEST_F(ComPortData, TheReceiveHandlerMayMoveThePortToAnotherName) {
  testsupport::PtyPair other;
  port.OnRxChar = [&](int) { port.SetPort(other.SlavePath()); };
  pair.Send("move");
  ASSERT_TRUE(RunEventsUntil([&] { return port.Port() == other.SlavePath(); }));
  EXPECT_EQ(log.events.mid(2),
            QStringList({"BeforeClose", "AfterClose", "BeforeOpen", "AfterOpen"}));
  ASSERT_TRUE(port.Connected());
  testsupport::RunEventsFor(50);
  port.OnRxChar = nullptr;
  other.Send("there");
  EXPECT_TRUE(RunEventsUntil([&] { return port.InputCount() == 5; }));
  EXPECT_EQ(port.WriteStr("back"), 4);
  EXPECT_EQ(other.Receive(4), "back");
}

struct ZeroByteCase {
  const char* what;
  bool discardNull;
  QByteArray expected;
};

void PrintTo(const ZeroByteCase& c, std::ostream* os) {
  *os << c.what;
}

class ComPortZeroBytes : public ComPortData, public ::testing::WithParamInterface<ZeroByteCase> {
 protected:
  // Sends zero bytes among others, then a marker: once it is in, everything before it has been
  // handled. Returns whether it came.
  bool SendWithZerosAndMarker() {
    port.SetDiscardNull(GetParam().discardNull);
    pair.Send(QByteArray("\0A\0\0B\0", 6));
    pair.Send("!");
    return ReceiveUntil(Expected().size());
  }
  QString Expected() const { return QString::fromLatin1(GetParam().expected) + '!'; }
};

TEST_P(ComPortZeroBytes, ZeroBytesFollowDiscardNull) {
  ASSERT_TRUE(SendWithZerosAndMarker());
  EXPECT_EQ(log.received, Expected());
}

TEST_P(ComPortZeroBytes, TheReportedCountMatchesWhatIsDelivered) {
  ASSERT_TRUE(SendWithZerosAndMarker());
  EXPECT_EQ(log.reportedCount, Expected().size());
  EXPECT_EQ(port.InputCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Receive, ComPortZeroBytes,
                         ::testing::Values(ZeroByteCase{"Delivered", false,
                                                        QByteArray("\0A\0\0B\0", 6)},
                                           ZeroByteCase{"Discarded", true, QByteArray("AB")}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(ComPortData, HangUpClosesThePortWithItsEvents) {
  pair.HangUp();
  ASSERT_TRUE(RunEventsUntil([&] { return !port.Connected(); }, 3000));
  EXPECT_EQ(log.events, QStringList({"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}));
  EXPECT_EQ(log.rxEvents, 0);
  EXPECT_THROW(port.WriteStr("x"), EComPort);
}

TEST_F(ComPortData, AfterAHangUpNothingIsLeftRunning) {
  pair.HangUp();
  ASSERT_TRUE(RunEventsUntil([&] { return !port.Connected(); }, 3000));
  const qsizetype events = log.events.size();
  // Nothing is left to wake up: a further while of the event loop raises nothing.
  testsupport::RunEventsFor(100);
  EXPECT_EQ(log.events.size(), events);
  EXPECT_EQ(log.rxEvents, 0);
  EXPECT_FALSE(port.Connected());
}

// The owner hears why the port closed by itself, after its close events.
class ComPortLineLost : public ComPortData {
 protected:
  void SetUp() override {
    ComPortData::SetUp();
    port.OnLineLost = [this](const EComPort& why) {
      log.events << QStringLiteral("LineLost");
      lost.emplace(why);
    };
  }
  void TearDown() override { port.OnLineLost = nullptr; }

  std::optional<EComPort> lost;
};

TEST_F(ComPortLineLost, AHangUpIsReportedOnceAfterTheCloseEvents) {
  pair.HangUp();
  ASSERT_TRUE(RunEventsUntil([&] { return lost.has_value(); }, 3000));
  EXPECT_EQ(log.events,
            QStringList({"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose", "LineLost"}));
  EXPECT_EQ(QString::fromUtf8(lost->what()),
            QStringLiteral("Port closed: the line hung up (Error: %1)").arg(EIO));
  EXPECT_EQ(lost->Code(), EIO);
  EXPECT_EQ(lost->Kind(), serial::ErrorKind::LineLost);
  testsupport::RunEventsFor(100);
  EXPECT_EQ(log.events.count("LineLost"), 1);
}

TEST_F(ComPortLineLost, AClosingByTheOwnerIsNotReported) {
  port.Close();
  testsupport::RunEventsFor(50);
  EXPECT_FALSE(lost.has_value());
  EXPECT_EQ(log.events.last(), "AfterClose");
}

TEST(ComPortLineLostOnDestruction, DestroyingAnOpenPortReportsNoLoss) {
  testsupport::PtyPair pair;
  bool reported = false;
  {
    TComPort port;
    port.OnLineLost = [&](const EComPort&) { reported = true; };
    port.SetPort(pair.SlavePath());
    port.Open();
  }
  testsupport::RunEventsFor(50);
  EXPECT_FALSE(reported);
}

TEST_F(ComPortData, WriteThatCannotLeaveFailsWithTimeOutAfterTheWriteTimeOut) {
  port.SetFlowControlChoice(serial::TFlowControl::fcSoftware);
  // The device sends XOFF; the marker after it shows that the line has taken it.
  pair.Send(
      "\x13"
      "A");
  ASSERT_TRUE(ReceiveUntil(1));
  ASSERT_EQ(log.received, "A");

  QElapsedTimer clock;
  clock.start();
  const auto error = testsupport::Caught<EComPort>([&] { port.WriteStr("z"); });
  ASSERT_TRUE(error) << "the write passed although the output is stopped";
  EXPECT_EQ(QString::fromUtf8(error->what()),
            QStringLiteral("WriteFile function failed (Error: %1)").arg(ETIMEDOUT));
  EXPECT_EQ(error->Code(), ETIMEDOUT);
  EXPECT_EQ(error->Kind(), serial::ErrorKind::TimedOut);
  // 1000 ms + 100 ms per byte.
  EXPECT_GE(clock.elapsed(), 1100);
  EXPECT_TRUE(port.Connected());

  // XON lets the output go again and the port is usable as before.
  pair.Send(
      "\x11"
      "B");
  ASSERT_TRUE(ReceiveUntil(2));
  EXPECT_EQ(port.WriteStr("ok"), 2);
  EXPECT_EQ(pair.Receive(2), "ok");
}

TEST(ComPortNotOpen, WriteRaisesPortNotOpenWithoutCode) {
  TComPort port;
  const auto error = testsupport::Caught<EComPort>([&] { port.WriteStr("x"); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Port Not Open");
  EXPECT_LT(error->Code(), 0);
  EXPECT_EQ(error->Kind(), serial::ErrorKind::Other);
  EXPECT_TRUE(error->SystemText().isEmpty());
  QString text = "old";
  EXPECT_EQ(port.ReadStr(text, 5), 0);
  EXPECT_TRUE(text.isEmpty());
  EXPECT_EQ(port.InputCount(), 0);
}

}  // namespace
