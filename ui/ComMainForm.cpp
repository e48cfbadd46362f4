#include "ui/ComMainForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "program/ProgramFile.h"
#include "program/ProgramFormats.h"
#include "program/ProgramImage.h"
#include "serial/ComPort.h"
#include "settings/MemIniFile.h"
#include "settings/PortSettingsFile.h"
#include "settings/SettingsLocation.h"
#include "ui/ComSetupForm.h"
#include "ui/EnterClicks.h"
#include "ui/StringGrid.h"
#include "ui/UserDialogs.h"

namespace ui {

namespace {

// The window's own format first: the dialogs start with it. The chosen name's extension picks
// the format, as pexilo's does, whichever filter was shown. In the user's language, so made
// when asked for.
QStringList ProgramFileFilters() {
  return {QCoreApplication::translate("Messages", "Programmdateien | *.pxo"),
          QCoreApplication::translate("Messages", "Programmtext | *.pxt"),
          QCoreApplication::translate("Messages", "Intel-HEX | *.hex")};
}
const QString kProgramFileExtension = QStringLiteral("pxo");
// Follows the reason in the box when the close could not write the settings.
QString SettingsLostText() {
  return QCoreApplication::translate("Messages", " Die Einstellungen werden nicht gespeichert.");
}

// Geometry of the design, in pixels at 96 dpi.
struct Geometry {
  int left, top, width, height;
};

constexpr Geometry kWindow{0, 0, 412, 428};
constexpr Geometry kProgramGroup{168, 24, 217, 385};
constexpr Geometry kStepTable{3, 125, 217, 257};
// The file a drop offers to load: one local file, not a folder, that may be copied. The file is
// only read, so a drop proposed as a move must not let its source delete it.
std::optional<QString> DroppedFile(const QDropEvent& event) {
  const QMimeData* data = event.mimeData();
  if (data == nullptr || !data->hasUrls() || !(event.possibleActions() & Qt::CopyAction))
    return std::nullopt;
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile())
    return std::nullopt;
  const QString path = urls.front().toLocalFile();
  if (QFileInfo(path).isDir())
    return std::nullopt;
  return path;
}

}  // namespace

TForm1::TForm1(UserDialogs& dialogs, QString settingsPath, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), settingsPath_(std::move(settingsPath)) {
  CreateDesign();
  ConnectEvents();
  Guarded([this] { FormCreate(); });
}

TForm1::~TForm1() {
  // The component closes an open port as it goes; nothing of the window is told any more, so
  // the shut-down shows no message and touches no control.
  comPort_->OnAfterOpen = nullptr;
  comPort_->OnAfterClose = nullptr;
  comPort_->OnRxChar = nullptr;
  comPort_->OnLineLost = nullptr;
  comPort_.reset();
}

int TForm1::Scaled(int designPixels) const {
  return qRound(designPixels * scale_);
}

