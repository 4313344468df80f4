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
};

// Replaces the presenter; a member left empty falls back to the default described above.
ORB_EXPORT void setMessagePresenter(const MessagePresenter& presenter);

}  // namespace varnik
