// The runtime's event queue: one per process. Qt's signal handlers and event filters only put
// events into it; the program takes them out with nextEvent() and hands each to its source part's
// handleEvent(), so every handler of the programs runs from the program's own loop and never inside
// Qt's dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "value/value.h"

namespace rt::gui {

class Part;

// ---- event codes -------------------------------------------------------------------------------
//
// code             source                    mp1                                   mp2
// kKeyboard        the part with the focus,  key code (see keyboard.h)             nil
//                  else the window
// kActivate        push button               nil                                   nil
// kSelection       check box (user toggled)  the new state (logical)               nil
//                  list box (line chosen by  the line's position (1-based)         nil
//                  double-click or Enter)
//                  drop-down list (entry     the entry's position (1-based)        nil
//                  chosen by the user)
// kItemMarked      tree view                 the new current item (TreeItem)       nil
//                  list box                  the selected position (0: none)       nil
// kItemSelected    tree view (double-click   the item (TreeItem)                   nil
//                  or Enter)
// kCloseRequest    the window                nil                                   nil
// kRightClick      any part with a           {x, y}: the click in the part's own   nil
//                  right-click handler       coordinates, origin bottom-left; for
//                  (right mouse button, or   Shift+F10 and the Menu key the point
//                  Shift+F10 / the Menu key  of the current line (list, tree), else
//                  while it has the focus)   the part's bottom-left corner
// kMenuChosen      the popup menu            the entry's number (1-based)          nil
// kEdited          search field (the user    the text as it is now                 nil
//                  changed its text)
// kFocusChanged    any part with a handler   true: it got the focus; false: it     nil
//                  for it                    lost it
inline constexpr int kNoEvent = 0;
inline constexpr int kKeyboard = 1048580;  // 0x100004
inline constexpr int kActivate = 0x200001;
inline constexpr int kSelection = 0x200002;
inline constexpr int kItemMarked = 0x200003;
inline constexpr int kItemSelected = 0x200004;
inline constexpr int kCloseRequest = 0x200005;
inline constexpr int kRightClick = 0x200006;
inline constexpr int kMenuChosen = 0x200007;
inline constexpr int kEdited = 0x200008;
inline constexpr int kFocusChanged = 0x200009;
// Codes from here upwards are free for the programs and the shared library.
inline constexpr int kUserEvent = 0x300000;

struct ORB_EXPORT Event {
    int code = kNoEvent;
    rt::Value mp1;
    rt::Value mp2;
    std::shared_ptr<Part> source;

    explicit operator bool() const { return code != kNoEvent; }
};

// A handler of one event kind of one part. It receives the event with the part as its source.
using Handler = std::function<void(const Event&)>;

// Puts an event at the end of the queue. Safe from any thread; a wait in nextEvent() on the GUI
// thread wakes up for it.
ORB_EXPORT void postEvent(Event event);
ORB_EXPORT void postEvent(int code, rt::Value mp1 = {}, rt::Value mp2 = {}, std::shared_ptr<Part> source = {});

// Takes the next event. While the queue is empty it runs Qt's event processing, so widgets stay
// alive and user input becomes events. timeoutMs -1 waits until an event is queued, 0 only
// processes what Qt has pending, n > 0 waits at most about n milliseconds. Gives an event with
// code kNoEvent when none came. Once SIGTERM or SIGINT has come (rt::quitSignalled) it waits no
// more: it gives what is queued, else kNoEvent at once. Call it on the GUI thread (without a
// QCoreApplication it simply waits for posts).
ORB_EXPORT Event nextEvent(int timeoutMs = -1);

ORB_EXPORT std::size_t pendingEvents();
// How many events nextEvent() has given so far: a change tells that the program went on to
// something the user or another thread asked for.
ORB_EXPORT std::uint64_t eventsTaken();
// Drops every queued event.
ORB_EXPORT void discardEvents();

// Hands the event to its source's handleEvent(); false when it has no source or no handler ran.
// Whatever the handler throws (rt::QuitApp among it) passes through.
ORB_EXPORT bool dispatchEvent(const Event& event);

}  // namespace rt::gui
