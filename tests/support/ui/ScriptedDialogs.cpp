/*
 * Stands in for the program's dialogs in tests. Each box call records its text and then runs that
 * box's hook, if one is set. Each file dialog records its filters and each Save dialog its default
 * extension. File dialogs and general dialogs take the front of their own answer queue and fall
 * back to a cancel when that queue is empty.
 */
#include "support/ui/ScriptedDialogs.h"

namespace testsupport {

namespace {
// Removes and returns the queue's front, or returns fallback untouched when the queue is empty.
// Taking fallback by value lets the moved front leave through it.
template <typename T>
T TakeFront(std::deque<T>& queue, T fallback) {
  if (!queue.empty()) {
    fallback = std::move(queue.front());
    queue.pop_front();
  }
  return fallback;
}
}  // namespace

void ScriptedDialogs::ErrorBox(QWidget*, const QString& text) {
  errorBoxes << text;
  if (whileErrorBoxOpen)
    whileErrorBoxOpen(text);
}

void ScriptedDialogs::ExceptionBox(QWidget*, const QString& text) {
  exceptionBoxes << text;
  if (whileExceptionBoxOpen)
    whileExceptionBoxOpen(text);
}

std::optional<QString> ScriptedDialogs::SaveFileName(QWidget*, const QStringList& filters,
                                                     const QString& defaultExtension) {
  fileFilters.push_back(filters);
  defaultExtensions << defaultExtension;
  return TakeFront(saveAnswers, std::optional<QString>());
}

std::optional<QString> ScriptedDialogs::OpenFileName(QWidget*, const QStringList& filters) {
  fileFilters.push_back(filters);
  return TakeFront(openAnswers, std::optional<QString>());
}

bool ScriptedDialogs::Exec(QDialog& dialog) {
  // The empty function is the fallback, so a dialog with no scripted answer returns false and
  // counts as not confirmed.
  auto answer = TakeFront(dialogAnswers, std::function<bool(QDialog&)>());
  return answer ? answer(dialog) : false;
}

}  // namespace testsupport
