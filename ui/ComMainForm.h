#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "device/DeviceCommands.h"
#include "device/ReceivePath.h"
#include "program/ProgramImage.h"

class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QPushButton;

namespace serial {
class TComPort;
}  // namespace serial
namespace settings {
class TMemIniFile;
}  // namespace settings

namespace ui {

class StringGrid;
class UserDialogs;

// The main window. Its controls carry the design's names; the window keeps no state of its
// own beyond them: the control state is what the controls show.
class TForm1 : public QWidget {
  Q_OBJECT
 public:
  // settingsPath: the settings file read at creation and written at the close.
  TForm1(UserDialogs& dialogs, QString settingsPath, QWidget* parent = nullptr);
  // Releases the serial component with its events cleared: closing an open port at shut-down
  // changes no control. The controls go with the widget.
  ~TForm1() override;

  // Controls, in the design's order of creation.
  QPointer<QGroupBox> GroupBox1;
  QPointer<QPushButton> Button_Open;
  QPointer<QPushButton> Button_Settings;
  QPointer<QGroupBox> GroupBox2;
  QPointer<QLabel> Label1;
  QPointer<QLabel> Label2;
  QPointer<QLabel> Label3;
  QPointer<QLabel> Label4;
  QPointer<QPushButton> Button1;
  QPointer<QPushButton> Button2;
  QPointer<QPushButton> Button3;
  QPointer<QPushButton> Button4;
  QPointer<QGroupBox> GroupBox3;
  QPointer<QPushButton> Button5;
  QPointer<QPushButton> Button6;
  QPointer<StringGrid> StringGrid1;
  QPointer<QPushButton> Button8;

  serial::TComPort& ComPort() { return *comPort_; }
  // What the port has received, and the program held.
  device::Receiver& Receiver() { return receiver_; }
  program::ProgramImage& Program() { return program_; }
  // The timed wait of the device commands; WaitWithMessages unless a test plays the device.
  void SetCommandWait(device::Wait wait) { commandWait_ = std::move(wait); }

  // Handlers, each run as one guarded invocation when its control is clicked.
  void FormCreate();
  void FormClose();
  void Button_OpenClick();
  void Button_SettingsClick();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button8Click();
  void ComPortOpen();
  void ComPortClose();
  void ComPortRxChar(int count);

  // Runs a handler; an exception it raises ends it and is shown in the exception dialog.
  // Returns false when it ended that way.
  template <typename Handler>
  bool Guarded(Handler&& handler);

  // The error box: modal, returns when the user has closed it (events go on meanwhile).
  void ShowErrorBox(const QString& text);
  // To DeviceConnected: the step count emptied, the version text shown.
  void MoveToDeviceConnected(const QString& versionText);
  // To PortOpen: the version text emptied, the step count shown (empty for none).
  void MoveToPortOpen(const QString& stepCountText);

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Beyond the designed size, the program group and its step table take the extra room.
  void resizeEvent(QResizeEvent* event) override;
  // One program file dropped onto the window loads as Load does; other drops are refused.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateDesign();
  // Load's work once a file is named: the format follows its extension.
  void LoadProgram(const QString& fileName);
  void ConnectEvents();
  void ShowException(const QString& message);
  int Scaled(int designPixels) const;
  // Connect alone, and Disconnect, Read and Write together, as the control states have them.
  void SetDeviceButtons(bool connectEnabled, bool deviceEnabled);
  void SetLabelText(QLabel* label, const QString& text);
  // Half the characters received since the last reset, as Read and Write show it.
  QString StepCountText() const;

  UserDialogs& dialogs_;
  QString settingsPath_;
  double scale_ = 1.0;
  QSize designSize_;
  std::unique_ptr<serial::TComPort> comPort_;
  device::Receiver receiver_;
  program::ProgramImage program_;
  device::Wait commandWait_ = device::WaitWithMessages;
  std::unique_ptr<settings::TMemIniFile> FIni;
  bool FInitFlag = false;
  // Handlers under way; a close request during one is carried out when the last has ended.
  int handlerDepth_ = 0;
  bool closePending_ = false;
};

template <typename Handler>
bool TForm1::Guarded(Handler&& handler) {
  bool completed = false;
  ++handlerDepth_;
  try {
    handler();
    completed = true;
  } catch (const std::exception& error) {
    ShowException(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowException(QStringLiteral("Unknown error"));
  }
  --handlerDepth_;
  if (handlerDepth_ == 0 && closePending_) {
    closePending_ = false;
    close();
  }
  return completed;
}

}  // namespace ui
