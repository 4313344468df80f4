// The embedded engine "SQLITE": one database file in WAL mode shared by every process on the
// machine; record locks are open-file-description locks on a lock file beside the database.
// Programs connect it through table/connect.h; this header is for what only this engine has.
#pragma once

#include <memory>
#include <string>

#include "table/connect.h"
#include "table/table.h"

namespace rt::table::sqlite {

inline constexpr const char* kEngineName = kSqliteEngineName;

// Registers the engine and its engine-qualified operations (SQLITE_NET_USE ...). Idempotent.
ORB_EXPORT Engine& registerEngine();

// Points the engine at a database file. With create, a missing file is created with an empty
// catalogue; without it, a missing file is an error. False, with the reason in *error, when the
// file cannot be used as this system's database (not a database, unreadable, no catalogue).
// Closes every work area of the engine's previous database.
ORB_EXPORT bool connect(const std::string& path, bool create, std::string* error = nullptr);
ORB_EXPORT void disconnect();
// Another connection to the same database file, for another thread (table/connect.h).
ORB_EXPORT ConnectAgain secondConnection();
ORB_EXPORT std::string databasePath();  // empty when not connected

// How long a block of records read ahead may serve skips before the walk reads on from the
// database (default 50 ms; 0 reads every record afresh). Seeks, go-top, go-to and this process's
// own writes always read afresh.
ORB_EXPORT void setReadAheadAge(int milliseconds);

}  // namespace rt::table::sqlite
