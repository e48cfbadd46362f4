#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>
#include <ostream>
#include <string>

#include "serial/ComPort.h"
#include "settings/Language.h"
#include "support/core/EventLoop.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/core/ReplyBytes.h"
#include "support/ui/ScriptedDialogs.h"
#include "ui/ComMainForm.h"
#include "ui/StringGrid.h"

namespace {

using testsupport::Latin1Text;
using testsupport::RunEventsUntil;
using testsupport::VariedReply;

// What the window makes of each verdict: its boxes, its state, its image and its table. The
// port's other end (a pseudo-terminal master) plays the device inside the command's wait, so no
// test sits out a real second. The whole path against the simulated device is in
// DeviceCommandsWindowTest.
class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<ui::TForm1>(dialogs, dir.filePath("terminal.ini"));
    form->ComPort().SetPort(pty.SlavePath());
    form->Button_Open->click();
    ASSERT_TRUE(form->ComPort().Connected()) << dialogs.exceptionBoxes.join('\n').toStdString();
    form->SetCommandWait([this](int ms) {
      waits << ms;
      wire += pty.Receive(1, 1000);
      if (duringWait)
        duringWait();
    });
  }

  // The device sends bytes; returns once the window has received them all.
  void DeviceSends(const QByteArray& bytes) {
    const qint64 target = form->Receiver().RxTotal + bytes.size();
    pty.Send(bytes);
    EXPECT_TRUE(RunEventsUntil([&] { return form->Receiver().RxTotal >= target; }));
  }
  // The next command's wait: the device answers with reply (nothing for an empty one).
  void Answer(const QByteArray& reply) {
    duringWait = [this, reply] {
      if (!reply.isEmpty())
        DeviceSends(reply);
    };
  }
  void Connected() {
    Answer("PX1.0");
    form->Button1->click();
    ASSERT_FALSE(form->Button1->isEnabled());
    wire.clear();
    waits.clear();
  }
  // Reads image in as the program held, with its rows in the table.
  void Holding(const QByteArray& image) {
    Connected();
    Answer(image);
    form->Button3->click();
    ASSERT_EQ(form->Program().ProgramData, Latin1Text(image));
    Connected();
  }
  bool DeviceConnectedState() const {
    return !form->Button1->isEnabled() && form->Button2->isEnabled() &&
           form->Button3->isEnabled() && form->Button4->isEnabled();
  }
  bool PortOpenState() const {
    return form->Button1->isEnabled() && !form->Button2->isEnabled() &&
           !form->Button3->isEnabled() && !form->Button4->isEnabled();
  }
  QString TableHex(int steps) const {
    QString hex;
    for (int row = 1; row <= steps; ++row)
      hex += form->StringGrid1->Cell(1, row) + form->StringGrid1->Cell(2, row);
    return hex;
  }
  // What the program sends from now on, until count bytes or a short quiet time.
  QByteArray Sent(int count) { return pty.Receive(count, 100); }

  QTemporaryDir dir;
  testsupport::PtyPair pty;
  testsupport::ScriptedDialogs dialogs;
  std::unique_ptr<ui::TForm1> form;
  std::function<void()> duringWait;
  QList<int> waits;
  QByteArray wire;
};

// An image already held before the command, with its rows in the table.
const QByteArray kOldImage("\x11\x22\x33\x44\x55\x66", 6);

struct ReadCase {
  int bytes;
  QStringList errorBoxes;
  bool portOpen;       // moved to PortOpen; otherwise still DeviceConnected
  QString stepCount;   // Label4 after the command
  bool imageReplaced;  // the reply became the image
  int rows;            // rows showing the reply
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << "a reply of " << c.bytes << " bytes";
}

class WindowRead : public WindowCommandsTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(WindowRead, ShowsTheVerdictOfTheReply) {
  const ReadCase& c = GetParam();
  Holding(kOldImage);
  const QByteArray reply = VariedReply(c.bytes);
  Answer(reply);

  form->Button3->click();

