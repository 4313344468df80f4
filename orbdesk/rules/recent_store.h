// The entries a user started last: table USERRCNT, one record per user and entry (USERID, the
// entry's PARENT and KEY as the menu stores them, the time STARTED, and SEQ, which counts the
// user's starts), at most ten per user. A start writes its record (the entry's own record when the
// user started it before, else the user's oldest once there are ten, else a new one), so the
// table never holds more than ten records per user. The search list shows them, latest first,
// while its field is empty.
//
// The table is opened outside the work areas (no work area changes its position). A database
// made before the table existed gets it at the first start; where it cannot be made or written
// the launcher goes on without it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "table/table.h"

namespace orbdesk {

inline constexpr const char* kRecentTable = "USERRCNT";
inline constexpr const char* kRecentIndex = "USERRCNT1";  // key USERID
inline constexpr size_t kRecentCount = 10;

// The structure the launcher makes the table with (orbadm create makes the same).
rt::table::Structure recentTableFields();

// Records that `user` started the menu entry with PARENT `parent` and KEY `key`. False when the
// table could not be made, opened or written (the start itself is not affected).
bool rememberStart(const std::string& user, const std::string& parent, const std::string& key);

// The user's recently started entries, latest first (entryIdentity of each); empty without the
// table.
std::vector<std::string> recentEntries(const std::string& user);

}  // namespace orbdesk
