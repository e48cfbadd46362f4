/*
 * Tests the main window without a device, starting with its start state and captions. It checks
 * geometry at the screen's scale and under resizing, a pixel comparison against a reference
 * picture, and the tab order. It also covers the moves between control states, errors inside click
 * handlers, the settings written at close, and how a port closing by itself is reported. Look
 * captures what a control state sets, with an output operator so gtest prints mismatches readably,
 * and LookOf reads a Look off a window. Pseudo terminals and a scripted network server stand in
 * for real ports, and scripted dialogs record every message shown.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>

#include "device/WaitWithMessages.h"
#include "serial/ComPort.h"
#include "support/core/Printers.h"
#include "support/core/PtyPair.h"
#include "support/core/ScriptedServer.h"
#include "support/ui/ScriptedDialogs.h"
#include "ui/ComMainForm.h"
#include "ui/StringGrid.h"
#include "ui/UserDialogs.h"

namespace {

using ui::TForm1;

// What a control state is made of.
struct Look {
  QString openCaption;
  // Enabled states of Button1 to Button4 in that order, as LookOf fills them.
  bool connect, disconnect, read, write;
  // Texts of Label1 and Label4.
  QString version, stepCount;
  // Defaulted comparison over every field, so EXPECT_EQ compares whole states at once.
  bool operator==(const Look&) const = default;
};

// kPortOpen prints as "Close C1 D0 R0 W0 vers='' pc=''", with each bool shown as 1 or 0.
std::ostream& operator<<(std::ostream& out, const Look& l) {
  return out << l.openCaption.toStdString() << " C" << l.connect << " D" << l.disconnect << " R"
             << l.read << " W" << l.write << " vers='" << l.version.toStdString() << "' pc='"
             << l.stepCount.toStdString() << "'";
}

Look LookOf(TForm1& form) {
  return {form.Button_Open->text(),  form.Button1->isEnabled(), form.Button2->isEnabled(),
          form.Button3->isEnabled(), form.Button4->isEnabled(), form.Label1->text(),
          form.Label4->text()};
}

const Look kPortClosed{"Open", false, false, false, false, "", ""};
const Look kPortOpen{"Close", true, false, false, false, "", ""};

class MainWindowTest : public ::testing::Test {
 protected:
  // Each test gets a fresh window whose settings file lives in its own temporary directory.
  void SetUp() override { form = std::make_unique<TForm1>(dialogs, dir.filePath("terminal.ini")); }
  QTemporaryDir dir;
  testsupport::ScriptedDialogs dialogs;
  std::unique_ptr<TForm1> form;
};

TEST_F(MainWindowTest, StartsInPortClosedWithTheDesignsCaptionsAndAnEmptyTable) {
  EXPECT_EQ(form->windowTitle(), "Pexilo Commander V 0.1");
  EXPECT_EQ(LookOf(*form), kPortClosed);
  for (QPushButton* b : {form->Button_Settings.data(), form->Button5.data(), form->Button6.data(),
                         form->Button8.data()})
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
  EXPECT_EQ(form->Button_Settings->text(), "Settings");
  EXPECT_EQ(form->Button1->text(), "Connect");
  EXPECT_EQ(form->Button2->text(), "Disconnect");
  EXPECT_EQ(form->Button3->text(), "Read");
  EXPECT_EQ(form->Button4->text(), "Write");
  EXPECT_EQ(form->Button5->text(), "Save");
  EXPECT_EQ(form->Button6->text(), "Load");
  EXPECT_EQ(form->Button8->text(), "Clear");
  EXPECT_EQ(form->Label2->text(), "Vers.:");
  EXPECT_EQ(form->Label3->text(), "PC:");
  EXPECT_EQ(form->GroupBox1->title(), "UART");
  EXPECT_EQ(form->GroupBox2->title(), "Pexilo");
  EXPECT_EQ(form->GroupBox3->title(), "Program");

  ui::StringGrid& grid = *form->StringGrid1;
  ASSERT_EQ(grid.ColCount(), 3);
  // One header row plus 100 step rows, all empty until a read, load or clear fills them.
  ASSERT_EQ(grid.RowCount(), 101);
  EXPECT_EQ(grid.Cell(0, 0), "PC");
  EXPECT_EQ(grid.Cell(1, 0), "Code");
  EXPECT_EQ(grid.Cell(2, 0), "Adr");
  for (int row = 1; row <= 100; ++row)
    for (int col = 0; col < 3; ++col)
      ASSERT_TRUE(grid.Cell(col, row).isEmpty());
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());

  form->show();
  QApplication::setActiveWindow(form.get());
  // Open is the first control to take focus when the window becomes active.
  EXPECT_EQ(form->focusWidget(), form->Button_Open.data());
}

TEST_F(MainWindowTest, GeometryFollowsTheDesignAtTheScreensScale) {
  // Design values are pixels at 96 dpi. At 120 dpi the scale is 1.25, and px(75) is qRound(93.75),
  // which is 94.
  const double scale = form->screen()->logicalDotsPerInchX() / 96.0;
  auto px = [scale](int v) { return qRound(v * scale); };
  struct Expected {
    QWidget* widget;
    QRect design;
  };
  const Expected expected[] = {
      {form->GroupBox1, {24, 24, 121, 113}},   {form->Button_Settings, {22, 24, 75, 25}},
      {form->Button_Open, {22, 64, 75, 25}},   {form->GroupBox2, {24, 168, 121, 241}},
      {form->Button1, {22, 24, 75, 25}},       {form->Button3, {22, 64, 75, 25}},
      {form->Button4, {22, 104, 75, 25}},      {form->Button2, {22, 185, 75, 25}},
      {form->GroupBox3, {168, 24, 217, 385}},  {form->Button5, {22, 24, 75, 25}},
      {form->Button6, {120, 24, 75, 25}},      {form->Button8, {22, 66, 75, 25}},
      {form->StringGrid1, {3, 125, 217, 257}},
  };
  // Beyond the designed size the program group and its table take the extra room; every other
  // control keeps its place and size, and so the places relative to each other.
  auto check = [&] {
    // Room beyond the designed 412 by 428; it is zero before the first resize.
    const QSize extra = form->size() - QSize(px(412), px(428));
    for (const Expected& e : expected) {
      const QRect d = e.design;
      QRect want(px(d.x()), px(d.y()), px(d.width()), px(d.height()));
      // Only the program group and the table grow by the extra room; their positions stay as
      // designed.
      if (e.widget == form->GroupBox3 || e.widget == form->StringGrid1)
        want.setSize(want.size() + extra);
      EXPECT_EQ(e.widget->geometry(), want) << e.widget->metaObject()->className();
    }
    EXPECT_EQ(form->Label3->pos(), QPoint(px(22), px(152)));
    EXPECT_EQ(form->Label1->pos(), QPoint(px(55), px(216)));
  };
  EXPECT_EQ(form->size(), QSize(px(412), px(428)));
  check();
  form->show();
  form->resize(px(900), px(650));
  QApplication::processEvents();
  EXPECT_EQ(form->size(), QSize(px(900), px(650)));
  check();
  // Larger, the table shows more rows.
  const int rowsAtDesign = 257 / 24;
  // Viewport height divided by the scaled row height gives the rows now shown, which must be more
  // than 10.
  EXPECT_GT(form->StringGrid1->viewport()->height() / px(24), rowsAtDesign);
  // Back at the designed size everything is where it was; smaller it does not go.
  form->resize(px(412), px(428));
  QApplication::processEvents();
  check();
  // A request for 300 by 300 is refused, and the window stays at its designed size, which is also
  // its minimum.
  form->resize(px(300), px(300));
  QApplication::processEvents();
  EXPECT_EQ(form->size(), QSize(px(412), px(428)));
  check();
}

// At its designed size the window is drawn pixel for pixel as it always was, whatever was added
// around it. The picture was taken offscreen at 96 dpi with DejaVu Sans standing in for the
// design's font; elsewhere there is nothing to compare with.
TEST_F(MainWindowTest, AtItsDesignedSizeTheWindowLooksAsItAlwaysDid) {
  if (form->screen()->logicalDotsPerInchX() != 96 ||
      QFontInfo(form->font()).family() != QStringLiteral("DejaVu Sans"))
    GTEST_SKIP() << "drawn at another scale or with another font than the reference";
  form->show();
  QApplication::processEvents();
  const QImage reference(QStringLiteral(PEXILO_UI_REFERENCE "/window-designed-size.png"));
  ASSERT_FALSE(reference.isNull());
  // Converted to the reference's format so that pixel() returns values of the same kind for both
  // images.
  const QImage now = form->grab().toImage().convertToFormat(reference.format());
  ASSERT_EQ(now.size(), reference.size());
  // Counts every differing pixel rather than stopping at the first one.
  int differing = 0;
  for (int y = 0; y < now.height(); ++y)
    for (int x = 0; x < now.width(); ++x)
      differing += now.pixel(x, y) != reference.pixel(x, y);
  EXPECT_EQ(differing, 0);
}

// Scrolled to the end, the table shows whole rows only: the last row inside the viewport and
// no row cut off under the header.
TEST_F(MainWindowTest, ScrolledToTheEndTheStepTableShowsWholeRows) {
  form->show();
  // Clear fills all 100 rows, so there is something to scroll.
  form->Button8->click();
  ui::StringGrid& grid = *form->StringGrid1;
  QScrollBar& bar = *grid.verticalScrollBar();
  bar.setValue(bar.maximum());
  QApplication::processEvents();
  const QRect viewport = grid.viewport()->rect();
  const QAbstractItemModel& cells = *grid.model();
  // Column 1 stands for the whole row; visualRect is given in viewport coordinates.
  const QRect last = grid.visualRect(cells.index(cells.rowCount() - 1, 1));
  EXPECT_TRUE(viewport.contains(last)) << "last row " << last.top() << ".." << last.bottom()
                                       << " in a viewport of " << viewport.height();
  // rowAt(0) is the row at the viewport's top edge; its top must not lie above 0, or that row
  // would be cut off under the header.
  const int firstShown = grid.rowAt(0);
  ASSERT_GE(firstShown, 0);
  EXPECT_GE(grid.visualRect(cells.index(firstShown, 1)).top(), 0) << "row " << firstShown;
  for (int row = firstShown; row < cells.rowCount(); ++row)
    EXPECT_TRUE(viewport.contains(grid.visualRect(cells.index(row, 1)))) << "row " << row;
}

TEST_F(MainWindowTest, TabOrderRunsThroughTheGroupsAsDesigned) {
  // Buttons are enabled here so that the whole chain can be followed.
  for (QPushButton* b :
       {form->Button1.data(), form->Button2.data(), form->Button3.data(), form->Button4.data()})
    b->setEnabled(true);
  const QWidget* order[] = {form->Button_Open, form->Button_Settings, form->Button1, form->Button2,
                            form->Button3,     form->Button4,         form->Button5, form->Button6,
                            form->StringGrid1, form->Button8};
  QWidget* w = form->Button_Open;
  for (size_t i = 1; i < std::size(order); ++i) {
    // Skips chain members that take no tab focus, such as labels.
    do {
      w = w->nextInFocusChain();
    } while (!(w->focusPolicy() & Qt::TabFocus));
    EXPECT_EQ(w, order[i]) << "position " << i;
  }
}

// Every move of the window, from the state it starts in.
TEST_F(MainWindowTest, MovesBetweenControlStates) {
  struct Move {
    const char* name;
    std::function<void(TForm1&)> from;
    std::function<void(TForm1&)> move;
    Look to;
  };
  auto toPortOpen = [](TForm1& f) { f.ComPortOpen(); };
  auto toConnected = [](TForm1& f) {
    f.ComPortOpen();
    f.MoveToDeviceConnected("PX1.0");
  };
  const Move moves[] = {
      {"port opened", [](TForm1&) {}, toPortOpen, kPortOpen},
      {"port closed from PortOpen with a step count",
       [&](TForm1& f) {
         toPortOpen(f);
         f.MoveToPortOpen("10");
       },
       [](TForm1& f) { f.ComPortClose(); }, kPortClosed},
      {"port closed from DeviceConnected", toConnected, [](TForm1& f) { f.ComPortClose(); },
       kPortClosed},
      {"connect with a reply",
       toPortOpen,
       [](TForm1& f) { f.MoveToDeviceConnected("PX1.0"); },
       {"Close", false, true, true, true, "PX1.0", ""}},
      {"connect clears the step count",
       [&](TForm1& f) {
         toPortOpen(f);
         f.MoveToPortOpen("3");
       },
       [](TForm1& f) { f.MoveToDeviceConnected("V"); },
       {"Close", false, true, true, true, "V", ""}},
      {"disconnect", toConnected, [](TForm1& f) { f.MoveToPortOpen(""); }, kPortOpen},
      {"read or write with a step count",
       toConnected,
       [](TForm1& f) { f.MoveToPortOpen("10"); },
       {"Close", true, false, false, false, "", "10"}},
      {"read of nothing",
       toConnected,
       [](TForm1& f) { f.MoveToPortOpen("0"); },
       {"Close", true, false, false, false, "", "0"}},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    // A window of its own for each move, so no state carries over from the previous move.
    TForm1 f(dialogs, dir.filePath("unused.ini"));
    m.from(f);
    m.move(f);
    EXPECT_EQ(LookOf(f), m.to);
  }
}

TEST_F(MainWindowTest, VersionTextIsShownAsPlainText) {
  form->ComPortOpen();
  // Markup and an ampersand must be shown literally, not interpreted.
  form->MoveToDeviceConnected("<b>V&1</b>");
  EXPECT_EQ(form->Label1->textFormat(), Qt::PlainText);
  EXPECT_EQ(form->Label1->text(), "<b>V&1</b>");
  // The label grows with its text; the group cuts off the rest.
  EXPECT_GT(form->Label1->width(), form->Label2->width());
}

TEST(ExceptionDialogText, AppendsAFullStopOnlyAfterCharactersAboveIt) {
  struct Case {
    QString in, out;
  };
  const Case cases[] = {
      {"Port Not Open", "Port Not Open."},
      {"Fehler 5", "Fehler 5."},
      {"Unable to open com port (Error: 2)", "Unable to open com port (Error: 2)"},
      {"Pexilo!", "Pexilo!"},
      {"Done.", "Done."},
      {"", ""},
      {"Zugriff verweigert ü", "Zugriff verweigert ü."},
      {"slash/", "slash/."},
  };
  // The rule the cases spell out: a full stop is appended only when the last character's code is
  // above that of '.'. So '/' (0x2F) gets one, ')' (0x29) and '!' do not, and an empty text stays
  // empty.
  for (const Case& c : cases)
    EXPECT_EQ(ui::ExceptionDialogText(c.in), c.out) << c.in.toStdString();
}

TEST(QtFileFilter, ShowsOneFileTypeWithItsDescriptionAndPattern) {
  // A description and a pattern joined by a bar become "description (pattern)"; a bare pattern is
  // left as it is.
  EXPECT_EQ(ui::QtFileFilter("Programmdateien | *.pxo"), "Programmdateien (*.pxo)");
  EXPECT_EQ(ui::QtFileFilter("*.pxo"), "*.pxo");
}

TEST_F(MainWindowTest, AnErrorInAHandlerEndsItInTheExceptionDialog) {
  // A path in the temporary directory that does not exist makes Open fail inside its handler.
  form->ComPort().SetPort(dir.filePath("no-such-port"));
  form->Button_Open->click();
  // The handler's error is caught and shown once, and the window stays in PortClosed.
  ASSERT_EQ(dialogs.exceptionBoxes.size(), 1);
  EXPECT_EQ(dialogs.exceptionBoxes.front(), "Unable to open com port (Error: 2)");
  EXPECT_EQ(LookOf(*form), kPortClosed);
}

// A network port's open waits for its server with the window's events running: the window
// paints and its timers run, a second click on Open meanwhile starts nothing, and a close asked
// for meanwhile comes once the open has ended, which it does within its limit.
TEST_F(MainWindowTest, TheWindowGoesOnWhileANetworkPortOpens) {
  // A server with silent behaviour, so the port's open waits until its limit runs out.
  testsupport::ScriptedServer silent(testsupport::ServerBehaviour::Silent);
  form->ComPort().SetPort(silent.Name("rfc2217"));
  form->show();
  struct PaintCounter : QObject {
    int paints = 0;
    // Counts paint events and returns false, so painting still takes place.
    bool eventFilter(QObject*, QEvent* event) override {
      paints += event->type() == QEvent::Paint;
      return false;
    }
  } counter;
  form->installEventFilter(&counter);
  int ticks = 0;
  QTimer ticker;
  // Every 100 ms it asks for a repaint. At tick 3 it clicks Open again, which must start nothing,
  // and at tick 5 it asks the window to close.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    ++ticks;
    form->update();
    if (ticks == 3)
      form->Button_Open->click();
    if (ticks == 5)
      form->close();
  });
  ticker.start(100);
  // Returns only once the open has ended, here in failure.
  form->Button_Open->click();
  ticker.stop();
  // At 100 ms per tick, 20 ticks show the timers kept running for at least two seconds of the
  // wait.
  EXPECT_GE(ticks, 20);
  EXPECT_GE(counter.paints, 10);
  // A single box, from the first click's open; the second click added none.
  EXPECT_EQ(dialogs.exceptionBoxes, QStringList{"Unable to open com port (Error: 110)"});
  EXPECT_EQ(LookOf(*form), kPortClosed);
  // The close requested at tick 5 took effect once the open had ended.
  EXPECT_FALSE(form->isVisible());
}

TEST_F(MainWindowTest, ANestedHandlerThatFailsEndsWithoutTheOuterOne) {
  bool outerFinished = false;
  bool nestedRan = false;
  // While the outer handler waits, a click arrives whose handler fails at its send.
  QTimer::singleShot(20, form.get(), [&] {
    // Runs while the outer handler waits 200 ms. The port was never opened, so its write fails.
    form->Guarded([&] {
      nestedRan = true;
      form->ComPort().WriteStr("x");
    });
  });
  // Guarded reports whether its function ran to the end. The outer one must do so despite the
  // nested failure shown in between.
  const bool completed = form->Guarded([&] {
    device::WaitWithMessages(200);
    outerFinished = true;
  });
  EXPECT_TRUE(nestedRan);
  EXPECT_TRUE(completed);
  EXPECT_TRUE(outerFinished);
  EXPECT_EQ(dialogs.exceptionBoxes, QStringList{"Port Not Open."});
}

TEST_F(MainWindowTest, ClearChangesOnlyTheImageToAHundredZeroSteps) {
  form->ComPortOpen();
  // A step count of "7" beforehand shows that Clear leaves the labels and buttons untouched.
  form->MoveToPortOpen("7");
  form->Button8->click();
  ui::StringGrid& grid = *form->StringGrid1;
  for (int row = 1; row <= 100; ++row) {
    // Row r shows program counter r-1 in decimal, from 0 to 99.
    EXPECT_EQ(grid.Cell(0, row), QString::number(row - 1));
    EXPECT_EQ(grid.Cell(1, row), "00");
    EXPECT_EQ(grid.Cell(2, row), "00");
  }
  EXPECT_EQ(grid.Cell(0, 0), "PC");
  EXPECT_EQ(LookOf(*form), (Look{"Close", true, false, false, false, "", "7"}));
}

TEST_F(MainWindowTest, ClosingWithThePortClosedWritesTheSettings) {
  form->show();
  EXPECT_TRUE(form->close());
  QFile file(dir.filePath("terminal.ini"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Defaults, since no port settings were changed: COM1, 9600, no flow control, CRLF line ends and
  // a trailing blank line.
  EXPECT_EQ(file.readAll(),
            QByteArray("[ComPort]\r\nComPort=COM1\r\nBaudRate=9600\r\nFlowControl=None\r\n\r\n"));
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
}

TEST_F(MainWindowTest, ReleasingTheWindowWithThePortOpenClosesThePortWithoutAMessage) {
  testsupport::PtyPair pty;
  form->ComPort().SetPort(pty.SlavePath());
  form->Button_Open->click();
  ASSERT_TRUE(form->ComPort().Connected());
  // Destroying the window while its port is open must close the port without showing any box.
  form.reset();
  EXPECT_TRUE(dialogs.errorBoxes.isEmpty());
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
  // The port is free again: another component can take it.
  serial::TComPort next;
  next.SetPort(pty.SlavePath());
  next.Open();
  EXPECT_TRUE(next.Connected());
}

// The port closing by itself is said once, after the window has followed the close; a close
// the user made, and the one at shut-down, say nothing.
class LineLostTest : public MainWindowTest {
 protected:
  // Both tests call this first; the assertion ends the test if the pty did not open.
  void OpenOnPty() {
    form->ComPort().SetPort(pty.SlavePath());
    form->Button_Open->click();
    ASSERT_TRUE(form->ComPort().Connected());
  }
  testsupport::PtyPair pty;
};

TEST_F(LineLostTest, AHangUpShowsWhyInTheExceptionDialogOnceTheWindowIsInPortClosed) {
  OpenOnPty();
  form->MoveToDeviceConnected("PX1.0");
  std::optional<Look> lookWhileShown;
  // Runs while the box is open, capturing the window's state at that moment.
  dialogs.whileExceptionBoxOpen = [&](const QString&) { lookWhileShown = LookOf(*form); };
  // Hanging up the pty's other side drops the line under the open port.
  pty.HangUp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.exceptionBoxes.isEmpty(); }, 3000));
  EXPECT_EQ(dialogs.exceptionBoxes,
            QStringList{QStringLiteral("Port closed: the line hung up (Error: %1)").arg(EIO)});
  ASSERT_TRUE(lookWhileShown.has_value());
  // The window had already moved to PortClosed when the box appeared.
  EXPECT_EQ(*lookWhileShown, kPortClosed);
  // Said once: the closed port reports nothing more.
  QTest::qWait(100);
  EXPECT_EQ(dialogs.exceptionBoxes.size(), 1);
  EXPECT_FALSE(form->ComPort().Connected());
}

TEST_F(LineLostTest, ClosingThePortByItsButtonShowsNoMessage) {
  OpenOnPty();
  // The user closes the port first, so the later hang-up meets no open port.
  form->Button_Open->click();
  pty.HangUp();
  // Gives a late report 100 ms to appear before checking that there is none.
  QTest::qWait(100);
  EXPECT_EQ(LookOf(*form), kPortClosed);
  EXPECT_TRUE(dialogs.exceptionBoxes.isEmpty());
}

}  // namespace
