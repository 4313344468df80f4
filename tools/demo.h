// The demo data set: a menu in three languages with nested folders, program entries of every
// kind, rights for two users, program access levels and an automatic log-on mapping that is
// prepared for the running account but switched off.
#pragma once

#include <string>
#include <vector>

#include "table/table.h"

namespace orb::demo {

// The demo users: user id, clear password, what they may do.
struct DemoUser {
    std::string id;
    std::string password;
    std::string role;
};
const std::vector<DemoUser>& users();

// The module program names the demo menu starts (installed in the client directory).
const std::vector<std::string>& moduleNames();

// Creates the system tables (application mode SYS) where missing and fills them with the demo
// set. Passwords are stored encrypted under the site key of the client directory. Refuses
// (rt::Error) when the menu table already holds records, so nothing is loaded twice.
// Returns a summary, one line per table.
std::vector<std::string> fill(rt::table::Engine& engine);

}  // namespace orb::demo
