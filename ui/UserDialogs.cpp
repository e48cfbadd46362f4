#include "ui/UserDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace ui {

namespace {

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  // The device's and the system's texts are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

std::optional<QString> RunFileDialog(QFileDialog& dialog) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

}  // namespace

void QtUserDialogs::ErrorBox(QWidget* parent, const QString& text) {
  ShowBox(parent, QMessageBox::NoIcon, QStringLiteral("Error"), text);
}

void QtUserDialogs::ExceptionBox(QWidget* parent, const QString& text) {
  ShowBox(parent, QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), text);
}

std::optional<QString> QtUserDialogs::SaveFileName(QWidget* parent, const QString& filter,
                                                   const QString& defaultExtension) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setNameFilter(QtFileFilter(filter));
  dialog.setDefaultSuffix(defaultExtension);
  return RunFileDialog(dialog);
}

std::optional<QString> QtUserDialogs::OpenFileName(QWidget* parent, const QString& filter) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QtFileFilter(filter));
  return RunFileDialog(dialog);
}

bool QtUserDialogs::Exec(QDialog& dialog) {
  return dialog.exec() == QDialog::Accepted;
}

QString ExceptionDialogText(const QString& message) {
  if (message.isEmpty() || message.back().unicode() <= u'.')
    return message;
  return message + QLatin1Char('.');
}

QString QtFileFilter(const QString& filter) {
  const qsizetype bar = filter.indexOf(QLatin1Char('|'));
  if (bar < 0)
    return filter.trimmed();
  return QStringLiteral("%1 (%2)").arg(filter.left(bar).trimmed(), filter.mid(bar + 1).trimmed());
}

}  // namespace ui