void TForm1::CreateDesign() {
  const QScreen* screen = this->screen();
  scale_ = screen ? screen->logicalDotsPerInchX() / 96.0 : 1.0;

  setWindowTitle(QStringLiteral("Pexilo Commander V 0.1"));
  setFont(QFont(QStringLiteral("Sans Serif"), 8));
  setAutoFillBackground(true);
  QPalette face = palette();
  face.setBrush(QPalette::Window, face.brush(QPalette::Button));
  setPalette(face);
  designSize_ = QSize(Scaled(kWindow.width), Scaled(kWindow.height));
  resize(designSize_);
  setMinimumSize(designSize_);
  setAcceptDrops(true);

  auto place = [this](QWidget* widget, Geometry g) {
    widget->setGeometry(Scaled(g.left), Scaled(g.top), Scaled(g.width), Scaled(g.height));
  };
  auto button = [&](QWidget* group, const char* caption, Geometry g, bool enabled) {
    auto* b = new QPushButton(QString::fromLatin1(caption), group);
    b->setAutoDefault(false);
    ClickOnEnter(b);
    b->setEnabled(enabled);
    place(b, g);
    return b;
  };
  auto label = [&](QWidget* group, const char* caption, Geometry g) {
    auto* l = new QLabel(QString::fromLatin1(caption), group);
    // The device's version text is shown as it is, never interpreted as markup.
    l->setTextFormat(Qt::PlainText);
    l->move(Scaled(g.left), Scaled(g.top));
    l->adjustSize();
    return l;
  };
  auto group = [&](const char* caption, Geometry g) {
    auto* box = new QGroupBox(QString::fromLatin1(caption), this);
    place(box, g);
    return box;
  };

  GroupBox1 = group("UART", {24, 24, 121, 113});
  Button_Open = button(GroupBox1, "Open", {22, 64, 75, 25}, true);
  Button_Settings = button(GroupBox1, "Settings", {22, 24, 75, 25}, true);

  GroupBox2 = group("Pexilo", {24, 168, 121, 241});
  Label1 = label(GroupBox2, "", {55, 216, 3, 13});
  Label2 = label(GroupBox2, "Vers.:", {22, 216, 27, 13});
  Label3 = label(GroupBox2, "PC:", {22, 152, 17, 13});
  Label4 = label(GroupBox2, "", {45, 152, 3, 13});
  Button1 = button(GroupBox2, "Connect", {22, 24, 75, 25}, false);
  Button2 = button(GroupBox2, "Disconnect", {22, 185, 75, 25}, false);
  Button3 = button(GroupBox2, "Read", {22, 64, 75, 25}, false);
  Button4 = button(GroupBox2, "Write", {22, 104, 75, 25}, false);

  GroupBox3 = group("Program", kProgramGroup);
  Button5 = button(GroupBox3, "Save", {22, 24, 75, 25}, true);
  Button6 = button(GroupBox3, "Load", {120, 24, 75, 25}, true);
  StringGrid1 = new StringGrid(GroupBox3);
  place(StringGrid1, kStepTable);
  StringGrid1->SetCellSize(Scaled(64), Scaled(24));
  Button8 = button(GroupBox3, "Clear", {22, 66, 75, 25}, true);

  comPort_ = std::make_unique<serial::TComPort>();
  // The design has null stripping on; the creation handler switches it off.
  comPort_->SetDiscardNull(true);

  // Tab order: the groups in turn, inside each as the design lists it.
  QWidget* order[] = {Button_Open, Button_Settings, Button1, Button2,     Button3,
                      Button4,     Button5,         Button6, StringGrid1, Button8};
  for (size_t i = 1; i < std::size(order); ++i)
    setTabOrder(order[i - 1], order[i]);
  for (QGroupBox* box : {GroupBox1.data(), GroupBox2.data(), GroupBox3.data()})
    box->setFocusPolicy(Qt::NoFocus);
  Button_Open->setFocus();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!GroupBox3 || !StringGrid1)
    return;
  const int extraWidth = std::max(0, width() - designSize_.width());
  const int extraHeight = std::max(0, height() - designSize_.height());
  GroupBox3->resize(Scaled(kProgramGroup.width) + extraWidth,
                    Scaled(kProgramGroup.height) + extraHeight);
  StringGrid1->resize(Scaled(kStepTable.width) + extraWidth,
                      Scaled(kStepTable.height) + extraHeight);
}

void TForm1::ConnectEvents() {
  auto on = [this](QPushButton* b, void (TForm1::*handler)()) {
    connect(b, &QPushButton::clicked, this,
            [this, handler] { Guarded([&] { (this->*handler)(); }); });
  };
  on(Button_Open, &TForm1::Button_OpenClick);
  on(Button_Settings, &TForm1::Button_SettingsClick);
  on(Button1, &TForm1::Button1Click);
  on(Button2, &TForm1::Button2Click);
  on(Button3, &TForm1::Button3Click);
  on(Button4, &TForm1::Button4Click);
  on(Button5, &TForm1::Button5Click);
  on(Button6, &TForm1::Button6Click);
  on(Button8, &TForm1::Button8Click);
  comPort_->OnAfterOpen = [this] { ComPortOpen(); };
  comPort_->OnAfterClose = [this] { ComPortClose(); };
  comPort_->OnRxChar = [this](int count) { Guarded([&] { ComPortRxChar(count); }); };
  // The port has closed by itself and the window has followed; the user learns why, as of
  // any other error of the component.
  comPort_->OnLineLost = [this](const serial::EComPort& why) {
    ShowException(QString::fromUtf8(why.what()));
  };
}

