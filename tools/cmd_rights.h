// The rights commands of the administrator's tool: a user's right to a top-level menu folder (the
// rights table SECUREM), the access level a program code requires (the program control table
// PRGCTLM), and a user's menu tree printed as the launcher builds it, through the launcher's own
// rules (orbdesk/rules/), so the tool and the launcher cannot disagree.
//
// Each command throws rt::Error (one line, nothing changed) for an unknown user, folder or code, a
// level that is not a whole number from 0 to 9, or a record held locked by another program.
#pragma once

#include <ostream>
#include <string>

#include "database.h"
#include "table/table.h"

namespace orb::admin {

// Gives `user` the right to the top-level folder whose menu code (MAIN_CODE) is `folder`, or to the
// system upgrade ("UPGMENU"), at `level`. A right the user holds already gets the new level.
void grantRight(rt::table::Engine& engine, const std::string& appMode, const std::string& user,
                const std::string& folder, const std::string& level, std::ostream& out);

// Removes the user's right to the folder (menu code `folder`); an error when the user has none.
void revokeRight(rt::table::Engine& engine, const std::string& user, const std::string& folder, std::ostream& out);

// Sets the access level the program code `code` (a PARASTR of a program entry of the menu, or the
// system upgrade's code) requires; adds its record to PRGCTLM when it has none.
void setProgramLevel(rt::table::Engine& engine, const std::string& appMode, const std::string& code,
                     const std::string& level, std::ostream& out);

// Prints the menu tree the launcher builds for `user` in language `language`: one line per
// folder ("Caption/") and program entry ("Caption (CODE)", the caption with the extension mark as
// the launcher shows it), two blanks of indent per level. The extension modules are looked for in
// the client directory (ORBDESK_CLIENT_DIR, else the embedded database's folder).
void printUserTree(rt::table::Engine& engine, const DatabaseOptions& database, const std::string& appMode,
                   const std::string& user, int language, std::ostream& out);

}  // namespace orb::admin
