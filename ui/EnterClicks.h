#pragma once

class QAbstractButton;

namespace ui {

// Enter, on the main keyboard or the keypad, clicks the button while it has the focus, as Space
// does: what users of this kind of window expect. A disabled button is not clicked, and a held
// key clicks once. The filter goes with the button.
void ClickOnEnter(QAbstractButton* button);

}  // namespace ui
