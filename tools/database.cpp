#include "database.h"

#include "table/sqlite/sqlite_engine.h"

namespace orb::admin {

bool setDatabaseOption(DatabaseOptions& options, const std::string& name, const std::string& value) {
    if (name == "db") options.file = value;
    else if (name == "engine") options.engine = rt::text::upper(rt::text::trim(value));
    else return false;
    return true;
}

void checkDatabaseOptions(const DatabaseOptions& options) {
    if (options.engine == rt::table::sqlite::kEngineName) {
        if (options.file.empty()) throw rt::Error("no database given: use --db FILE");
        return;
    }
    throw rt::Error("unknown engine \"" + options.engine + "\" (known: " +
                    rt::table::sqlite::kEngineName + ")");
}

rt::table::Engine& connect(const DatabaseOptions& options, bool create) {
    checkDatabaseOptions(options);
    rt::table::Engine& engine = rt::table::sqlite::registerEngine();
    std::string error;
    if (!rt::table::sqlite::connect(options.file, create, &error))
        throw rt::Error("cannot use the database " + options.file + ": " +
                        (error.empty() ? "unknown reason" : error));
    return engine;
}

const char* databaseOptionsHelp() {
    return "  --db FILE          the embedded database file (engine SQLITE)\n"
           "  --engine NAME      the table engine (default SQLITE)\n";
}

}  // namespace orb::admin
