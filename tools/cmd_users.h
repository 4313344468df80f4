// orbadm user: the users of USERFLM. A user's record holds the stored log-on password (a hash, on
// older sites an encrypted form or a hash with an encrypted copy beside it), '!' before it while
// the user is disabled, the operating-system account the user is mapped to and whether the
// automatic log-on is on. The automatic log-on rests on a credential the administrator issues
// (cmd_credential.h). On a secured site (cmd_secure.h) the password is the user's server role's
// and USERFLM.PASSWORD keeps the disabled mark alone.
//
// Each command checks what it is given and writes a user's record under its lock in one commit;
// it returns the exit status (0 unless said below) and throws rt::Error for a failure that
// changed nothing.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "database.h"
#include "table/table.h"

namespace orb::admin {

struct UserOptions {
    DatabaseOptions database;              // the site: secured or not, the site key's folder
    std::optional<std::string> name;       // add: the user's name
    std::optional<std::string> autoLogOn;  // map: "on" or "off"
    std::optional<std::string> issue;      // map: the file a new credential is written to
    bool passwordStdin = false;            // add, passwd: the password from standard input
};

// Adds the user `userId` (upper-cased) with the password read as readPassword reads it; on a
// secured site with its role, made in a transaction that commits once the record is stored.
int userAdd(rt::table::Engine& engine, const UserOptions& options, const std::string& userId, std::ostream& out);

// Prints a line per user: id, state, name, account mapping, automatic log-on, the credential in
// force and the form of the stored password (on a secured site: the role's password set or not),
// with "locked until TIME" for a user id the lock-out holds; then the locked ids that are no user.
int userList(rt::table::Engine& engine, const UserOptions& options, std::ostream& out);

// Clears the failed log-ons in a row of a user id (a user or not), which lifts its lock; the
// records stay in LOGONFAIL with the time they were cleared.
int userUnlock(rt::table::Engine& engine, const std::string& userId, std::ostream& out);

// Sets the user's password (on a secured site the role's; the record keeps the disabled mark).
int userPasswd(rt::table::Engine& engine, const UserOptions& options, const std::string& userId, std::ostream& out);

// Lets the user log on with the kept password, or not (the mark; on a secured site also the
// role's LOGIN). Disabling withdraws the user's credential.
int userEnable(rt::table::Engine& engine, const UserOptions& options, const std::string& userId, bool enable,
               std::ostream& out);

// Maps the user to the account mapTo (DOMAIN\NAME, or NAME for the local host's domain) and,
// with options.autoLogOn or options.issue, switches the automatic log-on; options.issue writes a
// new credential there. Another account, the automatic log-on off or a new credential withdraw
// the credentials in force; an encrypted copy of the password is removed. 1 when an old stored
// form does not open (reported on err, nothing written).
int userMap(rt::table::Engine& engine, const UserOptions& options, const std::string& userId, const std::string& mapTo,
            std::ostream& out, std::ostream& err);

// Stores every password still in the older encrypted form as a hash and removes every encrypted
// copy beside a hash, record by record, each in its own commit: a run ended at any point leaves
// every record in a form that logs on. 1 when a record was left as it is (reported on err).
int userRehash(rt::table::Engine& engine, const UserOptions& options, std::ostream& out, std::ostream& err);

}  // namespace orb::admin
