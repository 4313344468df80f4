// orbadm's menu commands: export of a table to a CSV file that orbadm load reads back to the same
// records, and the check of the menu, rights and shortcut tables against the launcher's rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "table/table.h"

namespace orb::menus {

// Writes every record of the table that is not marked deleted to `path` as CSV: a header naming
// the fields, then one line per record in record-number order. Character values without their
// padding, memo text exactly, numbers with the field's decimals, T or F, dates YYYYMMDD; values
// quoted as csv.h's quote() does. The file is replaced whole or not at all. Prints one summary line
// and returns 0; throws rt::Error (nothing written) for a missing table, a value that is not UTF-8,
// or a file that cannot be written.
int exportTable(rt::table::Engine& engine, const std::string& table, const std::string& path);

struct CheckOptions {
    std::string menuTable;                 // SYSMENU for the application mode SYS
    std::optional<std::string> clientDir;  // where the module programs are looked for
    std::string appMode = "SYS";           // the launcher's tables, for the users' trees
    // Objects of the database the site made itself (a secured site's functions and policies, as
    // the engine names them: "function orb_me"), one entry per object; not reported.
    std::vector<std::string> siteObjects;
    // What the automatic log-on's credentials leave to report (cmd_credential.h), as lines.
    std::vector<std::string> credentialProblems;
};

// Reads the menu table, SECUREM, PRGCTLM and USERMENU and prints one line per problem: menu
// cycles, entries whose folder is missing, duplicate keys, program entries whose module file the
// client directory lacks (only with a client directory), rights for folders that do not exist,
// shortcuts that point to no menu entry, shortcuts to a program entry their user's tree does not
// offer (built by the launcher's rules, which build a missing index of its tables). Returns 1 when anything was found,
// else prints one line saying so and returns 0. Throws rt::Error for a missing table or client directory.
int check(rt::table::Engine& engine, const CheckOptions& options);

}  // namespace orb::menus
