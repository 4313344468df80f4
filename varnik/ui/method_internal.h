// What the runner's menu method files share inside Varnik: the built-in methods and the
// extension module loader the dispatcher (methods.cpp) starts, and the session's engine.
#pragma once

#include <string>
#include <vector>

#include "table/table.h"
#include "value/value.h"

namespace varnik {

// Attempts at a record or table lock in the built-in methods.
inline constexpr int kLockAttempts = 5;

// The engine of the session (ZZDBE_NAME) when it is connected; nullptr otherwise.
rt::table::Engine* sessionEngine();

// "FRM0238", the change-password form (method_password.cpp).
bool ChangePassword(const std::vector<rt::Value>& values, const rt::Value& formParent);
// "FRM0240", the system-upgrade form (method_upgrade.cpp).
bool SystemUpgrade(const std::vector<rt::Value>& values, const rt::Value& formParent);

// Runs the extension module "<code>.dll" of the client directory with args (the nine runner
// values and the form parent); the module's answer, or false with a message when it cannot be
// loaded, has no entry point or fails (method_exmodule.cpp).
bool runExtensionModule(const std::string& code, std::vector<rt::Value> args);

}  // namespace varnik
