// The dialog presenter of Varnik's messages: the runtime's message box and Yes/No box, installed
// when the UI library is loaded (see core/messages.h).
#include "gui/dialogs.h"
#include "messages.h"

namespace varnik {
namespace {

void showInBox(const std::string& text, const std::string& title) { rt::gui::messageBox(nullptr, text, title); }

bool askInBox(const std::string& text, const std::string& title) { return rt::gui::confirmYesNo(nullptr, text, title); }

void noticeInBox(const std::string& text, const std::string& title) { rt::gui::noticeBox(text, title); }

// Runs as the library is loaded, before any code of a program that links it.
[[maybe_unused]] const bool installed = [] {
    setMessagePresenter({showInBox, askInBox, noticeInBox});
    return true;
}();

}  // namespace
}  // namespace varnik
