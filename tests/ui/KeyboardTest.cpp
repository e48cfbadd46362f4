/*
 * Checks the main window and its setup dialog from the keyboard. It covers Tab and Shift+Tab order
 * in each control state, arrow keys inside the step table, and Enter on both the main and the
 * keypad key. Enter must click the focused button exactly once, and only when that button is
 * enabled. The fixture shows and activates the window so that key events reach the focus widget,
 * and keeps a map from widgets to readable names for failure messages. Dialogs are scripted; the
 * setup dialog is answered by a queued function that presses keys inside it.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "program/ProgramImage.h"
#include "serial/ComPort.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/ui/ScriptedDialogs.h"
#include "ui/ComMainForm.h"
#include "ui/ComSetupForm.h"
#include "ui/StringGrid.h"

namespace {

using ui::TForm1;

// The keys a user presses for Enter: the main keyboard's and the keypad's.
struct EnterKey {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};
// Every Enter test runs once with each entry; the keypad's Enter arrives as Key_Enter with the
// keypad modifier.
const EnterKey kEnterKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
};

// The window shown and active, so that keys go where the focus is.
class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm1>(dialogs, dir.filePath("terminal.ini"));
    form->show();
    // Without an active window there is no focus widget, and keys sent to it go nowhere. Waiting
    // for activation keeps the tests from racing the window system.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    names = {{form->Button_Open, "Open"},       {form->Button_Settings, "Settings"},
             {form->Button1, "Connect"},        {form->Button2, "Disconnect"},
             {form->Button3, "Read"},           {form->Button4, "Write"},
             {form->Button5, "Save"},           {form->Button6, "Load"},
             {form->StringGrid1, "step table"}, {form->Button8, "Clear"}};
  }
  // Named controls print by name, any other widget by its class name, and no focus as "nothing",
  // so a wrong stop in the chain stays readable.
  std::string FocusName() const {
    QWidget* focus = QApplication::focusWidget();
    const auto found = names.find(focus);
    if (found != names.end())
      return found->second;
    return focus ? focus->metaObject()->className() : "nothing";
  }
  // Sends the key to whatever holds focus at that moment, so a series of presses follows the focus
  // as it moves.
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  }
  // The assertion stops the test if the target could not take focus, for instance because it is
  // disabled.
  void PressEnter(QWidget* target, const EnterKey& enter) {
    target->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), target);
    QTest::keyClick(target, enter.key, enter.modifiers);
  }

  QTemporaryDir dir;
  testsupport::ScriptedDialogs dialogs;
  std::unique_ptr<TForm1> form;
  std::map<const QWidget*, std::string> names;
};

// Tab goes through every enabled control in the design's order, the step table included, and
// from the last back to the first; Shift+Tab goes the other way.
TEST_F(KeyboardTest, TabCyclesThroughTheEnabledControlsInDesignOrder) {
  struct Case {
    const char* state;
    std::function<void(TForm1&)> enter;
    std::vector<std::string> cycle;  // from Open on
  };
  const Case cases[] = {
      {"PortClosed", [](TForm1&) {}, {"Open", "Settings", "Save", "Load", "step table", "Clear"}},
      {"PortOpen",
       [](TForm1& f) { f.ComPortOpen(); },
       {"Open", "Settings", "Connect", "Save", "Load", "step table", "Clear"}},
      {"DeviceConnected",
       [](TForm1& f) {
         f.ComPortOpen();
         f.MoveToDeviceConnected("PX1.0");
       },
       {"Open", "Settings", "Disconnect", "Read", "Write", "Save", "Load", "step table", "Clear"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // Each case starts from PortClosed, because the loop ends by closing the port.
    c.enter(*form);
    form->Button_Open->setFocus();
    std::vector<std::string> forward{FocusName()};
    // cycle.size() presses take focus once round the cycle and back to Open, which is why Open is
    // appended to the expected list.
    for (size_t i = 0; i < c.cycle.size(); ++i) {
      Press(Qt::Key_Tab);
      forward.push_back(FocusName());
    }
    std::vector<std::string> expected = c.cycle;
    expected.push_back("Open");
    EXPECT_EQ(forward, expected);

    // Backward starts where forward ended, on Open. Reversed, the expected list also starts and
    // ends with Open; for PortClosed it is Open, Clear, step table, Load, Save, Settings, Open.
    std::vector<std::string> backward{FocusName()};
    for (size_t i = 0; i < c.cycle.size(); ++i) {
      Press(Qt::Key_Backtab, Qt::ShiftModifier);
      backward.push_back(FocusName());
    }
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward, expected);
    form->ComPortClose();
  }
}

TEST_F(KeyboardTest, ArrowKeysMoveWithinTheStepTable) {
  ui::StringGrid& grid = *form->StringGrid1;
  grid.setFocus();
  // Starts at row 0, column 1; Down then Right must reach row 1, column 2 with focus still in the
  // table.
  grid.setCurrentIndex(grid.model()->index(0, 1));
  Press(Qt::Key_Down);
  Press(Qt::Key_Right);
  EXPECT_EQ(FocusName(), "step table");
  EXPECT_EQ(grid.currentIndex().row(), 1);
  EXPECT_EQ(grid.currentIndex().column(), 2);
}

TEST_F(KeyboardTest, EnterOnOpenOpensThePort) {
  for (const EnterKey& enter : kEnterKeys) {
    SCOPED_TRACE(enter.name);
    // A fresh pseudo terminal each round. The port is closed again at the end, so the next Enter
    // opens it rather than closing it.
    testsupport::PtyPair pty;
    form->ComPort().SetPort(pty.SlavePath());
    PressEnter(form->Button_Open, enter);
    EXPECT_TRUE(form->ComPort().Connected());
    EXPECT_EQ(form->Button_Open->text(), "Close");
    form->ComPort().Close();
  }
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty()) << dialogs.exceptionBoxes.join('\n').toStdString();
}

TEST_F(KeyboardTest, EnterOnClearClearsTheImage) {
  for (const EnterKey& enter : kEnterKeys) {
    SCOPED_TRACE(enter.name);
    // Emptying the image and writing "AB" into a cell makes both effects of Clear visible: 200
    // zero characters in the image and "00" in the cell.
    form->Program().ProgramData.clear();
    form->StringGrid1->SetCell(1, 1, "AB");
    PressEnter(form->Button8, enter);
    EXPECT_EQ(form->Program().ProgramData, QString(200, QChar(0)));
    EXPECT_EQ(form->StringGrid1->Cell(1, 1), "00");
  }
}

// Each button, once usable, is clicked exactly once by one press of Enter.
TEST_F(KeyboardTest, EnterClicksEveryButtonOfTheWindowOnce) {
  // Connect, Disconnect, Read and Write are forced enabled, since no single state enables all
  // four. Only the click signal is counted here, not what the handlers do.
  for (QPushButton* b :
       {form->Button1.data(), form->Button2.data(), form->Button3.data(), form->Button4.data()})
    b->setEnabled(true);
  for (QPushButton* b :
       {form->Button_Open.data(), form->Button_Settings.data(), form->Button1.data(),
        form->Button2.data(), form->Button3.data(), form->Button4.data(), form->Button5.data(),
        form->Button6.data(), form->Button8.data()}) {
    for (const EnterKey& enter : kEnterKeys) {
      SCOPED_TRACE(names[b] + " with " + enter.name);
      // A new spy for each button and key, so each one expects a count of exactly 1.
      QSignalSpy clicks(b, &QPushButton::clicked);
      PressEnter(b, enter);
      EXPECT_EQ(clicks.count(), 1);
    }
  }
}

TEST_F(KeyboardTest, AHeldEnterClicksOnce) {
  QSignalSpy clicks(form->Button8.data(), &QPushButton::clicked);
  form->Button8->setFocus();
  // One press, then three auto-repeat presses as a held key delivers them, then one release: the
  // button must click only once.
  for (bool repeat : {false, true, true, true}) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(form->Button8, &press);
  }
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(form->Button8, &release);
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(KeyboardTest, EnterOnADisabledButtonDoesNothing) {
  ASSERT_FALSE(form->Button1->isEnabled());
  QSignalSpy clicks(form->Button1.data(), &QPushButton::clicked);
  for (const EnterKey& enter : kEnterKeys) {
    SCOPED_TRACE(enter.name);
    // Sent straight to the button, because a disabled button takes no focus and PressEnter would
    // fail its assertion.
    QTest::keyClick(form->Button1, enter.key, enter.modifiers);
  }
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty()) << dialogs.exceptionBoxes.join('\n').toStdString();
}

// In the setup dialog Enter clicks the focused button, and OK, the default button, from a list.
TEST_F(KeyboardTest, EnterInTheSetupDialogClicksTheFocusedButtonOrOk) {
  struct Case {
    const char* focus;
    std::function<QWidget*(ui::TComSetupFrm&)> target;
    bool applied;
  };
  const Case cases[] = {
      {"OK", [](ui::TComSetupFrm& s) { return s.Button1.data(); }, true},
      {"Cancel", [](ui::TComSetupFrm& s) { return s.Button2.data(); }, false},
      {"the baud-rate list", [](ui::TComSetupFrm& s) { return s.Combo2.data(); }, true},
  };
  for (const Case& c : cases) {
    for (const EnterKey& enter : kEnterKeys) {
      SCOPED_TRACE(std::string(c.focus) + " with " + enter.name);
      // The rate is reset to 9600 each round, so a rate of 115200 afterwards can only come from
      // this round's dialog.
      form->ComPort().SetBaudRate(serial::TBaudRate::br9600);
      // Runs in place of the dialog's own loop. It picks 115200, shows and activates the dialog,
      // presses Enter on the target, and reports whether the dialog ended accepted.
      dialogs.dialogAnswers.push_back([&](QDialog& d) {
        auto& setup = dynamic_cast<ui::TComSetupFrm&>(d);
        setup.Combo2->setCurrentText("115200");
        setup.show();
        QApplication::setActiveWindow(&setup);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&setup));
        PressEnter(c.target(setup), enter);
        // Enter must close the dialog whichever of the three controls has focus.
        EXPECT_FALSE(setup.isVisible()) << "the dialog is still open";
        return setup.result() == QDialog::Accepted;
      });
      form->Button_Settings->click();
      // Cancel must leave the rate at 9600; OK, and Enter from the baud-rate list, must apply
      // 115200.
      EXPECT_EQ(form->ComPort().BaudRate() == serial::TBaudRate::br115200, c.applied);
    }
  }
}

}  // namespace
