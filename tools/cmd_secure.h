// orbadm secure: a server database moved to one login role per member of staff. Every desk
// connects first as the gate role, which reads only what the log-on needs; the log-on itself is
// judged by functions the administrator's role owns (the lock-out with the server's clock, the
// try recorded in LOGONFAIL, a short window in which the user's role may log on), and the
// session goes on as the user's own role, a member of the staff group, which row-level security
// keeps to its own user's rows. The password is the role's (the server's SCRAM verifier); the
// user table keeps none.
//
// The objects, all in the tables' schema and owned by the administrator's role:
//   orb_users(role, userid, kind, account, password_set, ...)   login role -> USERID
//   orb_settings("AFTER", "LOCKSECS", "LOCKMAX")                 the lock-out settings
//   orb_me(), orb_session_user(loginid)                          the caller's user, a session's user
//   orb_logon_begin(login, account, host), orb_logon_done()      the log-on and its lock-out
//   orb_set_password(verifier)                                   the session's own new password
//   orb_try_lock(key, shared), orb_try_xact_lock(key)            advisory locks a desk may take
//   policies orb_own_* on USERFLM, USERMENU, USERRCNT, LOGONREG, LOGONMSG
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "database.h"
#include "server_admin.h"
#include "table/table.h"

namespace orb::admin {

inline constexpr const char* kStaffRole = "orbstaff";
inline constexpr const char* kDefaultGateRole = "orbgate";
// The seconds a log-on window lasts: orb_logon_begin opens the user's role for this long.
inline constexpr int kLogOnWindowSeconds = 5;

struct SecureOptions {
    std::string appMode;
    std::string gateRole = kDefaultGateRole;
    // The gate's password: needed when the gate role is made; an existing one keeps its own
    // unless one is given.
    std::optional<std::string> gatePassword;
};

// Whether the server database the options name is a secured site (orb_logon_begin is in the
// tables' schema).
bool isSecuredSite(const DatabaseOptions& database);
bool isSecuredSite(ServerAdmin& admin);

// The administrator's connection works in the tables' schema from now on (the orb_* objects are
// named without it).
void useSiteSchema(ServerAdmin& admin);

// Whether the role exists on the server.
bool serverRoleExists(const DatabaseOptions& database, const std::string& role);

// Moves the site, or brings a moved one up to date, in one transaction (a failure changes
// nothing): the staff group, the gate role, the objects above, the privileges and policies, a
// role for every user of USERFLM (a random password nobody knows; disabled users NOLOGIN), no
// password left in USERFLM, and every other role's privileges on the tables taken away (the old
// clients' role). Reports what it did and which users still need a password. Throws rt::Error.
void secureSite(rt::table::Engine& engine, const DatabaseOptions& database, const SecureOptions& options,
                std::ostream& out);

// The server superuser's step on a secured site: the lock-taking advisory lock functions are no
// longer everyone's (only the administrator's role keeps them; the desks take their locks through
// orb_try_lock and orb_try_xact_lock), and the administrator's role may end server processes of
// staff sessions (pg_signal_backend). Throws rt::Error.
void secureSuperuserStep(const DatabaseOptions& database, std::ostream& out);

// ---- the user commands on a secured site ----

// The role of a user id ("orbu_" and the id in lower case), as the server derives it.
std::string userRoleName(ServerAdmin& admin, const std::string& userId);

// Makes the user's role (a member of the staff group, its window closed) with the password
// given, or a random one nobody knows when it is empty, and maps it to the user. A role of that
// name that exists already is taken over when it has no rights beyond a member of staff's.
void makeUserRole(ServerAdmin& admin, const std::string& userId, const std::string& password, bool canLogOn);

// Sets the role's password (its verifier made here) and notes that the user has one.
void setUserRolePassword(ServerAdmin& admin, const std::string& userId, const std::string& password);

// Lets the user's role log on, or not (NOLOGIN).
void setUserRoleLogOn(ServerAdmin& admin, const std::string& userId, bool canLogOn);

struct UserRoleState {
    std::string role;
    bool passwordSet = false;  // a password was set since the move
    bool canLogOn = false;
};
// The mapped users' roles by USERID.
std::map<std::string, UserRoleState> userRoles(ServerAdmin& admin);

// Ends the server processes that hold the session lock of a record of the table (the program of
// a session that did not end when asked to) and waits until the lock is free. False with the
// reason in *why (the administrator's role may not end them: the superuser's step grants it).
bool endLockHolder(ServerAdmin& admin, const std::string& table, int64_t recno, std::string* why);

// The settings of the lock-out copied from LOGONSET's last record to orb_settings (after the
// administrator loaded LOGONSET on a secured site).
void copyLockOutSettings(ServerAdmin& admin);

// The functions and policies of the site as secure made them (its signatures, owned by the
// tables' owner), named as the engine names objects no program makes ("function orb_me",
// "policy orb_own_read on USERFLM").
std::vector<std::string> siteObjects(ServerAdmin& admin);

// The functions and policies secure makes: check names none of them as foreign, and restore
// leaves them out of a dump and makes them anew.
const std::vector<std::string>& siteFunctionNames();
const std::vector<std::string>& sitePolicyNames();

}  // namespace orb::admin
