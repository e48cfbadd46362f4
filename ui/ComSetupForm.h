#pragma once

#include <QDialog>
#include <QPointer>

#include "serial/SetupDialogLists.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace serial {
class TComPort;
}

namespace ui {

class UserDialogs;

// The port setup dialog: six lists to pick the port and its line settings from; the port's
// also takes a typed name.
class TComSetupFrm : public QDialog {
  Q_OBJECT
 public:
  TComSetupFrm(const serial::SetupLists& lists, QWidget* parent = nullptr);

  QPointer<QGroupBox> GroupBox1;
  QPointer<QComboBox> Combo1;  // port
  QPointer<QComboBox> Combo2;  // baud rate
  QPointer<QComboBox> Combo3;  // data bits
  QPointer<QComboBox> Combo4;  // stop bits
  QPointer<QComboBox> Combo5;  // parity
  QPointer<QComboBox> Combo6;  // flow control
  QPointer<QPushButton> Button1;
  QPointer<QPushButton> Button2;

  // The pending values: the picked entries; the port as its field shows it, picked or typed,
  // empty while there is neither.
  serial::SetupChoice Choice() const;

 protected:
  // No key stands for Cancel.
  void keyPressEvent(QKeyEvent* event) override;
};

// Runs the dialog on the port: lists read anew, current settings preselected, OK applies the
// six values in one update. Errors of the port propagate after the update has ended.
void ShowSetupDialog(serial::TComPort& port, UserDialogs& dialogs, QWidget* parent);

}  // namespace ui
