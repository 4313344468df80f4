// Key codes of keyboard events (kKeyboard, 1048580).
//
// Every key press inside the application window becomes a keyboard event; the key press itself
// goes on to the focused widget as usual (nothing is consumed). mp1 is the key code:
//   Ctrl+letter (without Alt)       the letter's control code: Ctrl+A 1 ... Ctrl+T 20, Ctrl+U 21,
//                                   ... Ctrl+Z 26, with or without Shift
//   Backspace, Tab, Return/Enter,   8, 9, 13, 27
//   Escape
//   a key that types a printable    the character's code point ('a' 97, Shift+a 65, '1' 49)
//   character
//   any other key                   Qt's key code (Qt::Key_F1, Qt::Key_Up, Qt::Key_Delete ...),
//                                   all of them 0x01000000 or above, so they never meet the above
// A modifier key pressed alone (Shift, Ctrl, Alt, Meta, the lock keys) makes no event.
#pragma once

#include <Qt>
#include <QString>

#include "value/value.h"

namespace rt::gui {

inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyReturn = 13;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyDelete = Qt::Key_Delete;

// The control code of Ctrl+letter: ctrlKey('T') == 20.
constexpr int ctrlKey(char letter) { return (letter >= 'a' && letter <= 'z') ? letter - 'a' + 1 : letter - 'A' + 1; }

// The key code of a key press by the rules above; 0 for a modifier key alone.
ORB_EXPORT int keyCodeFor(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);

}  // namespace rt::gui
