/*
 * Tests the setup dialog and the settings file of the main window. Each test builds the window
 * over a fresh temporary ini path and queues ScriptedDialogs answers that inspect or change the
 * setup dialog's lists and return whether it is accepted. It then clicks the settings button and
 * checks what the serial port took from the dialog. Other tests write the ini before creation, or
 * make its path a folder, and check what creation read, what closing wrote and which exception
 * boxes appeared. Pseudo-terminal pairs serve as ports wherever a port must really be open.
 */
#include <termios.h>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>

#include "device/WaitWithMessages.h"
#include "serial/ComPort.h"
#include "settings/MemIniFile.h"
#include "support/core/FileBytes.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/ui/ScriptedDialogs.h"
#include "ui/ComMainForm.h"
#include "ui/ComSetupForm.h"
#include "ui/StringGrid.h"
#include "ui/UserDialogs.h"

namespace {

using serial::TBaudRate;
using serial::TFlowControl;

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// dynamic_cast on a reference throws std::bad_cast when the shown dialog is of another type, so a
// wrong dialog fails the test instead of being misread.
ui::TComSetupFrm& SetupForm(QDialog& dialog) {
  return dynamic_cast<ui::TComSetupFrm&>(dialog);
}

class SetupAndSettingsTest : public ::testing::Test {
 protected:
  // The window reads the ini while it is created, so it is built only when a test asks: a test can
  // first write the ini or put a folder in its place.
  void Make() { form = std::make_unique<ui::TForm1>(dialogs, ini); }
  // The window's look after a port was opened: the open button offers "Close", Button1 is enabled,
  // Button2 is not, and Label1 shows no text.
  bool PortOpenState() const {
    return form->Button_Open->text() == "Close" && form->Button1->isEnabled() &&
           !form->Button2->isEnabled() && form->Label1->text().isEmpty();
  }

