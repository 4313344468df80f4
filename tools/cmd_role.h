// orbadm role: the database role the clients of a server database connect with. It may read the
// tables the programs read and write only what the programs write:
//   every table of the catalogue, and the catalogue   read
//   USERMENU (the shortcuts)                         new records, the deleted mark
//   LOGONREG (the log-on register)                   new records, the log-off time
//   LOGONMSG (the administrator's requests)          the time a request was shown
//   USERFLM (the users)                              the password, nothing else
//   USERRCNT (the users' recent starts)              new records; entry, time and count
//   LOGONFAIL (the failed log-on tries)              new records, the time they were cleared
// and take record numbers for the three tables it appends to. Record locks are advisory locks,
// which need no grant. The menus, the rights and the program control table it cannot change.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "database.h"
#include "table/table.h"

namespace orb::admin {

// A role name as the clients give it: 1 to 63 lower-case letters, digits and underscores, not
// beginning with a digit. Throws rt::Error otherwise.
std::string checkRoleName(const std::string& name);

// Sets `role` up on the server database `database` (engine: the engine connected to it as the
// administrator): the system tables of the application mode must exist (LOGONMSG, LOGONFAIL and
// LOGONSET are made when missing); the indexes the launcher builds on its first start are built now, as the role could
// not build them; the role is created, able to log on with `password`, when it does not exist (a
// password is needed then), and an existing one gets `password` when one is given; then its
// privileges on the database are set as above, whatever they were. One transaction: a failure
// changes no privilege. Throws rt::Error.
void setUpClientRole(rt::table::Engine& engine, const DatabaseOptions& database, const std::string& appMode,
                     const std::string& role, const std::optional<std::string>& password, std::ostream& out);

// What a client role may not do for itself, done by the administrator before it is given its
// privileges: the system tables of the application mode must exist (LOGONMSG, LOGONFAIL and
// LOGONSET are made when missing), and the indexes the launcher and the log-on build when they
// find them missing are built, by the launcher's own code. Throws rt::Error.
void prepareClientTables(rt::table::Engine& engine, const std::string& appMode);

// Whether the role exists on the server the options name.
bool roleExists(const DatabaseOptions& database, const std::string& role);

}  // namespace orb::admin
