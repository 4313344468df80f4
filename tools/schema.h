// The structures of the system's tables, kept as data so that the administrator's tool, the demo
// data set and the programs' tests create and check the same tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"

namespace orb::schema {

// Widths shared between tables: a user's menu copies entries of the menu table, so its PARENT,
// KEY and captions have the menu's widths, and its REMARK holds the menu's PARASTR.
inline constexpr int kKeyWidth = 12;  // menu KEY; PARENT is at least as wide
inline constexpr int kParentWidth = 12;
inline constexpr int kCaptionWidth = 60;  // LANG0, LANG1, LANG2
inline constexpr int kCommandWidth = 80;  // CMDSTR
inline constexpr int kProgramWidth = 8;   // program codes: MAIN_CODE, PARASTR, PROGRAM
inline constexpr int kUserIdWidth = 8;
inline constexpr int kPasswordWidth = 320;  // the hash, and the encrypted copy where one is kept
inline constexpr int kAccountWidth = 40;    // operating-system domain and account, user name

// The table of the administrator's requests to running launchers and the width of their text.
inline constexpr const char* kRequestTable = "LOGONMSG";
inline constexpr int kRequestTextWidth = 254;

// The table of the entries each user started last (the launcher's menu search shows them).
inline constexpr const char* kRecentTable = "USERRCNT";

// The PARENT of a top-level menu entry.
inline constexpr const char* kTopParent = "0_";

inline constexpr const char* kDefaultAppMode = "SYS";

struct TableDef {
    std::string name;
    rt::table::Structure fields;
};

// The menu table of an application mode: the first three characters of the mode, in upper case,
// followed by "MENU" ("SYS" -> "SYSMENU"). Throws rt::Error when that is not a usable table name.
std::string menuTableName(std::string_view appMode);

// Every system table of an application mode, in the order they are created: the menu table,
// SECUREM, PRGCTLM, USERMENU, USERFLM, LOGONREG, LOGONMSG, USERRCNT, LOGONFAIL, LOGONSET,
// USERCRED.
std::vector<TableDef> systemTables(std::string_view appMode = kDefaultAppMode);

// The definition of one system table by name (any case); nullptr when it is none of them.
const TableDef* findTable(const std::vector<TableDef>& tables, std::string_view name);

// A one-line description of a field: "NAME C 12", "ACCESS N 3 0", "ISNODE L 1".
std::string describeField(const rt::table::Field& field);

// The differences between an existing structure and the expected one, one text per difference;
// empty when they agree (names compared without regard to case).
std::vector<std::string> compareStructures(const rt::table::Structure& have, const rt::table::Structure& want);

}  // namespace orb::schema
