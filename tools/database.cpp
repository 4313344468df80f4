#include "database.h"

#include "table/pgsql/pgsql_engine.h"
#include "table/sqlite/sqlite_engine.h"

namespace orb::admin {

bool setDatabaseOption(DatabaseOptions& options, const std::string& name, const std::string& value) {
    if (name == "db") {
        options.file = value;
    } else if (name == "engine") {
        options.engine = rt::text::upper(rt::text::trim(value));
    } else if (name == "pg-host" || name == "pg-port" || name == "pg-db" || name == "pg-user") {
        (name == "pg-host" ? options.pgHost : name == "pg-port" ? options.pgPort
                                          : name == "pg-db"     ? options.pgDatabase
                                                                : options.pgUser) = value;
        options.engine = rt::table::pgsql::kEngineName;
    } else {
        return false;
    }
    return true;
}

void checkDatabaseOptions(const DatabaseOptions& options) {
    if (options.engine == rt::table::sqlite::kEngineName) {
        if (options.file.empty()) throw rt::Error("no database given: use --db FILE");
        return;
    }
    if (options.engine == rt::table::pgsql::kEngineName) {
        if (!options.file.empty()) throw rt::Error("--db names an embedded database file; a server takes --pg-db");
        if (options.pgDatabase.empty()) throw rt::Error("no server database given: use --pg-db NAME");
        return;
    }
    throw rt::Error("unknown engine \"" + options.engine + "\" (known: " + rt::table::sqlite::kEngineName + ", " +
                    rt::table::pgsql::kEngineName + ")");
}

rt::table::Engine& connect(const DatabaseOptions& options, bool create) {
    checkDatabaseOptions(options);
    std::string error;
    if (options.engine == rt::table::pgsql::kEngineName) {
        rt::table::Engine& engine = rt::table::pgsql::registerEngine();
        rt::table::pgsql::Connection where;
        where.host = options.pgHost;
        where.port = options.pgPort;
        where.database = options.pgDatabase;
        where.user = options.pgUser;
        // With create, a database without the catalogue gets one (the database itself is the
        // server administrator's to create).
        if (!rt::table::pgsql::connect(where, create, &error)) throw rt::Error(error);
        return engine;
    }
    rt::table::Engine& engine = rt::table::sqlite::registerEngine();
    if (!rt::table::sqlite::connect(options.file, create, &error))
        throw rt::Error("cannot use the database " + options.file + ": " +
                        (error.empty() ? "unknown reason" : error));
    return engine;
}

const char* databaseOptionsHelp() {
    return "  --db FILE          the embedded database file (engine SQLITE)\n"
           "  --pg-host HOST     a database server (engine PGSQL): host name, address or socket\n"
           "                     folder, optionally HOST:PORT\n"
           "  --pg-port PORT     its port (default 5432)\n"
           "  --pg-db NAME       the database on the server (it must exist)\n"
           "  --pg-user NAME     the user to connect as (default: the account's name); the\n"
           "                     password comes from PGPASSWORD or ~/.pgpass, never an option\n"
           "  --engine NAME      the table engine (default SQLITE; PGSQL with the --pg options)\n";
}

}  // namespace orb::admin
