// orbadm backup and restore, and the open sessions a restore must not pull the database from under.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "database.h"
#include "table/table.h"

namespace orb::admin {

// A log-on the log-on register (LOGONREG) shows without its log-off time.
struct OpenSession {
    std::string loginId, user, host, program, since;
};

// The sessions open in the log-on register. The register alone cannot tell a live program from
// one that died without logging off: each of these counts as live.
std::vector<OpenSession> liveSessions(rt::table::Engine& engine);

// Writes a consistent copy of the database to file while programs go on using it: the embedded
// engine's online backup from one read snapshot (a database file of its own, in rollback-journal
// mode), or the server's dump in its custom format (pg_dump, one snapshot). The file is replaced
// whole or not at all. Progress on standard error when that is a terminal. Throws rt::Error.
void backup(const DatabaseOptions& database, const std::string& file, std::ostream& out);

// Puts a backup of backup() back in place of the database. A file that is not such a backup is
// refused before anything is touched. Refused while the log-on register shows open sessions,
// unless force. The embedded database is written through the engine's backup into the database
// file itself (no file is swapped under a connection, no stale log stays beside it); the server's
// dump is restored in one transaction (pg_restore). Throws rt::Error.
void restore(const DatabaseOptions& database, const std::string& file, bool force, std::ostream& out);

}  // namespace orb::admin
