#pragma once

#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

#include "ui/UserDialogs.h"

namespace testsupport {

// Answers the program's boxes and dialogs as a test scripts them, and records what was shown.
// Unscripted file dialogs are cancelled; unscripted dialogs are cancelled.
class ScriptedDialogs : public ui::UserDialogs {
 public:
  void ErrorBox(QWidget* parent, const QString& text) override;
  void ExceptionBox(QWidget* parent, const QString& text) override;
  std::optional<QString> SaveFileName(QWidget* parent, const QStringList& filters,
                                      const QString& defaultExtension) override;
  std::optional<QString> OpenFileName(QWidget* parent, const QStringList& filters) override;
  bool Exec(QDialog& dialog) override;

  QStringList errorBoxes;
  QStringList exceptionBoxes;
  // The filters of each file dialog shown, in the order given.
  QList<QStringList> fileFilters;
  QStringList defaultExtensions;
  // Runs while a box is "open", e.g. to let time pass with events delivered.
  std::function<void(const QString&)> whileErrorBoxOpen;
  std::function<void(const QString&)> whileExceptionBoxOpen;
  // Answers of the next file dialogs; nullopt is a cancel.
  std::deque<std::optional<QString>> saveAnswers;
  std::deque<std::optional<QString>> openAnswers;
  // Plays the user in the next dialogs; returns whether the dialog is confirmed.
  std::deque<std::function<bool(QDialog&)>> dialogAnswers;
};

}  // namespace testsupport
