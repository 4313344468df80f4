// orbadm backup and restore.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "database.h"
#include "table/table.h"

namespace orb::admin {

// Writes a consistent copy of the database to file while programs go on using it: the embedded
// engine's online backup from one read snapshot (a database file of its own, in rollback-journal
// mode), or the server's dump in its custom format (pg_dump, one snapshot). The file is replaced
// whole or not at all. Progress on standard error when that is a terminal. Refused, with nothing
// written, onto a file the programs need (varnik::protectedFiles, the database with its logs and
// lock file) and onto an existing file unless force. Throws rt::Error.
void backup(const DatabaseOptions& database, const std::string& file, bool force, std::ostream& out);

// Puts a backup of backup() back in place of the database. A file that is not such a backup is
// refused before anything is touched. Refused while programs are logged on (live sessions, see
// cmd_sessions.h) unless force, which first asks the launchers to end (logOff, with `message`
// when given) and then restores; a session whose program ended is no obstacle. The embedded database is written through
// the engine's backup into the database file itself (no file is swapped under a connection, no stale log stays beside
// it); the server's dump is restored in one transaction (pg_restore). Throws rt::Error.
//
// A backup made before a change of site key (orbadm rekey) holds encrypted passwords that the
// site key does not open. They are found before anything is touched, and the restore is refused
// naming their users, unless keys says what to do with them: oldKey names the key file they were
// stored under (each is then stored again under the site key after the restore; one that this
// key does not open either refuses the restore), dropCopies removes them (a hash keeps logging
// on; an old form without a hash leaves the user disabled, without a password).
struct RestoreKeys {
    std::optional<std::filesystem::path> oldKey;
    bool dropCopies = false;
};
void restore(const DatabaseOptions& database, const std::string& file, bool force,
             const std::optional<std::string>& message, const RestoreKeys& keys, std::ostream& out, std::ostream& err);

}  // namespace orb::admin
