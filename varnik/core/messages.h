// How Varnik's messages reach the user. The core library has no windows: SHOWMESS, SHOWWRITEERR
// and SHOWMESSYN hand the message - its kind, text, detail and title - to the message presenter.
// The UI library (varnik) installs the dialog presenter (the runtime's message box and Yes/No
// box) as it is loaded, so every program that links it shows its messages in dialogs. Without
// one - a program on the core library alone - a message goes to standard error as
// "<title>: <text>" (and the detail on a line of its own) and a question is answered No.
#pragma once

#include <string>

#include "contracts/varnik.h"
#include "value/value.h"

namespace varnik {

struct Message {
    MessageKind kind = MessageKind::Information;
    std::string text;    // what happened and what to do, in the session language
    std::string detail;  // another program's or library's own words, a file; may be empty
    std::string title;
    // Said once: the presenter may leave it out when it repeats the message shown last and the
    // program has taken no event since (one failure that two calls in a row run into).
    bool once = false;
};

struct MessagePresenter {
    void (*show)(const Message& message) = nullptr;
    // True only for Yes.
    bool (*ask)(const std::string& text, const std::string& title) = nullptr;
    // Shows a message without waiting for it to be closed (the program goes on meanwhile). On
    // the GUI thread.
    void (*notice)(const std::string& text, const std::string& title) = nullptr;
};

// Replaces the presenter; a member left empty falls back to the default described above.
ORB_EXPORT void setMessagePresenter(const MessagePresenter& presenter);

// Shows a text as it is through the presenter's notice, under the title of the administrator's
// messages ("AdmNotice"). On the GUI thread.
ORB_EXPORT void showNotice(const std::string& text);
// SHOWMESS(keyOrText, kind, detail) for a message that is said once (Message::once).
ORB_EXPORT void showMessageOnce(std::string_view keyOrText, MessageKind kind, std::string_view detail);

}  // namespace varnik
