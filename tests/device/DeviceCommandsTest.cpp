#include "device/DeviceCommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QSocketNotifier>
#include <QStringList>
#include <ostream>
#include <string>

#include "CommandFakes.h"
#include "device/DeviceProtocol.h"
#include "device/ReceivePath.h"
#include "program/ProgramImage.h"
#include "serial/ComPort.h"
#include "serial/SerialTypes.h"
#include "support/core/EventLoop.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"

namespace {

using testsupport::FakeCommandWindow;
using testsupport::RunEventsUntil;

// A reply of n bytes whose values vary and include 0x00, 0x0A and bytes above 0x7F.
QByteArray Reply(int n) {
  QByteArray bytes;
  for (int i = 0; i < n; ++i)
    bytes.append(static_cast<char>((i * 37 + 0xE4) & 0xFF));
  return bytes;
}

QString Text(const QByteArray& bytes) {
  return QString::fromLatin1(bytes);
}

// The commands on a real port whose other end (a pseudo-terminal master) plays the device.
// The waits are scripted: the device answers inside them, so no test sits out a real second.
class DeviceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetShared();
    port.SetPort(pty.SlavePath());
    port.OnRxChar = [this](int count) {
      device::ComPortRxChar(port, count);
      delivered += count;
    };
    port.Open();
    ASSERT_TRUE(port.Connected());
  }
  void TearDown() override {
    port.Close();
    ResetShared();
  }
  static void ResetShared() {
    device::ResetReceived();
    program::ProgramData.clear();
    program::ProgramHex.clear();
  }

  // The device sends bytes; returns once the receive path has taken them all in.
  void DeviceSends(const QByteArray& bytes) {
    const qint64 before = delivered;
    pty.Send(bytes);
    EXPECT_TRUE(RunEventsUntil([&] { return delivered >= before + bytes.size(); }))
        << "received " << delivered - before << " of " << bytes.size() << " bytes";
  }

  // The device sends more than the line holds at once: the master is fed without blocking as
  // the port takes the bytes in, while events run. Returns once the port has delivered them all.
  void DeviceFloods(const QByteArray& bytes) {
    const qint64 target = delivered + bytes.size();
    const int master = pty.MasterFd();
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    qsizetype sent = 0;
    QSocketNotifier writable(master, QSocketNotifier::Write);
    QObject::connect(&writable, &QSocketNotifier::activated, [&] {
      // Until the line is full; the notifier says when it takes more.
      while (sent < bytes.size()) {
        const ssize_t n = ::write(master, bytes.constData() + sent, bytes.size() - sent);
        if (n <= 0)
          break;
        sent += n;
      }
      if (sent == bytes.size())
        writable.setEnabled(false);
    });
    EXPECT_TRUE(RunEventsUntil([&] { return delivered >= target; }, 30000))
        << "delivered " << delivered - (target - bytes.size()) << " of " << bytes.size()
        << " bytes";
    writable.setEnabled(false);
    ::fcntl(master, F_SETFL, flags);
  }

  // A wait in which the device takes the command byte and sends reply (nothing for an empty
  // one). Records the wait's length and every byte the program sent before it.
  device::Wait Answer(const QByteArray& reply) {
    return [this, reply](int ms) {
      waits << ms;
      wire += pty.Receive(1, 1000);
      if (!reply.isEmpty())
        DeviceSends(reply);
    };
  }

  // What the program sends from now on, until count bytes or a short quiet time.
  QByteArray Sent(int count) { return pty.Receive(count, 100); }

  testsupport::PtyPair pty;
  serial::TComPort port;
  FakeCommandWindow window;
  QList<int> waits;
  QByteArray wire;
  qint64 delivered = 0;  // every byte the port handed to the receive path
};

// An image already held before the command, with its rows in the table.
const QString kOldImage = Text(QByteArray("\x11\x22\x33\x44\x55\x66", 6));

struct ReplyCase {
  int bytes;
  QStringList errorBoxes;
  QStringList moves;   // Connect: the version text is the reply; see the tests
  bool imageReplaced;  // Read: the reply became the image
  int rows;            // Read: table rows written
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << "a reply of " << c.bytes << " bytes";
}

std::string ReplyCaseName(const testing::TestParamInfo<ReplyCase>& info) {
  return "Reply" + std::to_string(info.param.bytes) + "Bytes";
}

class ReadReply : public DeviceCommandsTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReadReply, IsJudgedByItsByteCount) {
  const ReplyCase& c = GetParam();
  program::SetProgramImage(window, kOldImage);
  window.cells.clear();
  window.rowsWritten = 0;
  const QByteArray reply = Reply(c.bytes);

