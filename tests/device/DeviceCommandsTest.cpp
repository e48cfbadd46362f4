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

#include "device/DeviceProtocol.h"
#include "device/ReceivePath.h"
#include "program/ProgramImage.h"
#include "serial/ComPort.h"
#include "serial/SerialTypes.h"
#include "support/core/EventLoop.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/core/ReplyBytes.h"

namespace {

using testsupport::Latin1Text;
using testsupport::RunEventsUntil;
using testsupport::VariedReply;

// The commands on a real port whose other end (a pseudo-terminal master) plays the device.
// The waits are scripted: the device answers inside them, so no test sits out a real second.
// What a verdict means for the window is tested with the window, in tests/ui.
class DeviceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.SetPort(pty.SlavePath());
    port.OnRxChar = [this](int count) {
      receiver.Take(port, count);
      delivered += count;
    };
    receiver.OnSent = [this](const QString& text) { sent << text; };
    port.Open();
    ASSERT_TRUE(port.Connected());
  }
  void TearDown() override { port.Close(); }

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
  device::Receiver receiver;
  program::ProgramImage program;
  QStringList sent;  // every text the commands reported as sent, in order
  QList<int> waits;
  QByteArray wire;
  qint64 delivered = 0;  // every byte the port handed to the receive path
};

using device::Verdict;

struct ReplyCase {
  int bytes;
  Verdict verdict;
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
  receiver.Append("left over", 9);
  const QByteArray reply = VariedReply(c.bytes);

  const device::Result result = device::Read(port, receiver, Answer(reply));

  EXPECT_EQ(wire, QByteArray("\x52"));
  EXPECT_EQ(waits, QList<int>{1000});
  EXPECT_EQ(result.verdict, c.verdict);
  // The image is the whole reply, an odd byte included; no other verdict carries text.
  EXPECT_EQ(result.text, c.verdict == Verdict::ImageRead ? Latin1Text(reply) : QString());
  // The receiver was reset before the command: it holds the reply alone.
  EXPECT_EQ(receiver.RxBuffer, Latin1Text(reply));
  EXPECT_EQ(receiver.RxCount, c.bytes);
  EXPECT_EQ(receiver.RxTotal, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReadReply,
                         testing::Values(ReplyCase{0, Verdict::NoData},
                                         ReplyCase{1, Verdict::ImageRead},
                                         ReplyCase{7, Verdict::ImageRead},
                                         ReplyCase{200, Verdict::ImageRead},
                                         ReplyCase{201, Verdict::ImageTooLong}),
                         ReplyCaseName);

// Replies whose length RxCount cannot hold: its 16 bits wrap, so they are judged by every byte
// that arrived.
constexpr int kFloodBytes = 10 * 1024 * 1024;

class OversizedReadReply : public DeviceCommandsTest, public testing::WithParamInterface<int> {};

TEST_P(OversizedReadReply, IsRefusedAsTooLong) {
  const int bytes = GetParam();

  const device::Result result = device::Read(port, receiver, [&](int) {
    wire += pty.Receive(1, 1000);
    DeviceFloods(VariedReply(bytes));
  });

  EXPECT_EQ(wire, QByteArray("\x52"));
  EXPECT_EQ(result.verdict, Verdict::ImageTooLong);
  // The count the window shows is still the wrapped one.
  EXPECT_EQ(receiver.RxCount, static_cast<quint16>(bytes));
  EXPECT_EQ(receiver.RxTotal, bytes);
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
    reply = VariedReply(GetParam());
    // In two parts, so the cut may fall inside a delivery or between two.
    DeviceFloods(reply.left(reply.size() / 2 + 1));
    DeviceFloods(reply.mid(reply.size() / 2 + 1));
  }
  QByteArray reply;
};

TEST_P(IdleFlood, KeepsOnlyTheFirst64KiB) {
  const QString kept = Latin1Text(reply.left(kKeptBytes));
  EXPECT_EQ(receiver.RxBuffer.size(), kept.size());
  EXPECT_TRUE(receiver.RxBuffer == kept) << "the kept text is not the start of what was sent";
}

