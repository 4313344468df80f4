// What the commands share about the database they work on: a table opened by the name the
// administrator gave, the client directory's site key, and on a server whether the site is secured
// and the administrator's own connection to it.
#pragma once

#include <memory>
#include <string>

#include "database.h"
#include "server_admin.h"
#include "table/table.h"

namespace orb::admin {

// The tries a command makes to open a table or lock a record another program holds.
inline constexpr int kOpenAttempts = 3;

// The table `name` (any case, blanks around it ignored); rt::Error when the database has none.
std::unique_ptr<rt::table::Table> openTable(rt::table::Engine& engine, const std::string& name, bool exclusive);

// Points the programs' site key at the client directory: ORBDESK_CLIENT_DIR or
// ORBDESK_SITE_KEY_FILE as they are, else the embedded database file's folder (the client
// directory holds the embedded database). On a server without either, throws rt::Error saying
// that `what` needs one.
void useClientSiteKey(const DatabaseOptions& database, const char* what);

// Whether the database is a server database moved by orbadm secure: its users log on with a role
// of their own, whose password is the server's.
bool securedSite(const rt::table::Engine& engine, const DatabaseOptions& database);

// The administrator's own connection to a secured site, in the tables' schema.
std::unique_ptr<ServerAdmin> siteAdmin(const DatabaseOptions& database);

}  // namespace orb::admin