  EXPECT_EQ(wire, QByteArray("\x52"));
  EXPECT_EQ(waits, QList<int>{1000});
  EXPECT_EQ(dialogs.errorBoxes, c.errorBoxes);
  EXPECT_EQ(PortOpenState(), c.portOpen);
  EXPECT_EQ(DeviceConnectedState(), !c.portOpen);
  EXPECT_EQ(form->Label4->text(), c.stepCount);
  const QByteArray image = c.imageReplaced ? reply : kOldImage;
  EXPECT_EQ(form->Program().ProgramData, Latin1Text(image));
  // Rows past the reply's whole steps keep what they showed.
  const int shown = c.imageReplaced ? c.rows : 3;
  EXPECT_EQ(TableHex(shown), Latin1Text(image.toHex().toUpper()).left(4 * shown));
  if (c.imageReplaced && c.rows < 3) {
    EXPECT_EQ(TableHex(3).mid(4 * c.rows), Latin1Text(kOldImage.toHex().toUpper()).mid(4 * c.rows));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WindowRead,
    testing::Values(
        // None: the box, then PortOpen with no steps; the image held so far stays.
        ReadCase{0, {"Keine Daten empfangen!"}, true, "0", false, 0},
        ReadCase{1, {}, true, "0", true, 0},
        // An odd byte is held and sent back by Write, but is no whole step.
        ReadCase{7, {}, true, "3", true, 3}, ReadCase{200, {}, true, "100", true, 100},
        // Too long: no move, the image and the table stay.
        ReadCase{201, {"Datensatz zu groß"}, false, "", false, 0}),
    [](const testing::TestParamInfo<ReadCase>& info) {
      return "Reply" + std::to_string(info.param.bytes) + "Bytes";
    });

TEST_F(WindowCommandsTest, AReadReplyArrivingWhileTheNoDataBoxIsOpenBecomesTheImage) {
  Holding(kOldImage);
  Answer({});
  dialogs.whileErrorBoxOpen = [this](const QString&) { DeviceSends("\x01\x02\x03\x04"); };
  form->Button3->click();
  EXPECT_EQ(dialogs.errorBoxes, QStringList{"Keine Daten empfangen!"});
  EXPECT_TRUE(PortOpenState());
  EXPECT_EQ(form->Label4->text(), "2");
  EXPECT_EQ(form->Program().ProgramData, Latin1Text("\x01\x02\x03\x04"));
  EXPECT_EQ(TableHex(2), "01020304");
}

TEST_F(WindowCommandsTest, AFloodArrivingWhileTheNoDataBoxIsOpenIsRefusedToo) {
  Holding(kOldImage);
  Answer({});
  dialogs.whileErrorBoxOpen = [this](const QString& text) {
    if (text == "Keine Daten empfangen!")
      DeviceSends(VariedReply(201));
  };
  form->Button3->click();
  EXPECT_EQ(dialogs.errorBoxes, (QStringList{"Keine Daten empfangen!", "Datensatz zu groß"}));
  EXPECT_TRUE(DeviceConnectedState());
  EXPECT_EQ(form->Program().ProgramData, Latin1Text(kOldImage));
}

struct ConnectCase {
  int bytes;
  bool connected;
};

class WindowConnect : public WindowCommandsTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(WindowConnect, ShowsAnyReplyAsTheVersionText) {
  const ConnectCase& c = GetParam();
  form->MoveToPortOpen("7");
  const QByteArray reply = VariedReply(c.bytes);
  Answer(reply);

  form->Button1->click();

