#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QDialog;
class QWidget;

namespace ui {

// Every modal box and file dialog of the program goes through this, so tests can answer them.
class UserDialogs {
 public:
  virtual ~UserDialogs() = default;

  // The error box: the text, caption "Error", one OK button, no icon.
  virtual void ErrorBox(QWidget* parent, const QString& text) = 0;
  // The exception dialog: the text as given, the application title, an error icon, OK.
  virtual void ExceptionBox(QWidget* parent, const QString& text) = 0;
  // A file-save dialog; nullopt when cancelled. Each filter is "description | pattern"; the
  // first is the one the dialog starts with. A name typed without an extension gets
  // defaultExtension, or the extension of the filter the user has chosen instead.
  virtual std::optional<QString> SaveFileName(QWidget* parent, const QStringList& filters,
                                              const QString& defaultExtension) = 0;
  // A file-open dialog that accepts a typed name of a file that does not exist; filters as for
  // SaveFileName.
  virtual std::optional<QString> OpenFileName(QWidget* parent, const QStringList& filters) = 0;
  // Runs a dialog modally; true when the user confirmed it.
  virtual bool Exec(QDialog& dialog) = 0;
};

// The real boxes and dialogs, on Qt's own widgets (never the platform's native dialogs).
class QtUserDialogs : public UserDialogs {
 public:
  void ErrorBox(QWidget* parent, const QString& text) override;
  void ExceptionBox(QWidget* parent, const QString& text) override;
  std::optional<QString> SaveFileName(QWidget* parent, const QStringList& filters,
                                      const QString& defaultExtension) override;
  std::optional<QString> OpenFileName(QWidget* parent, const QStringList& filters) override;
  bool Exec(QDialog& dialog) override;
};

// The caption of the exception dialog and the program's name towards the desktop.
inline constexpr char kApplicationTitle[] = "TComPort ver. 2.10 example";

// The exception dialog's text: a full stop is appended unless the text is empty or its last
// character's code is 46 (the full stop) or less.
QString ExceptionDialogText(const QString& message);

// "description | pattern" as Qt's file-dialog filter "description (pattern)".
QString QtFileFilter(const QString& filter);

// The extension a filter's pattern names when it is a single "*.ext"; empty otherwise.
QString FilterExtension(const QString& filter);

}  // namespace ui
