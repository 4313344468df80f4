// The database the commands work on (see site.h).
#include "site.h"

#include <cstdlib>
#include <filesystem>

#include "cmd_secure.h"
#include "table/connect.h"
#include "value/value.h"

namespace orb::admin {

std::unique_ptr<rt::table::Table> openTable(rt::table::Engine& engine, const std::string& name, bool exclusive) {
    const std::string upper = rt::text::upper(rt::text::trim(name));
    if (!engine.exists(upper)) throw rt::Error("the database has no table " + upper);
    return engine.open(upper, exclusive, kOpenAttempts);
}

void useClientSiteKey(const DatabaseOptions& database, const char* what) {
    if (std::getenv("ORBDESK_CLIENT_DIR") || std::getenv("ORBDESK_SITE_KEY_FILE")) return;
    if (database.file.empty())
        throw rt::Error(std::string(what) +
                        " on a server needs ORBDESK_CLIENT_DIR (or ORBDESK_SITE_KEY_FILE): the "
                        "site key must be the clients' one");
    const std::filesystem::path folder = std::filesystem::absolute(database.file).parent_path();
    setenv("ORBDESK_CLIENT_DIR", folder.c_str(), 1);
}

bool securedSite(const rt::table::Engine& engine, const DatabaseOptions& database) {
    return engine.name() == rt::table::kPgsqlEngineName && isSecuredSite(database);
}

std::unique_ptr<ServerAdmin> siteAdmin(const DatabaseOptions& database) {
    auto admin = std::make_unique<ServerAdmin>(database);
    useSiteSchema(*admin);
    return admin;
}

}  // namespace orb::admin
