/*
 * Implements the Qt-backed boxes and file dialogs. Message boxes go through ShowBox. Save and open
 * dialogs go through RunFileDialog, which forces Qt's own dialog, converts each "description |
 * pattern" filter with QtFileFilter and returns the first selected file. The save dialog also
 * reacts to filter changes, letting FilterExtension reset the default suffix.
 */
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

std::optional<QString> RunFileDialog(QFileDialog& dialog, const QStringList& filters) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QStringList shown;
  for (const QString& filter : filters)
    shown << QtFileFilter(filter);
  // Qt selects the first filter of the list.
  dialog.setNameFilters(shown);
  // A cancel, or an accepted dialog with no selection, both give nullopt.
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

std::optional<QString> QtUserDialogs::SaveFileName(QWidget* parent, const QStringList& filters,
                                                   const QString& defaultExtension) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // An existing file can be chosen without a confirmation prompt.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setDefaultSuffix(defaultExtension);
  // A user who picks a file type and types a bare name means that type.
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&dialog, &filters, &defaultExtension](const QString& chosen) {
                     // A chosen filter like "All | *.*" names no single extension, so the suffix
                     // falls back to defaultExtension.
                     for (const QString& filter : filters) {
                       if (QtFileFilter(filter) != chosen)
                         continue;
                       const QString extension = FilterExtension(filter);
                       dialog.setDefaultSuffix(extension.isEmpty() ? defaultExtension : extension);
                     }
                   });
  return RunFileDialog(dialog, filters);
}

std::optional<QString> QtUserDialogs::OpenFileName(QWidget* parent, const QStringList& filters) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  return RunFileDialog(dialog, filters);
}

bool QtUserDialogs::Exec(QDialog& dialog) {
  return dialog.exec() == QDialog::Accepted;
}

QString ExceptionDialogText(const QString& message) {
  // "Port closed" becomes "Port closed."; text ending in '.', '!' or a space is kept as it is.
  if (message.isEmpty() || message.back().unicode() <= u'.')
    return message;
  return message + QLatin1Char('.');
}

QString QtFileFilter(const QString& filter) {
  // "Text files | *.txt" becomes "Text files (*.txt)"; a filter without a bar is only trimmed.
  const qsizetype bar = filter.indexOf(QLatin1Char('|'));
  if (bar < 0)
    return filter.trimmed();
  return QStringLiteral("%1 (%2)").arg(filter.left(bar).trimmed(), filter.mid(bar + 1).trimmed());
}

QString FilterExtension(const QString& filter) {
  // With no bar indexOf gives -1, so the whole filter is taken as the pattern.
  const QString pattern = filter.mid(filter.indexOf(QLatin1Char('|')) + 1).trimmed();
  if (!pattern.startsWith(QLatin1String("*.")))
    return QString();
  const QString extension = pattern.mid(2);
  // "*.tar.gz" gives empty, since its extension contains a '.'.
  for (const QChar c : extension) {
    if (!c.isLetterOrNumber())
      return QString();
  }
  return extension;
}

}  // namespace ui