void TForm1::FormCreate() {
  if (!FInitFlag) {
    FInitFlag = true;
    FIni = std::make_unique<settings::TMemIniFile>(settingsPath_);
    settings::ReadPortSettings(*FIni, *comPort_);
  }
  comPort_->SetDiscardNull(false);
  StringGrid1->SetSize(3, program::kMaxSteps + 1);
  StringGrid1->SetCell(0, 0, QStringLiteral("PC"));
  StringGrid1->SetCell(1, 0, QStringLiteral("Code"));
  StringGrid1->SetCell(2, 0, QStringLiteral("Adr"));
}

void TForm1::FormClose() {
  if (!FIni)
    return;
  // Written once or lost: a window that could not be closed until its settings were written
  // would be ended by a kill, which loses them all the same.
  const std::unique_ptr<settings::TMemIniFile> ini = std::move(FIni);
  try {
    settings::WritePortSettings(*ini, *comPort_);
    settings::CreateSettingsFolder(ini->FileName());
    ini->UpdateFile();
  } catch (const std::exception& error) {
    throw std::runtime_error(
        (ExceptionDialogText(QString::fromUtf8(error.what())) + SettingsLostText()).toStdString());
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  const bool insideHandler = handlerDepth_ > 0;
  // A failure is shown by the handler's box; the window closes all the same.
  Guarded([this] { FormClose(); });
  if (insideHandler) {
    // A command is still waiting: it finishes first, then the window closes.
    closePending_ = true;
    event->ignore();
    return;
  }
  event->accept();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFile(*event)) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void TForm1::dropEvent(QDropEvent* event) {
  const std::optional<QString> file = DroppedFile(*event);
  if (!file) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // Loaded once the drop has ended: a box opened inside it would hold the dragging program
  // until the user closed the box.
  QMetaObject::invokeMethod(
      this, [this, name = *file] { Guarded([&] { LoadProgram(name); }); }, Qt::QueuedConnection);
}

void TForm1::Button_OpenClick() {
  if (comPort_->Connected())
    comPort_->Close();
  else
    comPort_->Open();
}

void TForm1::Button_SettingsClick() {
  ShowSetupDialog(*comPort_, dialogs_, this);
}

void TForm1::Button1Click() {
  device::Result reply = device::Connect(*comPort_, receiver_, commandWait_);
  if (reply.verdict == device::Verdict::NoReply) {
    ShowErrorBox(device::FailureText(reply.verdict));
    // A reply that arrived while the box was open still completes the connection.
    reply = device::JudgeConnectReply(receiver_);
  }
  if (reply.verdict == device::Verdict::Connected)
    MoveToDeviceConnected(reply.text);
}

void TForm1::Button2Click() {
  device::Disconnect(*comPort_, receiver_);
  MoveToPortOpen(QString());
}

void TForm1::Button3Click() {
  // The image held so far stays until a usable reply replaces it: emptying it first would
  // leave the table showing steps that Save and Write no longer have.
  device::Result reply = device::Read(*comPort_, receiver_, commandWait_);
  if (reply.verdict == device::Verdict::NoData) {
    ShowErrorBox(device::FailureText(reply.verdict));
    // What arrived while the box was open is the reply after all.
    reply = device::JudgeReadReply(receiver_);
  }
  if (reply.verdict == device::Verdict::ImageTooLong) {
    ShowErrorBox(device::FailureText(reply.verdict));
    return;
  }
  MoveToPortOpen(StepCountText());
  if (reply.verdict == device::Verdict::ImageRead)
    program::SetProgramImage(program_, *StringGrid1, reply.text);
}

void TForm1::Button4Click() {
  device::Write(*comPort_, receiver_, program_, commandWait_);
  MoveToPortOpen(StepCountText());
}

void TForm1::Button5Click() {
  const auto fileName = dialogs_.SaveFileName(this, ProgramFileFilters(), kProgramFileExtension);
  if (!fileName)
    return;
  program::SaveProgramAs(*fileName, program_.ProgramData.toLatin1(),
                         program::FileFormat(*fileName));
}

void TForm1::Button6Click() {
  const auto fileName = dialogs_.OpenFileName(this, ProgramFileFilters());
  if (!fileName)
    return;
  LoadProgram(*fileName);
}

void TForm1::LoadProgram(const QString& fileName) {
  // The image held so far stays until a file replaces it, so that the table never shows
  // steps that Save and Write would no longer have.
  const program::ProgramFormat format = program::FileFormat(fileName);
  if (format == program::ProgramFormat::Pxo) {
    const program::LoadedProgram loaded = program::LoadProgramFile(fileName);
    receiver_.RxCount = static_cast<quint16>(loaded.length);
    // The file's length never falls below the bytes read, so it alone decides.
    if (program::IsImageTooLong(loaded.length)) {
      ShowErrorBox(program::ImageTooLongText());
      return;
    }
    program::SetProgramImage(program_, *StringGrid1, loaded.data);
    return;
  }

  QByteArray image;
  try {
    image = program::LoadProgramAs(fileName, format);
  } catch (const program::EFormatError& error) {
    // A text file is refused whole, before anything of it is taken; an image that is too long
    // gets the box it gets from a .pxo file and from Read.
    ShowErrorBox(error.ErrorKind() == program::EFormatError::Kind::ImageTooLong
                     ? program::ImageTooLongText()
                     : QString::fromUtf8(error.what()));
    return;
  }
  receiver_.RxCount = static_cast<quint16>(image.size());
  program::SetProgramImage(program_, *StringGrid1, QString::fromLatin1(image));
}

void TForm1::Button8Click() {
  program::ClearProgram(program_, *StringGrid1);
}

void TForm1::ComPortOpen() {
  Button_Open->setText(QStringLiteral("Close"));
  receiver_.Reset();
  Button1->setEnabled(true);
}

void TForm1::ComPortClose() {
  Button_Open->setText(QStringLiteral("Open"));
  SetDeviceButtons(false, false);
  SetLabelText(Label4, QString());
  SetLabelText(Label1, QString());
}

void TForm1::ComPortRxChar(int count) {
  receiver_.Take(*comPort_, count);
}

void TForm1::ShowErrorBox(const QString& text) {
  dialogs_.ErrorBox(this, text);
}

void TForm1::ShowException(const QString& message) {
  dialogs_.ExceptionBox(isVisible() ? this : nullptr, ExceptionDialogText(message));
}

void TForm1::MoveToDeviceConnected(const QString& versionText) {
  SetDeviceButtons(false, true);
  SetLabelText(Label4, QString());
  SetLabelText(Label1, versionText);
}

void TForm1::MoveToPortOpen(const QString& stepCountText) {
  SetDeviceButtons(true, false);
  SetLabelText(Label1, QString());
  SetLabelText(Label4, stepCountText);
}

void TForm1::SetDeviceButtons(bool connectEnabled, bool deviceEnabled) {
  Button1->setEnabled(connectEnabled);
  for (QPushButton* b : {Button2.data(), Button3.data(), Button4.data()})
    b->setEnabled(deviceEnabled);
}

QString TForm1::StepCountText() const {
  return QString::number(receiver_.RxCount / 2);
}

void TForm1::SetLabelText(QLabel* label, const QString& text) {
  label->setText(text);
  // Labels size to their text; the group cuts off what reaches past its edge.
  label->adjustSize();
}

}  // namespace ui
