// Menu methods: what the menu runner runs. CALLMENUMETHOD logs the user on with the runner's nine
// values and starts the method named by the program code: a method registered in this process
// (the built-in "FRM0238" change password and "FRM0240" system upgrade among them) or an
// extension module "<code>.dll" of the client directory (contracts/exmodule.h).
//
// Session globals set by a successful CALLMENUMETHOD:
//   ZZMENU      "QUICKHOP": the program id under which the runner registers its log-on
//   ZZUSER      the user id as stored in USERFLM
//   ZZLOGID     the log-in id given as value 1 (the launcher's), else the new one of the log-on
//   ZZLANG      the language given as value 4
//   ZZMENUMODE  kMenuModeForms (0) when the method starts; a method may set kMenuModeWindow (1)
//
// A method's forms are parts on the application window's drawing area (openMethodForm), so the
// runner's end test sees them; closing a form destroys its part.
//
// Files: methods.cpp (the registry and CALLMENUMETHOD), method_password.cpp ("FRM0238"),
// method_upgrade.cpp ("FRM0240"), method_exmodule.cpp (extension modules), method_form.cpp
// (openMethodForm).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/varnik.h"
#include "upgrade.h"
#include "value/value.h"

namespace varnik {

// The program id of the runner's log-on (ZZMENU).
inline constexpr const char* kRunnerProgram = "QUICKHOP";
// ZZMENUMODE 0: the runner ends as soon as the method's last form is gone.
inline constexpr int kMenuModeForms = 0;
// ZZMENUMODE 1: the runner stays while forms come and go and ends when the application window is
// hidden.
inline constexpr int kMenuModeWindow = 1;

// kChangePasswordMethod ("FRM0238") and kSystemUpgradeMethod ("FRM0240") are in contracts/varnik.h.

// Control ids of the built-in forms.
inline constexpr int kPwdFormId = 2380;
inline constexpr int kPwdOldId = 2381;
inline constexpr int kPwdNewId = 2382;
inline constexpr int kPwdAgainId = 2383;
inline constexpr int kPwdOkId = 2384;
inline constexpr int kPwdCancelId = 2385;
inline constexpr int kUpgFormId = 2400;
inline constexpr int kUpgProgressId = 2401;  // object name of the QProgressBar
inline constexpr int kUpgStatusId = 2402;
inline constexpr int kUpgListId = 2403;  // the report: files copied, files that failed
inline constexpr int kUpgNoteId = 2404;  // whether the launcher starts again
inline constexpr int kUpgOkId = 2405;

// The shortest new password, in characters.
inline constexpr std::size_t kMinPasswordLength = 8;
inline constexpr std::size_t kMaxPasswordLength = 64;  // what the form takes

// A method: receives the nine runner values (absent ones nil) and the form parent (the drawing
// area as a Value); true when it opened its forms, false when it has nothing to run (it has shown
// the reason).
using MenuMethod = std::function<bool(const std::vector<rt::Value>& values, const rt::Value& formParent)>;

// Registers a method of this process under its program code (upper case, blanks trimmed); an
// empty function removes it. The built-in methods are registered from the start.
ORB_EXPORT void registerMenuMethod(std::string_view code, MenuMethod method);
ORB_EXPORT bool hasMenuMethod(std::string_view code);

// CALLMENUMETHOD (logs on with the runner's nine values and starts the method; the password is
// the one given when it is not empty, else the one handed over through the private channel; it
// opens the database through KVEX0010 InitAppSetting when the session has none) and
// initMenuMethods are declared in contracts/varnik.h, where the runner finds them.
// openMethodForm, which a method calls to open its form, is in contracts/varnik.h; the files the
// system upgrade copies (upgradeCandidates, kUpgradeDirKey) are in upgrade.h.

}  // namespace varnik
