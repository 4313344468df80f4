// The engine a helper process's database target names (see engine_target.h).
#include "engine_target.h"

#include "table/connect.h"
#include "test_env.h"

namespace testutil {

rt::table::Engine* connectTo(const std::string& target, std::string& error) {
    namespace tbl = rt::table;
    tbl::EngineSpec spec;
    if (target.rfind("pg:", 0) == 0) {
        spec.engine = tbl::kPgsqlEngineName;
        spec.server.host = env("ORB_PG_HOST");
        spec.server.port = env("ORB_PG_PORT");
        spec.server.user = env("ORB_PG_USER");
        spec.server.password = env("ORB_PG_PASSWORD");
        spec.server.database = target.substr(3);
    } else {
        spec.file = target;
    }
    return tbl::connectEngine(spec, false, &error);
}

}  // namespace testutil