  QTemporaryDir dir;
  // Members are initialised in declaration order, so the temporary folder exists before its path
  // is taken here.
  QString ini = dir.filePath("terminal.ini");
  testsupport::ScriptedDialogs dialogs;
  // Declared last, so it is destroyed first, while the dialogs object it was given still exists.
  std::unique_ptr<ui::TForm1> form;
};

TEST_F(SetupAndSettingsTest, DialogFollowsItsDesign) {
  Make();
  int shown = 0;
  // The answer runs while the dialog is up; returning false dismisses it unaccepted, so nothing is
  // applied.
  dialogs.dialogAnswers.push_back([&](QDialog& d) {
    ui::TComSetupFrm& s = SetupForm(d);
    // The design's sizes are for 96 logical DPI. At 144 DPI the scale is 1.5, so 231 by 216 is
    // expected as qRound(346.5) = 347 by 324.
    const double scale = d.screen()->logicalDotsPerInchX() / 96.0;
    EXPECT_EQ(d.windowTitle(), "Setup");
    EXPECT_EQ(d.size(), QSize(qRound(231 * scale), qRound(216 * scale)));
    EXPECT_EQ(s.GroupBox1->title(), " Settings ");
    EXPECT_EQ(s.Button1->text(), "OK");
    EXPECT_TRUE(s.Button1->isDefault());
    EXPECT_EQ(s.Button2->text(), "Cancel");
    // The port's field takes a typed name; the line settings are picked only.
    EXPECT_TRUE(s.Combo1->isEditable());
    for (QComboBox* c :
         {s.Combo2.data(), s.Combo3.data(), s.Combo4.data(), s.Combo5.data(), s.Combo6.data()})
      EXPECT_FALSE(c->isEditable());
    EXPECT_EQ(s.Combo2->count(), 29);
    EXPECT_EQ(s.Combo6->itemText(3), "Custom");
    ++shown;
    return false;
  });
  form->Button_Settings->click();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
}

TEST_F(SetupAndSettingsTest, DialogPreselectsTheCurrentSettings) {
  Make();
  // A name the system does not list, to check that the port list keeps it and preselects it.
  form->ComPort().SetPort("ttyNotListed0");
  QStringList seen;
  dialogs.dialogAnswers.push_back([&](QDialog& d) {
    ui::TComSetupFrm& s = SetupForm(d);
    for (QComboBox* c : {s.Combo1.data(), s.Combo2.data(), s.Combo3.data(), s.Combo4.data(),
                         s.Combo5.data(), s.Combo6.data()})
      seen << c->currentText();
    return false;
  });
  form->Button_Settings->click();
  // The current port is kept in the list even when the system does not list it.
  EXPECT_EQ(seen, (QStringList{"ttyNotListed0", "9600", "8", "1", "None", "None"}));
}

// Any name typed into the port's field is taken, by OK or by Enter in the field, exactly as
// typed (surrounding blanks aside); it is not added to the list, and is kept next time as an
// unlisted port is.
TEST_F(SetupAndSettingsTest, APortNameTypedIntoTheFieldIsTaken) {
  const struct {
    const char* typed;
    bool enter;  // Enter in the field, else a click on OK
    const char* port;
  } cases[] = {
      {"rfc2217://bench1:4001", false, "rfc2217://bench1:4001"},
      {"/tmp/pexilo", true, "/tmp/pexilo"},
      {"  /dev/serial/by-id/usb-FTDI_A1-if00-port0 ", true,
       "/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Make();
    int listed = -1;
    dialogs.dialogAnswers.push_back([&](QDialog& d) {
      ui::TComSetupFrm& s = SetupForm(d);
      // The dialog is shown so that the simulated keys and Enter reach its live line edit.
      d.show();
      listed = s.Combo1->count();
      // Selecting everything first makes the typed text replace the current port name instead of
      // being inserted into it.
      s.Combo1->lineEdit()->selectAll();
      QTest::keyClicks(s.Combo1->lineEdit(), QString::fromLatin1(c.typed));
      if (c.enter)
        QTest::keyClick(s.Combo1->lineEdit(), Qt::Key_Return);
      else
        s.Button1->click();
      EXPECT_EQ(s.Combo1->count(), listed);
      // The dialog itself was accepted or not by OK or Enter, so its own result is passed on as
      // the verdict.
      return d.result() == QDialog::Accepted;
    });
    form->Button_Settings->click();
    EXPECT_EQ(form->ComPort().Port(), c.port);
    EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());

    QString preselected;
    // A second opening checks that the typed name is preselected, although it was never added to
    // the list.
    dialogs.dialogAnswers.push_back([&](QDialog& d) {
      preselected = SetupForm(d).Combo1->currentText();
      return false;
    });
    form->Button_Settings->click();
    EXPECT_EQ(preselected, c.port);
  }
}

// The design's font is substituted by whatever the system has; whatever that is, each label
// stays inside its cell, left of its list, and shows its caption or a shortened form of it.
TEST_F(SetupAndSettingsTest, LabelsFitTheirCellsWhateverFontStandsInForTheDesigns) {
  Make();
  // Its destructor removes the substitution at the end of each pass, even when a fatal check
  // leaves early, so no substitute lingers into later passes or tests.
  struct Substitution {
    ~Substitution() { QFont::removeSubstitutions(QStringLiteral("Sans Serif")); }
  };
  // The null entry makes the first pass use the system's own font with no substitution.
  const char* const substitutes[] = {nullptr, "DejaVu Serif", "DejaVu Sans Mono"};
  for (const char* substitute : substitutes) {
    SCOPED_TRACE(substitute ? substitute : "the system's own");
    Substitution restore;
    if (substitute)
      QFont::insertSubstitution(QStringLiteral("Sans Serif"), QString::fromLatin1(substitute));
    dialogs.dialogAnswers.push_back([&](QDialog& d) {
      ui::TComSetupFrm& s = SetupForm(d);
      QList<QLabel*> labels = s.GroupBox1->findChildren<QLabel*>();
      // findChildren gives no order by position; sorting by y lines the labels up with the
      // captions from top to bottom.
      std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
      const QStringList captions{"Port",      "Baud rate", "Data bits",
                                 "Stop bits", "Parity",    "Flow control"};
      EXPECT_EQ(labels.size(), captions.size());
      for (qsizetype i = 0; i < std::min(labels.size(), captions.size()); ++i) {
        const QLabel* label = labels[i];
        SCOPED_TRACE(captions[i].toStdString());
        const QString shown = label->text();
        // A shortened caption ends in an ellipsis, and what precedes it must begin the caption:
        // "Flow co…" chopped by one gives "Flow co", which starts "Flow control".
        EXPECT_TRUE(shown == captions[i] ||
                    (shown.endsWith(QChar(0x2026)) && captions[i].startsWith(shown.chopped(1))))
            << shown.toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
        EXPECT_LT(label->geometry().right(), s.Combo1->geometry().left());
      }
      return false;
    });
    form->Button_Settings->click();
  }
}

TEST_F(SetupAndSettingsTest, CancelAppliesNothing) {
  Make();
  // Cancel after picking other entries.
  dialogs.dialogAnswers.push_back([](QDialog& d) {
    // Combo2 and Combo6 are not editable, so setCurrentText selects the matching entry; the answer
    // then cancels.
    SetupForm(d).Combo2->setCurrentText("115200");
    SetupForm(d).Combo6->setCurrentText("Hardware");
    return false;
  });
  form->Button_Settings->click();
  // 9600 and no flow control are the values the window starts with, as the preselection test
  // shows.
  EXPECT_EQ(form->ComPort().BaudRate(), TBaudRate::br9600);
  EXPECT_EQ(form->ComPort().FlowControlChoice(), TFlowControl::fcNone);
}

TEST_F(SetupAndSettingsTest, OkAppliesTheChoice) {
  Make();
  dialogs.dialogAnswers.push_back([](QDialog& d) {
    SetupForm(d).Combo2->setCurrentText("115200");
    SetupForm(d).Combo6->setCurrentText("Hardware");
    return true;
  });
  form->Button_Settings->click();
  EXPECT_EQ(form->ComPort().BaudRate(), TBaudRate::br115200);
  // Choosing "Hardware" sets RTS handshaking and CTS flow for output.
  EXPECT_EQ(form->ComPort().FlowControl().ControlRTS, serial::TRTSFlowControl::rtsHandshake);
  EXPECT_TRUE(form->ComPort().FlowControl().OutCTSFlow);
}

TEST_F(SetupAndSettingsTest, OkWithCustomFlowControlChangesNoFlowField) {
  Make();
  // Set before the dialog opens, so the dialog's preselection and the unchanged choice can both be
  // checked.
  form->ComPort().SetFlowControlChoice(TFlowControl::fcHardware);
  // Seen as "Hardware"; "Custom" then changes no field.
  QString preselected;
  dialogs.dialogAnswers.push_back([&](QDialog& d) {
    preselected = SetupForm(d).Combo6->currentText();
    SetupForm(d).Combo6->setCurrentText("Custom");
    return true;
  });
  form->Button_Settings->click();
  EXPECT_EQ(preselected, "Hardware");
  EXPECT_EQ(form->ComPort().FlowControlChoice(), TFlowControl::fcHardware);
}

TEST_F(SetupAndSettingsTest, WithThePortOpenANewSpeedIsInForceAtOnce) {
  testsupport::PtyPair pty;
  Make();
  form->ComPort().SetPort(pty.SlavePath());
  form->Button_Open->click();
  ASSERT_TRUE(form->ComPort().Connected());
  dialogs.dialogAnswers.push_back([](QDialog& d) {
    SetupForm(d).Combo2->setCurrentText("115200");
    return true;
  });
  form->Button_Settings->click();
  EXPECT_TRUE(form->ComPort().Connected());
  // The slave's line settings show the speed the open port now uses; the port stays connected, so
  // the new speed took effect without a close.
  const termios line = pty.SlaveSettings();
  EXPECT_EQ(cfgetospeed(&line), B115200);
  EXPECT_TRUE(PortOpenState());
}

TEST_F(SetupAndSettingsTest, ANewPortWhileConnectedReopensInPortOpen) {
  testsupport::PtyPair first, second;
  Make();
  form->ComPort().SetPort(first.SlavePath());
  form->Button_Open->click();
  // Puts the window into its device-connected state, so the test can see a change of port return
  // it to the port-open state.
  form->MoveToDeviceConnected("PX1.0");
  dialogs.dialogAnswers.push_back([&](QDialog& d) {
    // The user picks another port from the list.
    SetupForm(d).Combo1->addItem(second.SlavePath());
    SetupForm(d).Combo1->setCurrentText(second.SlavePath());
    return true;
  });
  form->Button_Settings->click();
  EXPECT_EQ(form->ComPort().Port(), second.SlavePath());
  EXPECT_TRUE(form->ComPort().Connected());
  EXPECT_TRUE(PortOpenState());
  // The window now receives from the new port.
  second.Send("z");
  // Runs events for 200 ms so that the window's receiver takes in the byte from the new port.
  device::WaitWithMessages(200);
  EXPECT_EQ(form->Receiver().RxBuffer, "z");
}

TEST_F(SetupAndSettingsTest, SettingsAreReadAtCreation) {
  // A comment, a foreign section, spaces around "=", lowercase keys, a lowercase value, a trailing
  // blank after the port name, and CRLF line ends.
  WriteBytes(ini,
             "; mine\r\n[Other]\r\nx=1\r\n[comport]\r\nbaudrate = 115200\r\n"
             "FlowControl=hardware\r\nComPort=ttyUSB3 \r\n");
  Make();
  EXPECT_EQ(form->ComPort().Port(), "ttyUSB3");
  EXPECT_EQ(form->ComPort().BaudRate(), TBaudRate::br115200);
  EXPECT_EQ(form->ComPort().FlowControlChoice(), TFlowControl::fcHardware);
  // The design has DiscardNull set, as the unreadable-file test shows; a completed creation clears
  // it although the file names no such key.
  EXPECT_FALSE(form->ComPort().DiscardNull());
}

TEST_F(SetupAndSettingsTest, SettingsAreWrittenBackAtTheClose) {
  WriteBytes(ini,
             "; mine\r\n[Other]\r\nx=1\r\n[comport]\r\nbaudrate = 115200\r\n"
             "FlowControl=hardware\r\nComPort=ttyUSB3 \r\n");
  Make();
  form->ComPort().SetBaudRate(TBaudRate::br19200);
  EXPECT_TRUE(form->close());
  // Written back: the comment line is dropped, each section ends in a blank line, key and value
  // casing are normalised, the blank after the port is trimmed, and the new baud rate replaces
  // 115200.
  EXPECT_EQ(ReadBytes(ini),
            "[Other]\r\nx=1\r\n\r\n[comport]\r\nBaudRate=19200\r\nFlowControl=Hardware\r\n"
            "ComPort=ttyUSB3\r\n\r\n");
}

// Whatever keeps the settings from being written, the window can be closed: the box says why
// and that the settings are lost, and the window goes, at once or when the handler under way
// has ended.
TEST_F(SetupAndSettingsTest, AnUnwritableSettingsFileIsReportedAndTheWindowClosesAllTheSame) {
  const struct {
    const char* what;
    bool whileAHandlerRuns;
  } cases[] = {
      {"closed from the main loop", false},
      {"closed while the setup dialog is open", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("terminal.ini");
    testsupport::ScriptedDialogs boxes;
    ui::TForm1 window(boxes, file);
    window.show();
    // Even root cannot replace a folder by a file.
    ASSERT_TRUE(QDir(folder.path()).mkdir("terminal.ini"));

    if (c.whileAHandlerRuns) {
      bool closedAtOnce = true;
      boxes.dialogAnswers.push_back([&](QDialog&) {
        // A close asked for inside the dialog's handler returns false and the window stays up; it
        // goes once the handler has ended, as the check after the click shows.
        closedAtOnce = window.close();
        EXPECT_TRUE(window.isVisible());
        return false;
      });
      window.Button_Settings->click();
      EXPECT_FALSE(closedAtOnce);
    } else {
      EXPECT_TRUE(window.close());
    }
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(boxes.exceptionBoxes.size(), 1);
    // The expected text is built from the same helpers, with EISDIR as the cause, plus the
    // sentence saying the settings are lost.
    EXPECT_EQ(boxes.exceptionBoxes.front(),
              ui::ExceptionDialogText(QString::fromStdString(
                  settings::CreateErrorText(QFileInfo(file).absoluteFilePath(), EISDIR))) +
                  QString::fromUtf8(" Die Einstellungen werden nicht gespeichert."));

    // Lost, not kept for later: a further close writes nothing and says nothing.
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(QFileInfo(file).isDir());
    EXPECT_EQ(boxes.exceptionBoxes.size(), 1);
  }
}

TEST_F(SetupAndSettingsTest, AnUnreadableSettingsFileEndsCreationButTheWindowComesUp) {
  // The folder exists before creation, so reading the ini fails.
  ASSERT_TRUE(QDir(dir.path()).mkdir("terminal.ini"));
  Make();
  ASSERT_EQ(dialogs.exceptionBoxes.size(), 1);
  EXPECT_TRUE(dialogs.exceptionBoxes.front().startsWith(
      "Datei " + QFileInfo(ini).absoluteFilePath() + " kann nicht geöffnet werden. "))
      << dialogs.exceptionBoxes.front().toStdString();
  // The rest of the creation handler did not run: the design's settings stay.
  EXPECT_EQ(form->ComPort().BaudRate(), TBaudRate::br1200);
  EXPECT_TRUE(form->ComPort().DiscardNull());
  // The table keeps its design layout: the creation handler's later steps did not run.
  EXPECT_EQ(form->StringGrid1->ColCount(), 5);
  EXPECT_EQ(form->StringGrid1->Cell(0, 0), "");
  // Nothing is written at the close.
  EXPECT_TRUE(form->close());
  // The close attempts no write: the path is still a folder and no second box appeared.
  EXPECT_TRUE(QFileInfo(ini).isDir());
  EXPECT_EQ(dialogs.exceptionBoxes.size(), 1);
}

}  // namespace
