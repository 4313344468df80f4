// The rights checks: the access level a program asks for in the program control table (PRGCTLM)
// against the level a user holds for a top-level folder in the rights table (SECUREM).
#pragma once

#include <string>

namespace orbdesk {

// True when a user with access level `nAccess` may run the program `cPrg`: the program control
// table does not list it, or asks for a level not above nAccess. False when PRGCTLM is not open
// (a broken installation grants nothing). Leaves the current work area as it was.
bool CheckUserRight(double nAccess, const std::string& cPrg);

// True when the rights table gives `cUser` an entry for the menu `cMenu` ("UPGMENU") whose level
// passes CheckUserRight for the system upgrade program. Selects SECUREM (when open).
bool CheckUserRightUPG(const std::string& cUser, const std::string& cMenu);

}  // namespace orbdesk
