#include "ui/EnterClicks.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace ui {

namespace {

class EnterClickFilter : public QObject {
 public:
  explicit EnterClickFilter(QAbstractButton* button) : QObject(button), button_(button) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != button_ || event->type() != QEvent::KeyPress)
      return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
      return false;
    // Key events can be sent to a disabled button directly; they click nothing.
    if (!button_->isEnabled())
      return false;
    // Repeats of a held key are swallowed, so that a long handler is not started again and
    // again.
    if (!key->isAutoRepeat())
      button_->click();
    return true;
  }

 private:
  QAbstractButton* button_;
};

}  // namespace

void ClickOnEnter(QAbstractButton* button) {
  button->installEventFilter(new EnterClickFilter(button));
}

}  // namespace ui