TEST_P(IdleFlood, CountsEveryByte) {
  EXPECT_EQ(receiver.RxTotal, GetParam());
  EXPECT_EQ(receiver.RxCount, static_cast<quint16>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Floods, IdleFlood,
                         testing::Values(kKeptBytes - 1, kKeptBytes, kKeptBytes + 1, kFloodBytes),
                         BytesName);

// Two receivers on two ports: what one port receives is never counted for the other.
TEST_F(DeviceCommandsTest, EachPortHasAReceiverOfItsOwn) {
  testsupport::PtyPair otherPty;
  serial::TComPort otherPort;
  device::Receiver other;
  otherPort.SetPort(otherPty.SlavePath());
  otherPort.OnRxChar = [&](int count) { other.Take(otherPort, count); };
  otherPort.Open();

  const device::Result result = device::Connect(port, receiver, Answer("PX1.0"));
  otherPty.Send("zz");
  EXPECT_TRUE(RunEventsUntil([&] { return other.RxTotal == 2; }));

  EXPECT_EQ(result.text, "PX1.0");
  EXPECT_EQ(receiver.RxBuffer, "PX1.0");
  EXPECT_EQ(other.RxBuffer, "zz");
  EXPECT_EQ(other.RxCount, 2);
}

class FloodedConnect : public DeviceCommandsTest, public testing::WithParamInterface<int> {};

TEST_P(FloodedConnect, Connects) {
  const QByteArray reply = VariedReply(GetParam());
  const device::Result result = device::Connect(port, receiver, [&](int) {
    wire += pty.Receive(1, 1000);
    DeviceFloods(reply);
  });
  EXPECT_EQ(wire, QByteArray("\xAA"));
  EXPECT_EQ(result.verdict, Verdict::Connected);
  // The version label gets a short prefix: laying out megabytes of text blocks the window.
  EXPECT_EQ(result.text, Latin1Text(reply.left(256)));
}

INSTANTIATE_TEST_SUITE_P(Replies, FloodedConnect, testing::Values(65536, kFloodBytes), BytesName);

class ConnectReply : public DeviceCommandsTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ConnectReply, ConnectsWithAnyReplyAsTheVersionText) {
  const ReplyCase& c = GetParam();
  const QByteArray reply = VariedReply(c.bytes);

  const device::Result result = device::Connect(port, receiver, Answer(reply));

