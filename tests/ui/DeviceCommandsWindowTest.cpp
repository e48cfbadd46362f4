/*
 * Drives the main window against a separately started device simulator, clicking its buttons as a
 * user would. Each test then checks both the window's controls and what the simulator recorded on
 * the wire. The fixture's Start launches the simulator, builds the window over scripted dialogs
 * and a settings file in a temporary directory, and opens the port before any test clicks on.
 * Scripted dialogs stand in for every message and file box: tests queue their answers and read
 * back what was shown. A last test reaches the same simulator through a ser2net server and skips
 * itself where ser2net is not installed.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>

#include "device/WaitWithMessages.h"
#include "program/ProgramImage.h"
#include "serial/ComPort.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/core/Ser2Net.h"
#include "support/core/SimProcess.h"
#include "support/ui/ScriptedDialogs.h"
#include "ui/ComMainForm.h"
#include "ui/StringGrid.h"

namespace {

using testsupport::SimEvent;
using testsupport::SimProcess;

QByteArray Bytes(const QString& text) {
  return text.toLatin1();
}

using testsupport::ReadBytes;

// The whole path, window to simulated device, clicked as a user would. The commands' outcomes
// case by case are tested through their seam in tests/device.
class DeviceCommandsWindowTest : public ::testing::Test {
 protected:
  // Start must run first in each fixture test. The simulator is created before the window so its
  // port path exists when the window is pointed at it. If the open fails, the assertion prints the
  // text of any exception boxes.
  void Start(const QStringList& simArgs) {
    sim = std::make_unique<SimProcess>(simArgs);
    form = std::make_unique<ui::TForm1>(dialogs, dir.filePath("terminal.ini"));
    form->ComPort().SetPort(sim->PortPath());
    form->Button_Open->click();
    ASSERT_TRUE(form->ComPort().Connected()) << dialogs.exceptionBoxes.join('\n').toStdString();
  }
  // True in the state after Connect: Connect is disabled, while Disconnect, Read and Write are
  // enabled.
  bool DeviceConnected() const {
    return !form->Button1->isEnabled() && form->Button2->isEnabled() &&
           form->Button3->isEnabled() && form->Button4->isEnabled();
  }
  // True when the port is open but no device is connected, as after Read, Write or Disconnect: the
  // caption reads Close, and Connect is the only one of the four device buttons enabled.
  bool PortOpen() const {
    return form->Button_Open->text() == "Close" && form->Button1->isEnabled() &&
           !form->Button2->isEnabled() && !form->Button3->isEnabled() &&
           !form->Button4->isEnabled();
  }
  // Code and address digits of the table's rows 1 to steps.
  QString TableHex(int steps) const {
    // Two steps with rows "01","0A" and "02","14" give "010A0214". That is the upper-case hex of
    // the image's first four bytes, which is how the round-trip test compares the table with the
    // image.
    QString hex;
    for (int row = 1; row <= steps; ++row)
      hex += form->StringGrid1->Cell(1, row) + form->StringGrid1->Cell(2, row);
    return hex;
  }
  // The program's bytes as the device received them, command bytes included.
  QList<SimEvent> Received() const {
    // Keeps only the simulator's receive events, in transcript order, each with its bytes and a
    // millisecond time stamp.
    QList<SimEvent> rx;
    for (const SimEvent& e : sim->Transcript())
      if (e.kind == SimEvent::Kind::Rx)
        rx << e;
    return rx;
  }

  // Holds terminal.ini and the saved program files, and is removed with the fixture.
  QTemporaryDir dir;
  testsupport::ScriptedDialogs dialogs;
  std::unique_ptr<SimProcess> sim;
  // Declared after sim, so the window, and with it its open port, is destroyed before the
  // simulator.
  std::unique_ptr<ui::TForm1> form;
};

TEST_F(DeviceCommandsWindowTest, ConnectReadSaveClearLoadWriteRoundTripsTheDevicesProgram) {
  // Started without arguments, so the simulator answers promptly.
  Start({});
  form->Button1->click();
  EXPECT_TRUE(DeviceConnected());
  EXPECT_EQ(form->Label1->text(), "PX1.0");
  EXPECT_EQ(form->Label4->text(), "");

  form->Button3->click();
  EXPECT_TRUE(PortOpen());
  // The simulator first sends five bytes for the version reply, the length of "PX1.0", then the
  // 200-byte image. Waiting for 205 sent bytes means Read's whole answer has left it, and mid(5)
  // keeps just the image.
  ASSERT_TRUE(sim->WaitForSent(5 + 200));
  const QByteArray image = sim->Sent().mid(5);
  ASSERT_EQ(image.size(), 200);
  EXPECT_EQ(Bytes(form->Program().ProgramData), image);
  // 200 bytes make 100 steps of one code byte and one address byte. So the step count reads 100,
  // and table row 100 carries program counter 99, since counting starts at 0.
  EXPECT_EQ(form->Label4->text(), "100");
  EXPECT_EQ(form->Label1->text(), "");
  EXPECT_EQ(TableHex(100), QString::fromLatin1(image.toHex().toUpper()));
  EXPECT_EQ(form->StringGrid1->Cell(0, 100), "99");

  // Queued answers are used by the next save or open dialog, in order.
  const QString file = dir.filePath("device.pxo");
  dialogs.saveAnswers.push_back(file);
  form->Button5->click();
  EXPECT_EQ(ReadBytes(file), image);
  EXPECT_EQ(dialogs.fileFilters.last(),
            (QStringList{"Programmdateien | *.pxo", "Programmtext | *.pxt", "Intel-HEX | *.hex"}));
  EXPECT_EQ(dialogs.defaultExtensions.last(), "pxo");

  // Clear resets the image to 200 zero characters, so the load that follows has to bring the bytes
  // back from the file.
  form->Button8->click();
  EXPECT_EQ(form->Program().ProgramData, QString(200, QChar(0)));
  dialogs.openAnswers.push_back(file);
  form->Button6->click();
  EXPECT_EQ(Bytes(form->Program().ProgramData), image);
  EXPECT_EQ(form->Receiver().RxCount, 200);

  // Write needs the DeviceConnected state, and Read left the window in PortOpen, so Connect is
  // clicked again.
  form->Button1->click();
  ASSERT_TRUE(DeviceConnected());
  form->Button4->click();
  EXPECT_TRUE(PortOpen());
  // The simulator reports "image stored" once the whole image has arrived, after which SavedImage
  // can be compared.
  ASSERT_TRUE(sim->WaitForInfo("image stored"));
  EXPECT_EQ(sim->SavedImage(), image);
  EXPECT_TRUE(dialogs.errorBoxes.isEmpty());
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());

  // On the wire: single command bytes, and the image about a second after Write's 0x53.
  const QList<SimEvent> rx = Received();
  // Four single command bytes come first, in the order of the clicks Connect, Read, Connect,
  // Write, followed by at least one chunk of image bytes.
  ASSERT_GE(rx.size(), 5);
  EXPECT_EQ(rx[0].bytes, QByteArray("\xAA"));
  EXPECT_EQ(rx[1].bytes, QByteArray("\x52"));
  EXPECT_EQ(rx[2].bytes, QByteArray("\xAA"));
  EXPECT_EQ(rx[3].bytes, QByteArray("\x53"));
  QByteArray written;
  // The image may arrive spread over several receive events, so every event after the fourth is
  // joined before comparing.
  for (qsizetype i = 4; i < rx.size(); ++i)
    written += rx[i].bytes;
  EXPECT_EQ(written, image);
  // The gap from Write's command byte to the first image chunk must be about one second: at least
  // 950 ms, and at most 1300 ms to allow for scheduling.
  EXPECT_GE(rx[4].ms - rx[3].ms, 950);
  EXPECT_LE(rx[4].ms - rx[3].ms, 1300);
}

// A program kept as text or as Intel HEX goes back to the device byte for byte.
TEST_F(DeviceCommandsWindowTest, AProgramSavedAsTextOrIntelHexLoadsAndWritesUnchanged) {
  Start({});
  form->Button1->click();
  form->Button3->click();
  ASSERT_TRUE(sim->WaitForSent(5 + 200));
  const QByteArray image = sim->Sent().mid(5);
  ASSERT_EQ(Bytes(form->Program().ProgramData), image);
  // Each format is saved, cleared, loaded and written in turn; the file name given to the save
  // dialog is all that differs.
  for (const char* name : {"device.pxt", "device.hex"}) {
    SCOPED_TRACE(name);
    const QString file = dir.filePath(name);
    dialogs.saveAnswers.push_back(file);
    form->Button5->click();
    form->Button8->click();
    ASSERT_EQ(form->Program().ProgramData, QString(200, QChar(0)));
    dialogs.openAnswers.push_back(file);
    form->Button6->click();
    EXPECT_EQ(Bytes(form->Program().ProgramData), image);

    // Transcript position before this round's Write. It makes the wait below ignore the "image
    // stored" left by the previous round.
    const qint64 from = sim->TranscriptSize();
    form->Button1->click();
    ASSERT_TRUE(DeviceConnected());
    form->Button4->click();
    EXPECT_TRUE(PortOpen());
    ASSERT_TRUE(sim->WaitFor(from, [](const QList<SimEvent>& events) {
      for (const SimEvent& e : events)
        if (e.kind == SimEvent::Kind::Info && e.text.contains("image stored"))
          return true;
      return false;
    }));
    EXPECT_EQ(sim->SavedImage(), image);
  }
  EXPECT_TRUE(dialogs.errorBoxes.isEmpty());
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
}

TEST_F(DeviceCommandsWindowTest, ALateReplyArrivingWhileTheErrorBoxIsOpenCompletesTheConnection) {
  // Started with --delay 2000, so the reply comes later than Connect waits for it. The error box's
  // hook then keeps events running for 1000 ms, and the reply arrives during that time.
  Start({"--delay", "2000"});
  // The user reads the box for a second; the reply comes meanwhile.
  dialogs.whileErrorBoxOpen = [](const QString&) { device::WaitWithMessages(1000); };
  form->Button1->click();
  // The box is shown exactly once, yet the window still ends in DeviceConnected with the version
  // shown.
  EXPECT_EQ(dialogs.errorBoxes, QStringList{"Pexilo antwortet nicht!"});
  EXPECT_TRUE(DeviceConnected());
  EXPECT_EQ(form->Label1->text(), "PX1.0");
}

TEST_F(DeviceCommandsWindowTest, ClosingThePortDuringWritesWaitEndsWriteWithPortNotOpen) {
  Start({});
  form->Button1->click();
  ASSERT_TRUE(DeviceConnected());
  // Fires 300 ms into Write's wait of about a second before it sends the image. Clicking Open at
  // that point closes the port under the running command.
  QTimer::singleShot(300, form.get(), [this] { form->Button_Open->click(); });
  form->Button4->click();
  // The ended command surfaces through the exception box, with a full stop added by the dialog
  // text rule.
  EXPECT_EQ(dialogs.exceptionBoxes, QStringList{"Port Not Open."});
  EXPECT_EQ(form->Button_Open->text(), "Open");
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_FALSE(form->Button4->isEnabled());
  EXPECT_EQ(form->Label1->text(), "");
}

TEST_F(DeviceCommandsWindowTest, ACloseRequestDuringAWaitClosesTheWindowWhenTheCommandHasEnded) {
  Start({});
  form->show();
  // Clear first, so the stored image is known in advance: 200 zero bytes.
  form->Button8->click();
  form->Button1->click();
  bool closedAtOnce = true;
  // The close is requested from inside Write's wait. closedAtOnce starts true, so a false result
  // seen later can only have come from close().
  QTimer::singleShot(300, form.get(), [&] {
    closedAtOnce = form->close();
    // The settings are written at once; the window stays until Write has finished.
    EXPECT_TRUE(QFile::exists(dir.filePath("terminal.ini")));
    EXPECT_TRUE(form->isVisible());
  });
  form->Button4->click();
  // close() returned false, and the window went away only after Write had ended, having still sent
  // the whole image.
  EXPECT_FALSE(closedAtOnce);
  EXPECT_FALSE(form->isVisible());
  ASSERT_TRUE(sim->WaitForInfo("image stored"));
  EXPECT_EQ(sim->SavedImage(), QByteArray(200, '\0'));
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
}

TEST_F(DeviceCommandsWindowTest, TheDeviceHangingUpClosesThePortAndSaysSo) {
  Start({});
  form->Button1->click();
  ASSERT_TRUE(DeviceConnected());
  // The simulator drops the line. The window has to notice on its own, without any click, so the
  // test polls for up to 3000 ms.
  sim->HangUp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.exceptionBoxes.isEmpty(); }, 3000));
  EXPECT_FALSE(form->ComPort().Connected());
  EXPECT_EQ(form->Button_Open->text(), "Open");
  EXPECT_FALSE(form->Button2->isEnabled());
  // The message carries the value of EIO.
  EXPECT_EQ(dialogs.exceptionBoxes,
            QStringList{QStringLiteral("Port closed: the line hung up (Error: %1)").arg(EIO)});
}

// A port name in terminal.ini may be a network port: the window reaches the device through a
// serial server (ser2net) as it does through a local port, and keeps the name at the close.
TEST(NetworkPortWindowTest, OpensConnectsAndReadsThroughASerialServer) {
  // Skips rather than fails where the ser2net program is not installed.
  if (!testsupport::Ser2Net::Available())
    GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
  SimProcess sim;
  // The server relays to the simulator's port; its RFC 2217 name is what goes into terminal.ini
  // below.
  testsupport::Ser2Net server(sim.PortPath());
  QTemporaryDir dir;
  const QString ini = dir.filePath("terminal.ini");
  // Written in the window's own format, with CRLF line ends and a blank line after the section, so
  // the close can be expected to write back exactly these bytes.
  const QByteArray settings = QStringLiteral(
                                  "[ComPort]\r\nComPort=%1\r\nBaudRate=9600\r\n"
                                  "FlowControl=None\r\n\r\n")
                                  .arg(server.Rfc2217Name())
                                  .toLatin1();
  testsupport::WriteBytes(ini, settings);
  testsupport::ScriptedDialogs dialogs;
  ui::TForm1 form(dialogs, ini);
  form.show();
  form.Button_Open->click();
  ASSERT_TRUE(form.ComPort().Connected()) << dialogs.exceptionBoxes.join('\n').toStdString();
  form.Button1->click();
  EXPECT_EQ(form.Label1->text(), "PX1.0");
  form.Button3->click();
  EXPECT_EQ(form.Label4->text(), "100");
  ASSERT_TRUE(sim.WaitForSent(5 + 200));
  const QByteArray image = sim.Sent().mid(5);
  // Only the first row is compared: two hex digits each for code and address, which are the
  // image's first two bytes.
  EXPECT_EQ(form.StringGrid1->Cell(1, 1) + form.StringGrid1->Cell(2, 1),
            QString::fromLatin1(image.left(2).toHex().toUpper()));
  EXPECT_EQ(Bytes(form.Program().ProgramData), image);
  EXPECT_TRUE(dialogs.errorBoxes.isEmpty());
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
  // With no command running, close() returns true, and terminal.ini is rewritten during it.
  EXPECT_TRUE(form.close());
  EXPECT_EQ(ReadBytes(ini), settings);
}

}  // namespace
