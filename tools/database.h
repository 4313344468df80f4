// Which database the administrator's tool works on, and connecting to it. Each engine adds its
// options here; connect() hands them to the runtime as an engine description.
#pragma once

#include <string>

#include "table/table.h"

namespace orb::admin {

struct DatabaseOptions {
    std::string engine = "SQLITE";  // the engine's registered name
    std::string file;               // SQLITE: the database file
    // PGSQL: the server, the database and the user. The password is never an option: libpq takes
    // it from PGPASSWORD or ~/.pgpass.
    std::string pgHost, pgPort, pgDatabase, pgUser;
};

// Takes an option of the database (name without "--", value) into the options. False when the
// name is not a database option.
bool setDatabaseOption(DatabaseOptions& options, const std::string& name, const std::string& value);

// Checks that the options name an engine and what it needs; throws rt::Error otherwise.
void checkDatabaseOptions(const DatabaseOptions& options);

// Connects the engine and returns it. With create, a missing embedded database is created.
// Throws rt::Error naming the database and the reason when it cannot be used.
rt::table::Engine& connect(const DatabaseOptions& options, bool create);

// The libpq connection string of the server database the options name: host (a "host:port"
// split as the engine does), port, database, user, a bounded connect time-out. The password is
// never in it: libpq takes it from PGPASSWORD or ~/.pgpass, as for the engine.
std::string serverConnectionString(const DatabaseOptions& options);

// The usage lines of the database options.
const char* databaseOptionsHelp();

}  // namespace orb::admin
