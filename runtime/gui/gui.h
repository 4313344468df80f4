// The runtime's GUI layer on Qt Widgets: the application window with its drawing area, the parts
// placed on it, the event queue that turns Qt's signals and key presses into runtime events, and
// the modal dialogs.
//
//   event.h     event codes, Event, postEvent / nextEvent / dispatchEvent
//   keyboard.h  key codes of keyboard events
//   part.h      Part (the base of every GUI object), coordinates, findPart
//   window.h    AppWindow, DrawingArea, appWindow(), desktopSize()
//   parts.h     Label, TextBox, PasswordBox, CheckBox, PushButton, GroupBox, ListBox, ComboBox,
//               TreeView, TreeItem, PopupMenu; icons by id
//   dialogs.h   file dialogs, Yes/No and message boxes, the dialog hook
//
// A program's loop:
//     for (;;) {
//         rt::gui::Event e = rt::gui::nextEvent();
//         if (e) rt::gui::dispatchEvent(e);   // runs the source part's handler for e.code
//     }
// rt::QuitApp thrown by a handler leaves the loop; nothing in this layer catches it.
#pragma once

#include "gui/dialogs.h"
#include "gui/event.h"
#include "gui/keyboard.h"
#include "gui/part.h"
#include "gui/parts.h"
#include "gui/window.h"