  EXPECT_EQ(wire, QByteArray("\xAA"));
  EXPECT_EQ(waits, QList<int>{1500});
  EXPECT_EQ(dialogs.errorBoxes,
            c.connected ? QStringList() : QStringList{"Pexilo antwortet nicht!"});
  EXPECT_EQ(DeviceConnectedState(), c.connected);
  // The version text is the reply, at most its first 256 characters; the step count goes.
  EXPECT_EQ(form->Label1->text(), Latin1Text(reply.left(256)));
  EXPECT_EQ(form->Label4->text(), c.connected ? "" : "7");
}

INSTANTIATE_TEST_SUITE_P(Replies, WindowConnect,
                         testing::Values(ConnectCase{0, false}, ConnectCase{1, true},
                                         ConnectCase{201, true}, ConnectCase{257, true}),
                         [](const testing::TestParamInfo<ConnectCase>& info) {
                           return "Reply" + std::to_string(info.param.bytes) + "Bytes";
                         });

TEST_F(WindowCommandsTest, ALateReplyArrivingWhileTheErrorBoxIsOpenCompletesTheConnection) {
  Answer({});
  dialogs.whileErrorBoxOpen = [this](const QString&) { DeviceSends("PX1.0"); };
  form->Button1->click();
  EXPECT_EQ(dialogs.errorBoxes, QStringList{"Pexilo antwortet nicht!"});
  EXPECT_TRUE(DeviceConnectedState());
  EXPECT_EQ(form->Label1->text(), "PX1.0");
}

TEST_F(WindowCommandsTest, ABoxClosedBeforeAnyReplyLeavesTheWindowAsItWas) {
  Answer({});
  dialogs.whileErrorBoxOpen = [](const QString&) { QCoreApplication::processEvents(); };
  form->Button1->click();
  EXPECT_EQ(dialogs.errorBoxes, QStringList{"Pexilo antwortet nicht!"});
  EXPECT_TRUE(PortOpenState());
  EXPECT_EQ(form->Label1->text(), "");
  // Nothing but the command went out.
  EXPECT_EQ(Sent(1), QByteArray());
}

TEST_F(WindowCommandsTest, AConnectClickedDuringConnectsWaitRunsInsideIt) {
  bool nested = false;
  duringWait = [this, &nested] {
    if (nested) {
      DeviceSends("PX1.0");
      return;
    }
    nested = true;
    form->Button1->click();
  };
  form->Button1->click();
  // The outer command finds the reply the nested one collected and makes its own move too.
  EXPECT_EQ(wire, QByteArray("\xAA\xAA"));
  EXPECT_TRUE(DeviceConnectedState());
  EXPECT_EQ(form->Label1->text(), "PX1.0");
  EXPECT_TRUE(dialogs.errorBoxes.isEmpty());
}

TEST_F(WindowCommandsTest, WriteSendsTheImageThatAReadDuringItsWaitLeft) {
  Holding(kOldImage);
  const QByteArray reply("\x01\x02\x03\x04", 4);
  bool nested = false;
  duringWait = [&] {
    if (nested) {
      DeviceSends(reply);
      return;
    }
    nested = true;
    form->Button3->click();
  };
  form->Button4->click();
  EXPECT_EQ(wire, QByteArray("\x53\x52"));
  EXPECT_EQ(Sent(5), reply);
  EXPECT_TRUE(PortOpenState());
  EXPECT_EQ(form->Label4->text(), "2");
}

// The window's enabled buttons are the only guard: a command ends in its own state even when
// the port has gone meanwhile.
TEST_F(WindowCommandsTest, CommandsStillMoveWhenThePortClosesDuringTheirWait) {
  duringWait = [this] {
    DeviceSends("PX1.0");
    form->ComPort().Close();
  };
  form->Button1->click();
  EXPECT_TRUE(DeviceConnectedState());
  EXPECT_EQ(form->Label1->text(), "PX1.0");

  form->Button_Open->click();
  ASSERT_TRUE(form->ComPort().Connected());
  Connected();
  duringWait = [this] {
    DeviceSends("\x01\x02");
    form->ComPort().Close();
  };
  form->Button3->click();
  EXPECT_TRUE(PortOpenState());
  EXPECT_EQ(form->Label4->text(), "1");
  EXPECT_EQ(form->Program().ProgramData, Latin1Text("\x01\x02"));
}

TEST_F(WindowCommandsTest, DisconnectSendsOneByteWithoutWaitingAndEmptiesTheLabels) {
  Connected();
  form->Button2->click();
  EXPECT_EQ(Sent(2), QByteArray("\xFF"));
  EXPECT_TRUE(waits.isEmpty());
  EXPECT_TRUE(PortOpenState());
  EXPECT_EQ(form->Label1->text(), "");
  EXPECT_EQ(form->Label4->text(), "");
}

struct WriteCase {
  const char* name;
  QByteArray image;  // loaded from a file; empty: none was ever loaded
  quint16 rxCount;
  QString stepCount;
};

class WindowWrite : public WindowCommandsTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(WindowWrite, SendsTheImageAndShowsTheCountReceived) {
  const WriteCase& c = GetParam();
  Connected();
  if (!c.image.isEmpty()) {
    const QString file = dir.filePath("image.pxo");
    testsupport::WriteBytes(file, c.image);
    dialogs.openAnswers.push_back(file);
    form->Button6->click();
  }
  form->Receiver().RxCount = c.rxCount;
  QByteArray sentBeforeWaitEnded;
  duringWait = [&] { sentBeforeWaitEnded = pty.Receive(1, 100); };

  form->Button4->click();

  EXPECT_EQ(waits, QList<int>{1000});
  EXPECT_EQ(wire, QByteArray("\x53"));
  // Only the command has gone out while the device gets ready.
  EXPECT_EQ(sentBeforeWaitEnded, QByteArray());
  EXPECT_EQ(Sent(static_cast<int>(c.image.size()) + 1), c.image);
  // Write shows the count the last reset and receipts left, not the image's steps.
  EXPECT_TRUE(PortOpenState());
  EXPECT_EQ(form->Label4->text(), c.stepCount);
}

INSTANTIATE_TEST_SUITE_P(
    Images, WindowWrite,
    testing::Values(WriteCase{"AfterLoad", QByteArray(200, '\0'), 200, "100"},
                    WriteCase{"EmptyImageSendsTheCommandAlone", {}, 0, "0"},
                    WriteCase{"OddImageWithZeroBytes",
                              QByteArray("\x01\x0A\x00\xFF\x0D\x80\x7E", 7), 5, "2"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// A user whose language is not German reads the boxes in English; the window's captions are
// English already and stay as they are.
TEST_F(WindowCommandsTest, TheBoxesSpeakTheUsersLanguage) {
  const std::unique_ptr<QTranslator> english = settings::InstallMessageTranslation({"en-GB"});
  ASSERT_NE(english, nullptr);
  Answer({});
  form->Button1->click();
  Connected();
  Answer({});
  form->Button3->click();
  Connected();
  Answer(QByteArray(201, 'x'));
  form->Button3->click();
  EXPECT_EQ(dialogs.errorBoxes,
            (QStringList{"Pexilo does not answer!", "No data received!", "Record too large"}));
  EXPECT_EQ(form->Button1->text(), "Connect");

  // The file dialogs' filter descriptions, the window's format first as always.
  dialogs.openAnswers.push_back(std::nullopt);
  form->Button6->click();
  EXPECT_EQ(dialogs.fileFilters.last(),
            (QStringList{"Program files | *.pxo", "Program text | *.pxt", "Intel HEX | *.hex"}));
}

}  // namespace
