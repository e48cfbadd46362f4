// The simulated device as a Windows program sees it: TComPort on PEXILO_TEST_SIM_PORT, the
// first half of a null-modem pair whose other half pexilo-sim serves (under Wine, two
// pseudo-terminals joined by socat; scripts/windows/sim-e2e.sh sets it up, and stops the
// simulator with Ctrl+C afterwards). The simulator runs with its defaults: version PX1.0, the
// line 9600,8N1. Every wait is as long as the program's own after each command.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <initializer_list>

#include "serial/ComPort.h"

namespace {

using serial::TBaudRate;
using serial::TComPort;

// Waits as the program waits after a command: the whole time, taking every byte that comes.
void RunEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

QString Text(std::initializer_list<int> bytes) {
  QString text;
  for (int b : bytes)
    text += QChar(b);
  return text;
}

constexpr char kConnect = '\xAA';
constexpr char kRead = 'R';
constexpr char kWrite = 'S';
constexpr char kDisconnect = '\xFF';

class SimulatedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString name = qEnvironmentVariable("PEXILO_TEST_SIM_PORT");
    if (name.isEmpty())
      GTEST_SKIP() << "PEXILO_TEST_SIM_PORT is not set";
    port.SetPort(name);
    port.SetBaudRate(TBaudRate::br9600);
    port.OnRxChar = [this](int count) {
      QString text;
      port.ReadStr(text, count);
      received += text;
    };
    ASSERT_NO_THROW(port.Open());
  }
  void TearDown() override { port.Close(); }

  // Sends the command byte and collects the reply for the program's wait.
  QString Command(char command, int waitMs) {
    received.clear();
    port.WriteStr(QString(QChar(static_cast<unsigned char>(command))));
    RunEventsFor(waitMs);
    return received;
  }

  TComPort port;
  QString received;
};

TEST_F(SimulatedDevice, AnswersConnectWithItsVersionText) {
  EXPECT_EQ(Command(kConnect, 1500), "PX1.0");
}

TEST_F(SimulatedDevice, DisconnectHasNoAnswer) {
  ASSERT_EQ(Command(kConnect, 1500), "PX1.0");
  EXPECT_EQ(Command(kDisconnect, 500), "");
}

// The image it holds comes back whole; one written comes back as written, the bytes that trip
// up text handling among them, and so does an empty one.
TEST_F(SimulatedDevice, ReadsTheProgramItHoldsAndKeepsTheOneWritten) {
  ASSERT_EQ(Command(kConnect, 1500), "PX1.0");
  const QString held = Command(kRead, 1000);
  EXPECT_FALSE(held.isEmpty());
  EXPECT_LE(held.size(), 200);

  QString full;
  for (int i = 0; i < 200; ++i)
    full += QChar((i * 131 + 7) & 0xFF);
  // The empty one first, so that a second run against the same device finds an image to read.
  const QString images[] = {
      QString(),
      full,
      Text({0x00, 0x00, 0x0A, 0x0D, 0x0D, 0x0A, 0xFF, 0x80, 0x7F, 0xAA, 0x53, 0x52, 0x11}),
  };
  for (const QString& image : images) {
    SCOPED_TRACE(image.size());
    ASSERT_EQ(Command(kConnect, 1500), "PX1.0");
    EXPECT_EQ(Command(kWrite, 1000), "");
    port.WriteStr(image);
    // The device takes an image as ended after 300 ms without a byte (3000 ms before a first).
    RunEventsFor(image.isEmpty() ? 3300 : 600);
    ASSERT_EQ(Command(kConnect, 1500), "PX1.0");
    EXPECT_EQ(Command(kRead, 1000), image);
  }
}

}  // namespace