  EXPECT_EQ(wire, QByteArray("\xAA"));
  EXPECT_EQ(waits, QList<int>{1500});
  EXPECT_EQ(result.verdict, c.verdict);
  // The version text is the reply, at most its first 256 characters.
  EXPECT_EQ(result.text, Latin1Text(reply.left(256)));
  EXPECT_EQ(receiver.RxCount, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ConnectReply,
    testing::Values(ReplyCase{0, Verdict::NoReply}, ReplyCase{1, Verdict::Connected},
                    ReplyCase{7, Verdict::Connected}, ReplyCase{200, Verdict::Connected},
                    ReplyCase{201, Verdict::Connected}, ReplyCase{256, Verdict::Connected},
                    ReplyCase{257, Verdict::Connected}),
    ReplyCaseName);

TEST_F(DeviceCommandsTest, AConnectReplyInBurstsIsTakenWhole) {
  const device::Result result = device::Connect(port, receiver, [this](int) {
    wire += pty.Receive(1, 1000);
    DeviceSends("PEX");
    DeviceSends("ILO-");
    DeviceSends("V2.3");
  });
  EXPECT_EQ(result.text, "PEXILO-V2.3");
  EXPECT_EQ(receiver.RxCount, 11);
}

// The judges read the receiver as it is, so a caller can judge again after events have run.
TEST(JudgeReply, ReadsTheReceiverAsItIs) {
  struct Case {
    const char* name;
    QString buffer;
    qint64 total;
    Verdict connect;
    QString version;
    Verdict read;
    QString image;
  };
  const QString kept(300, QChar('v'));
  const Case cases[] = {
      {"nothing", "", 0, Verdict::NoReply, "", Verdict::NoData, ""},
      {"one byte", "x", 1, Verdict::Connected, "x", Verdict::ImageRead, "x"},
      {"an image", "\x01\x02", 2, Verdict::Connected, "\x01\x02", Verdict::ImageRead, "\x01\x02"},
      // A count that wrapped to 0 is still a reply, and far too long for an image.
      {"65536 bytes", kept, 65536, Verdict::Connected, kept.left(256), Verdict::ImageTooLong, ""},
      {"201 bytes", kept.left(201), 201, Verdict::Connected, kept.left(201).left(256),
       Verdict::ImageTooLong, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device::Receiver receiver;
    receiver.Append(c.buffer, static_cast<int>(c.total));
    const device::Result connect = device::JudgeConnectReply(receiver);
    EXPECT_EQ(connect.verdict, c.connect);
    EXPECT_EQ(connect.text, c.version);
    const device::Result read = device::JudgeReadReply(receiver);
    EXPECT_EQ(read.verdict, c.read);
    EXPECT_EQ(read.text, c.image);
  }
}

TEST(FailureText, IsTheBoxOfEachFailedReply) {
  EXPECT_EQ(device::FailureText(Verdict::NoReply), "Pexilo antwortet nicht!");
  EXPECT_EQ(device::FailureText(Verdict::NoData), "Keine Daten empfangen!");
  EXPECT_EQ(device::FailureText(Verdict::ImageTooLong), "Datensatz zu groß");
  EXPECT_EQ(device::FailureText(Verdict::Connected), "");
  EXPECT_EQ(device::FailureText(Verdict::ImageRead), "");
}

TEST_F(DeviceCommandsTest, AConnectRunInsideConnectsWaitSharesItsReply) {
  device::Result inner;
  const device::Result outer = device::Connect(port, receiver, [&](int) {
    wire += pty.Receive(1, 1000);
    inner = device::Connect(port, receiver, Answer("PX1.0"));
  });
  // The outer command finds the reply the nested one collected.
  EXPECT_EQ(wire, QByteArray("\xAA\xAA"));
  EXPECT_EQ(inner.text, "PX1.0");
  EXPECT_EQ(outer.verdict, Verdict::Connected);
  EXPECT_EQ(outer.text, "PX1.0");
}

TEST_F(DeviceCommandsTest, WriteSendsTheImageAsItIsWhenThePauseEnds) {
  program.Set(Latin1Text("\x11\x22\x33\x44"));
  const QString changed = Latin1Text("\x01\x02\x03\x04");
  device::Write(port, receiver, program, [&](int) {
    wire += pty.Receive(1, 1000);
    program.Set(changed);
  });
  EXPECT_EQ(wire, QByteArray("\x53"));
  EXPECT_EQ(Sent(5), changed.toLatin1());
}

TEST_F(DeviceCommandsTest, WriteFailsWithPortNotOpenWhenThePortClosesDuringItsWait) {
  program.Set(Latin1Text("\x11\x22"));
  const auto error = testsupport::Caught<serial::EComPort>([this] {
    device::Write(port, receiver, program, [this](int) {
      wire += pty.Receive(1, 1000);
      port.Close();
    });
  });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Port Not Open");
  EXPECT_EQ(wire, QByteArray("\x53"));
  // Only what has left is reported: the image never did.
  EXPECT_EQ(sent, QStringList{"S"});
}

// A transcript learns of every text the commands send, in the order it went out.
TEST_F(DeviceCommandsTest, TheReceiverIsToldOfEveryTextSent) {
  device::Connect(port, receiver, Answer("PX1.0"));
  const QString image = Latin1Text("\x11\x22\x33\x44\x55\x66");
  program.Set(image);
  device::Write(port, receiver, program, Answer({}));
  device::Disconnect(port, receiver);
  const QString connect(QChar(0xAA));
  const QString disconnect(QChar(0xFF));
  EXPECT_EQ(sent, (QStringList{connect, "S", image, disconnect}));
}

// The window's enabled buttons are the only guard: a command judges what came even when the
// port has gone meanwhile.
TEST_F(DeviceCommandsTest, CommandsJudgeTheReplyWhenThePortClosesDuringTheWait) {
  const device::Result connect = device::Connect(port, receiver, [this](int) {
    DeviceSends("PX1.0");
    port.Close();
  });
  EXPECT_EQ(connect.verdict, Verdict::Connected);
  EXPECT_EQ(connect.text, "PX1.0");

  port.Open();
  const device::Result read = device::Read(port, receiver, [this](int) {
    DeviceSends("\x01\x02");
    port.Close();
  });
  EXPECT_EQ(read.verdict, Verdict::ImageRead);
  EXPECT_EQ(read.text, Latin1Text("\x01\x02"));
}

TEST_F(DeviceCommandsTest, DisconnectSendsOneByteWithoutWaiting) {
  device::Disconnect(port, receiver);
  EXPECT_EQ(Sent(2), QByteArray("\xFF"));
}

struct WriteCase {
  const char* name;
  QByteArray image;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteImage : public DeviceCommandsTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteImage, SendsTheCommandThenAfterTheWaitEveryImageByte) {
  const WriteCase& c = GetParam();
  program.Set(Latin1Text(c.image));
  receiver.Append("kept", 4);
  QByteArray sentBeforeWaitEnded;
  device::Write(port, receiver, program, [&](int ms) {
    waits << ms;
    // Only the command has gone out while the device gets ready.
    sentBeforeWaitEnded = pty.Receive(2, 100);
  });
  EXPECT_EQ(waits, QList<int>{1000});
  EXPECT_EQ(sentBeforeWaitEnded, QByteArray("\x53"));
  EXPECT_EQ(Sent(static_cast<int>(c.image.size()) + 1), c.image);
  // Write resets nothing: the window shows the count the last reset and receipts left.
  EXPECT_EQ(receiver.RxCount, 4);
}

INSTANTIATE_TEST_SUITE_P(Images, WriteImage,
                         testing::Values(WriteCase{"AfterClear", QByteArray(200, '\0')},
                                         WriteCase{"EmptyImageSendsTheCommandAlone", {}},
                                         WriteCase{"OddImageWithZeroBytes",
                                                   QByteArray("\x01\x0A\x00\xFF\x0D\x80\x7E", 7)}),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