  device::Read(port, window, Answer(reply));

  EXPECT_EQ(wire, QByteArray("\x52"));
  EXPECT_EQ(waits, QList<int>{1000});
  EXPECT_EQ(window.errorBoxes, c.errorBoxes);
  EXPECT_EQ(window.moves, c.moves);
  EXPECT_EQ(device::RxBuffer, Text(reply));
  EXPECT_EQ(device::RxCount, c.bytes);
  const QString image = c.imageReplaced ? Text(reply) : kOldImage;
  EXPECT_EQ(program::ProgramData, image);
  EXPECT_EQ(program::ProgramHex, program::HexEncode(image));
  EXPECT_EQ(window.rowsWritten, c.rows);
  EXPECT_EQ(window.TableHex(c.rows), program::HexEncode(Text(reply)).left(4 * c.rows));
  if (c.rows > 0) {
    EXPECT_EQ(window.cells.value({0, c.rows}), QString::number(c.rows - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReadReply,
    testing::Values(
        // None: the box, then PortOpen with no steps; the image held so far stays.
        ReplyCase{0, {"Keine Daten empfangen!"}, {"PortOpen 0"}, false, 0},
        ReplyCase{1, {}, {"PortOpen 0"}, true, 0},
        // An odd byte is held and sent back by Write, but is no whole step.
        ReplyCase{7, {}, {"PortOpen 3"}, true, 3}, ReplyCase{200, {}, {"PortOpen 100"}, true, 100},
        // Too long: no move, the image and the table stay.
        ReplyCase{201, {"Datensatz zu groß"}, {}, false, 0}),
    ReplyCaseName);

// Replies whose length RxCount cannot hold: its 16 bits wrap, so they are judged by every byte
// that arrived.
constexpr int kFloodBytes = 10 * 1024 * 1024;

class OversizedReadReply : public DeviceCommandsTest, public testing::WithParamInterface<int> {};

TEST_P(OversizedReadReply, IsRefusedAsTooLong) {
  program::SetProgramImage(window, kOldImage);
  window.cells.clear();
  window.rowsWritten = 0;
  const int bytes = GetParam();

  device::Read(port, window, [&](int) {
    wire += pty.Receive(1, 1000);
    DeviceFloods(Reply(bytes));
  });

  EXPECT_EQ(wire, QByteArray("\x52"));
  EXPECT_EQ(window.errorBoxes, QStringList{"Datensatz zu groß"});
  // No move: the window stays in DeviceConnected, the image and the table as they were.
  EXPECT_TRUE(window.moves.isEmpty());
  EXPECT_EQ(program::ProgramData, kOldImage);
  EXPECT_EQ(window.rowsWritten, 0);
  // The count the window shows is still the wrapped one.
  EXPECT_EQ(device::RxCount, static_cast<quint16>(bytes));
  EXPECT_EQ(device::RxTotal, bytes);
}

std::string BytesName(const testing::TestParamInfo<int>& info) {
  return "Reply" + std::to_string(info.param) + "Bytes";
}

INSTANTIATE_TEST_SUITE_P(Replies, OversizedReadReply, testing::Values(65536, 65636, kFloodBytes),
                         BytesName);

// A device that keeps sending while no command waits: every byte is counted, but only the
// first 64 KiB since the reset are kept, so memory stays bounded until the next command.
constexpr int kKeptBytes = 64 * 1024;

class IdleFlood : public DeviceCommandsTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    DeviceCommandsTest::SetUp();
    reply = Reply(GetParam());
    // In two parts, so the cut may fall inside a delivery or between two.
    DeviceFloods(reply.left(reply.size() / 2 + 1));
    DeviceFloods(reply.mid(reply.size() / 2 + 1));
  }
  QByteArray reply;
};

TEST_P(IdleFlood, KeepsOnlyTheFirst64KiB) {
  const QString kept = Text(reply.left(kKeptBytes));
  EXPECT_EQ(device::RxBuffer.size(), kept.size());
  EXPECT_TRUE(device::RxBuffer == kept) << "the kept text is not the start of what was sent";
}

TEST_P(IdleFlood, CountsEveryByte) {
  EXPECT_EQ(device::RxTotal, GetParam());
  EXPECT_EQ(device::RxCount, static_cast<quint16>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Floods, IdleFlood,
                         testing::Values(kKeptBytes - 1, kKeptBytes, kKeptBytes + 1, kFloodBytes),
                         BytesName);

class FloodedConnect : public DeviceCommandsTest, public testing::WithParamInterface<int> {};

TEST_P(FloodedConnect, Connects) {
  const QByteArray reply = Reply(GetParam());
  device::Connect(port, window, [&](int) {
    wire += pty.Receive(1, 1000);
    DeviceFloods(reply);
  });
  EXPECT_EQ(wire, QByteArray("\xAA"));
  EXPECT_TRUE(window.errorBoxes.isEmpty());
  ASSERT_EQ(window.moves.size(), 1);
  // The version label gets a short prefix: laying out megabytes of text blocks the window.
  EXPECT_EQ(window.moves.first(), "DeviceConnected " + Text(reply.left(256)));
}

INSTANTIATE_TEST_SUITE_P(Replies, FloodedConnect, testing::Values(65536, kFloodBytes), BytesName);

class ConnectReply : public DeviceCommandsTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ConnectReply, ConnectsWithAnyReplyAsTheVersionText) {
  const ReplyCase& c = GetParam();
  program::SetProgramImage(window, kOldImage);
  const QByteArray reply = Reply(c.bytes);

