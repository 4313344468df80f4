// Varnik's own use of the runtime's dialogs (kept in one place so the rest of the library does
// not depend on the GUI layer's details).
#pragma once

#include <string>

namespace varnik::ui {
void message(const std::string& text, const std::string& title);
bool askYesNo(const std::string& text, const std::string& title);
}  // namespace varnik::ui
