// How Varnik's messages reach the user. The core library has no windows: SHOWMESS, SHOWWRITEERR
// and SHOWMESSYN hand the text and title to the message presenter. The UI library (varnik)
// installs the dialog presenter (the runtime's message box and Yes/No box) as it is loaded, so
// every program that links it shows its messages in dialogs. Without one - a program on the core
// library alone - a message goes to standard error as "<title>: <text>" and a question is
// answered No.
#pragma once

#include <string>

#include "value/value.h"

namespace varnik {

struct MessagePresenter {
    void (*show)(const std::string& text, const std::string& title) = nullptr;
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

}  // namespace varnik