  device::Connect(port, window, Answer(reply));

  EXPECT_EQ(wire, QByteArray("\xAA"));
  EXPECT_EQ(waits, QList<int>{1500});
  EXPECT_EQ(window.errorBoxes, c.errorBoxes);
  // The version text is the reply, at most its first 256 characters.
  const QStringList moves =
      c.moves.isEmpty() ? QStringList() : QStringList{"DeviceConnected " + Text(reply.left(256))};
  EXPECT_EQ(window.moves, moves);
  EXPECT_EQ(device::RxCount, c.bytes);
  // The image is not Connect's business.
  EXPECT_EQ(program::ProgramData, kOldImage);
}

INSTANTIATE_TEST_SUITE_P(Replies, ConnectReply,
                         testing::Values(ReplyCase{0, {"Pexilo antwortet nicht!"}, {}, false, 0},
                                         ReplyCase{1, {}, {"DeviceConnected"}, false, 0},
                                         ReplyCase{7, {}, {"DeviceConnected"}, false, 0},
                                         ReplyCase{200, {}, {"DeviceConnected"}, false, 0},
                                         ReplyCase{201, {}, {"DeviceConnected"}, false, 0},
                                         ReplyCase{256, {}, {"DeviceConnected"}, false, 0},
                                         ReplyCase{257, {}, {"DeviceConnected"}, false, 0}),
                         ReplyCaseName);

TEST_F(DeviceCommandsTest, AConnectReplyInBurstsIsShownWhole) {
  device::Connect(port, window, [this](int) {
    wire += pty.Receive(1, 1000);
    DeviceSends("PEX");
    DeviceSends("ILO-");
    DeviceSends("V2.3");
  });
  EXPECT_EQ(window.moves, QStringList{"DeviceConnected PEXILO-V2.3"});
  EXPECT_EQ(device::RxCount, 11);
}

TEST_F(DeviceCommandsTest, ALateReplyArrivingWhileTheErrorBoxIsOpenCompletesTheConnection) {
  window.whileErrorBoxOpen = [this] { DeviceSends("PX1.0"); };
  device::Connect(port, window, Answer({}));
  EXPECT_EQ(window.errorBoxes, QStringList{"Pexilo antwortet nicht!"});
  EXPECT_EQ(window.moves, QStringList{"DeviceConnected PX1.0"});
}

TEST_F(DeviceCommandsTest, ABoxClosedBeforeAnyReplyLeavesTheWindowAsItWas) {
  window.whileErrorBoxOpen = [] { QCoreApplication::processEvents(); };
  device::Connect(port, window, Answer({}));
  EXPECT_EQ(window.errorBoxes, QStringList{"Pexilo antwortet nicht!"});
  EXPECT_TRUE(window.moves.isEmpty());
  // Nothing but the command went out.
  EXPECT_EQ(Sent(1), QByteArray());
}

TEST_F(DeviceCommandsTest, AConnectClickedDuringConnectsWaitRunsInsideIt) {
  device::Connect(port, window, [this](int) {
    wire += pty.Receive(1, 1000);
    device::Connect(port, window, Answer("PX1.0"));
  });
  // The outer command finds the reply the nested one collected and makes its own move too.
  EXPECT_EQ(wire, QByteArray("\xAA\xAA"));
  EXPECT_EQ(window.moves, (QStringList{"DeviceConnected PX1.0", "DeviceConnected PX1.0"}));
  EXPECT_TRUE(window.errorBoxes.isEmpty());
}

TEST_F(DeviceCommandsTest, WriteSendsTheImageThatAReadDuringItsWaitLeft) {
  program::ProgramData = kOldImage;
  const QByteArray reply("\x01\x02\x03\x04", 4);
  device::Write(port, window, [&](int) {
    wire += pty.Receive(1, 1000);
    device::Read(port, window, Answer(reply));
  });
  EXPECT_EQ(wire, QByteArray("\x53\x52"));
  EXPECT_EQ(Sent(5), reply);
  EXPECT_EQ(window.moves, (QStringList{"PortOpen 2", "PortOpen 2"}));
}

TEST_F(DeviceCommandsTest, WriteFailsWithPortNotOpenWhenThePortClosesDuringItsWait) {
  program::ProgramData = kOldImage;
  const auto error = testsupport::Caught<serial::EComPort>([this] {
    device::Write(port, window, [this](int) {
      wire += pty.Receive(1, 1000);
      port.Close();
    });
  });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Port Not Open");
  EXPECT_EQ(wire, QByteArray("\x53"));
  EXPECT_TRUE(window.moves.isEmpty());
  // Only what has left is reported: the image never did.
  EXPECT_EQ(window.sent, QStringList{"S"});
}

// A transcript learns of every text the commands send, in the order it went out.
TEST_F(DeviceCommandsTest, TheWindowIsToldOfEveryTextSent) {
  device::Connect(port, window, Answer("PX1.0"));
  program::ProgramData = kOldImage;
  device::Write(port, window, Answer({}));
  device::Disconnect(port, window);
  const QString connect(QChar(0xAA));
  const QString disconnect(QChar(0xFF));
  EXPECT_EQ(window.sent, (QStringList{connect, "S", kOldImage, disconnect}));
}

// The window's enabled buttons are the only guard: a command ends in its own state even when
// the port has gone meanwhile.
TEST_F(DeviceCommandsTest, ConnectStillMovesWhenThePortClosesDuringItsWait) {
  device::Connect(port, window, [this](int) {
    DeviceSends("PX1.0");
    port.Close();
  });
  EXPECT_EQ(window.moves, QStringList{"DeviceConnected PX1.0"});
}

TEST_F(DeviceCommandsTest, ReadStillMovesWhenThePortClosesDuringItsWait) {
  device::Read(port, window, [this](int) {
    DeviceSends("\x01\x02");
    port.Close();
  });
  EXPECT_EQ(window.moves, QStringList{"PortOpen 1"});
  EXPECT_EQ(program::ProgramData, Text("\x01\x02"));
}

TEST_F(DeviceCommandsTest, DisconnectSendsOneByteWithoutWaiting) {
  device::Disconnect(port, window);
  EXPECT_EQ(Sent(2), QByteArray("\xFF"));
  EXPECT_EQ(window.moves, QStringList{"PortOpen "});
}

struct WriteCase {
  const char* name;
  QByteArray image;
  quint16 rxCount;
  QString stepCount;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteImage : public DeviceCommandsTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteImage, SendsTheCommandThenAfterTheWaitEveryImageByte) {
  const WriteCase& c = GetParam();
  program::ProgramData = Text(c.image);
  device::RxCount = c.rxCount;
  QByteArray sentBeforeWaitEnded;
  device::Write(port, window, [&](int ms) {
    waits << ms;
    // Only the command has gone out while the device gets ready.
    sentBeforeWaitEnded = pty.Receive(2, 100);
  });
  EXPECT_EQ(waits, QList<int>{1000});
  EXPECT_EQ(sentBeforeWaitEnded, QByteArray("\x53"));
  EXPECT_EQ(Sent(static_cast<int>(c.image.size()) + 1), c.image);
  // Write shows the count the last reset and receipts left, not the image's steps.
  EXPECT_EQ(window.moves, QStringList{"PortOpen " + c.stepCount});
}

INSTANTIATE_TEST_SUITE_P(
    Images, WriteImage,
    testing::Values(WriteCase{"AfterClear", QByteArray(200, '\0'), 200, "100"},
                    WriteCase{"EmptyImageSendsTheCommandAlone", {}, 0, "0"},
                    WriteCase{"OddImageWithZeroBytes",
                              QByteArray("\x01\x0A\x00\xFF\x0D\x80\x7E", 7), 5, "2"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

}  // namespace
