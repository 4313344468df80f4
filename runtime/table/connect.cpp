// Connecting a table engine from a description: the one place that knows each engine's connect
// function.
#include "table/connect.h"

#include "table/pgsql/pgsql_engine.h"
#include "table/sqlite/sqlite_engine.h"

namespace rt::table {

Engine* connectEngine(const EngineSpec& spec, bool create, std::string* error, ConnectFailure* failure) {
    if (failure) *failure = ConnectFailure::Other;
    if (spec.engine == kSqliteEngineName) {
        Engine& engine = sqlite::registerEngine();
        return sqlite::connect(spec.file, create, error) ? &engine : nullptr;
    }
    if (spec.engine == kPgsqlEngineName) {
        Engine& engine = pgsql::registerEngine();
        return pgsql::connect(spec.server, create, error, failure) ? &engine : nullptr;
    }
    if (error)
        *error = "unknown engine \"" + spec.engine + "\" (known: " + kSqliteEngineName + ", " + kPgsqlEngineName + ")";
    return nullptr;
}

void disconnectEngine(const std::string& engine) {
    if (engine == kSqliteEngineName)
        sqlite::disconnect();
    else if (engine == kPgsqlEngineName)
        pgsql::disconnect();
}

ConnectAgain secondConnection(const std::string& engine) {
    if (engine == kSqliteEngineName) return sqlite::secondConnection();
    if (engine == kPgsqlEngineName) return pgsql::secondConnection();
    return {};
}

}  // namespace rt::table
