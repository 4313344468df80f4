#include "database.h"

#include <algorithm>

#include "table/connect.h"

namespace orb::admin {

bool setDatabaseOption(DatabaseOptions& options, const std::string& name, const std::string& value) {
    if (name == "db") {
        options.file = value;
    } else if (name == "engine") {
        options.engine = rt::text::upper(rt::text::trim(value));
    } else if (name == "pg-host" || name == "pg-port" || name == "pg-db" || name == "pg-user") {
        (name == "pg-host"   ? options.pgHost
         : name == "pg-port" ? options.pgPort
         : name == "pg-db"   ? options.pgDatabase
                             : options.pgUser) = value;
        options.engine = rt::table::kPgsqlEngineName;
    } else {
        return false;
    }
    return true;
}

void checkDatabaseOptions(const DatabaseOptions& options) {
    if (options.engine == rt::table::kSqliteEngineName) {
        if (options.file.empty()) throw rt::Error("no database given: use --db FILE");
        return;
    }
    if (options.engine == rt::table::kPgsqlEngineName) {
        if (!options.file.empty()) throw rt::Error("--db names an embedded database file; a server takes --pg-db");
        if (options.pgDatabase.empty()) throw rt::Error("no server database given: use --pg-db NAME");
        return;
    }
    throw rt::Error("unknown engine \"" + options.engine + "\" (known: " + rt::table::kSqliteEngineName + ", " +
                    rt::table::kPgsqlEngineName + ")");
}

rt::table::Engine& connect(const DatabaseOptions& options, bool create) {
    checkDatabaseOptions(options);
    rt::table::EngineSpec spec;
    spec.engine = options.engine;
    spec.file = options.file;
    spec.server.host = options.pgHost;
    spec.server.port = options.pgPort;
    spec.server.database = options.pgDatabase;
    spec.server.user = options.pgUser;
    // With create, a missing embedded database is created, and a server database without the
    // catalogue gets one (the database itself is the server administrator's to create).
    std::string error;
    if (rt::table::Engine* engine = rt::table::connectEngine(spec, create, &error)) return *engine;
    if (options.engine == rt::table::kPgsqlEngineName) throw rt::Error(error);
    throw rt::Error("cannot use the database " + options.file + ": " + (error.empty() ? "unknown reason" : error));
}

namespace {

constexpr const char* kConnectSeconds = "15";

std::string connValue(const std::string& v) {
    std::string s = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\') s += '\\';
        s += c;
    }
    return s + "'";
}

}  // namespace

std::string serverConnectionString(const DatabaseOptions& o) {
    std::string host = o.pgHost, port = o.pgPort;
    if (const size_t colon = host.find(':');
        port.empty() && colon != std::string::npos && std::count(host.begin(), host.end(), ':') == 1 &&
        colon + 1 < host.size() && host.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    std::string s = "dbname=" + connValue(o.pgDatabase);
    if (!host.empty()) s += " host=" + connValue(host);
    if (!port.empty()) s += " port=" + connValue(port);
    if (!o.pgUser.empty()) s += " user=" + connValue(o.pgUser);
    return s + " connect_timeout=" + kConnectSeconds + " application_name='orbadm'";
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
