// The engine a helper process's database target names (see engine_target.h).
#include "engine_target.h"

#include "table/pgsql/pgsql_engine.h"
#include "table/sqlite/sqlite_engine.h"
#include "test_env.h"

namespace testutil {

rt::table::Engine* connectTo(const std::string& target, std::string& error) {
    namespace tbl = rt::table;
    if (target.rfind("pg:", 0) == 0) {
        tbl::pgsql::Connection c;
        c.host = env("ORB_PG_HOST");
        c.port = env("ORB_PG_PORT");
        c.user = env("ORB_PG_USER");
        c.password = env("ORB_PG_PASSWORD");
        c.database = target.substr(3);
        if (!tbl::pgsql::connect(c, false, &error)) return nullptr;
        return &tbl::pgsql::registerEngine();
    }
    if (!tbl::sqlite::connect(target, false, &error)) return nullptr;
    return &tbl::sqlite::registerEngine();
}

}  // namespace testutil
