#include "ui/ComSetupForm.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "serial/ComPort.h"
#include "serial/PortList.h"
#include "serial/SystemPorts.h"
#include "ui/EnterClicks.h"
#include "ui/UserDialogs.h"

namespace ui {

namespace {

// Sizes the label to its text within width. A font standing in for the design's may be wider:
// then the label tries its font's condensed face, and last shortens the text with an ellipsis.
void FitLabel(QLabel* label, int width) {
  const QString caption = label->text();
  if (label->fontMetrics().horizontalAdvance(caption) > width) {
    QFont condensed = label->font();
    condensed.setStretch(QFont::SemiCondensed);
    label->setFont(condensed);
  }
  const QFontMetrics metrics = label->fontMetrics();
  if (metrics.horizontalAdvance(caption) > width)
    label->setText(metrics.elidedText(caption, Qt::ElideRight, width));
  label->adjustSize();
  if (label->width() > width)
    label->resize(width, label->height());
}

}  // namespace

TComSetupFrm::TComSetupFrm(const serial::SetupLists& lists, QWidget* parent) : QDialog(parent) {
  const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  const double scale = screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0;
  auto px = [scale](int designPixels) { return qRound(designPixels * scale); };

  setWindowTitle(QStringLiteral("Setup"));
  setFont(QFont(QStringLiteral("Sans Serif"), 8));
  setFixedSize(px(231), px(216));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  GroupBox1 = new QGroupBox(QStringLiteral(" Settings "), this);
  GroupBox1->setGeometry(px(8), px(8), px(217), px(169));

  const char* captions[] = {"Port",      "Baud rate", "Data bits",
                            "Stop bits", "Parity",    "Flow control"};
  const QStringList* entries[] = {&lists.ports,    &lists.baudRates, &lists.dataBits,
                                  &lists.stopBits, &lists.parities,  &lists.flowControls};
  const int selected[] = {lists.portIndex, lists.baudIndex,   lists.dataIndex,
                          lists.stopIndex, lists.parityIndex, lists.flowIndex};
  QComboBox* combos[6];
  for (int i = 0; i < 6; ++i) {
    auto* label = new QLabel(QString::fromLatin1(captions[i]), GroupBox1);
    label->move(px(8), px(24 + 24 * i));
    // The label's cell ends a clear gap before its list.
    FitLabel(label, px(80 - 8 - 6));
    auto* combo = new QComboBox(GroupBox1);
    // The port's field also takes a name typed into it (a path, a by-id link, a network
    // port); what is typed is not added to the list.
    combo->setEditable(i == 0);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(*entries[i]);
    combo->setCurrentIndex(selected[i]);
    combo->setGeometry(px(80), px(16 + 24 * i), px(129), px(21));
    combos[i] = combo;
  }
  Combo1 = combos[0];
  Combo2 = combos[1];
  Combo3 = combos[2];
  Combo4 = combos[3];
  Combo5 = combos[4];
  Combo6 = combos[5];

  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setGeometry(px(70), px(184), px(75), px(25));
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setGeometry(px(150), px(184), px(75), px(25));
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  // Enter on a focused button clicks it, as in the main window; from a list it is OK's.
  ClickOnEnter(Button1);
  ClickOnEnter(Button2);

  for (int i = 1; i < 6; ++i)
    setTabOrder(combos[i - 1], combos[i]);
  setTabOrder(Combo6, Button1);
  setTabOrder(Button1, Button2);
  Combo1->setFocus();

  if (screen)
    move(screen->availableGeometry().center() - rect().center());
}

serial::SetupChoice TComSetupFrm::Choice() const {
  serial::SetupChoice choice;
  // The field's text: the entry picked, or a name typed over it.
  choice.port = Combo1->currentText().trimmed();
  choice.baudRate = static_cast<serial::TBaudRate>(Combo2->currentIndex());
  choice.dataBits = static_cast<serial::TDataBits>(Combo3->currentIndex());
  choice.stopBits = static_cast<serial::TStopBits>(Combo4->currentIndex());
  choice.parity = static_cast<serial::TParityBits>(Combo5->currentIndex());
  choice.flowControl = static_cast<serial::TFlowControl>(Combo6->currentIndex());
  return choice;
}

void TComSetupFrm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ShowSetupDialog(serial::TComPort& port, UserDialogs& dialogs, QWidget* parent) {
  const QStringList ports = serial::SystemSerialPorts();
  TComSetupFrm dialog(
      serial::BuildSetupLists(port, ports, serial::StablePortNames(QString(), ports)), parent);
  if (dialogs.Exec(dialog))
    serial::ApplySetupChoice(port, dialog.Choice());
}

}  // namespace ui
