#include "ui.h"

#include "gui/dialogs.h"

namespace varnik::ui {

void message(const std::string& text, const std::string& title) { rt::gui::messageBox(nullptr, text, title); }

bool askYesNo(const std::string& text, const std::string& title) {
    return rt::gui::confirmYesNo(nullptr, text, title);
}

}  // namespace varnik::ui
