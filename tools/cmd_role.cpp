// orbadm role (see cmd_role.h): the launcher's indexes built through the table engine, the role and
// its privileges set through a plain libpq connection of the administrator.
#include "cmd_role.h"

#include <memory>
#include <vector>

#include "cmd_sessions.h"
#include "contracts/credentials.h"
#include "contracts/logon_lockout.h"
#include "rules/recent_store.h"
#include "rules/table_set.h"
#include "schema.h"
#include "server_admin.h"
#include "symbols/symbols.h"
#include "table/connect.h"
#include "symbols/session_globals.h"

namespace orb::admin {

namespace {

// The tables the clients write, and what of each. A column list limits an update to those
// columns; "appends" also gives the use of the table's record number sequence.
struct Writes {
    const char* table;
    bool appends;
    const char* updatedColumns;  // quoted, comma separated; "" for none
};
constexpr Writes kClientWrites[] = {
    {"USERMENU", true, "\"_DELETED\""},
    {"LOGONREG", true, "\"LOGOFF\""},
    {orb::schema::kRequestTable, false, "\"SHOWN\""},
    {"USERFLM", false, "\"PASSWORD\""},
    {orb::schema::kRecentTable, true, "\"PARENT\", \"KEY\", \"STARTED\", \"SEQ\""},
    {varnik::kLogOnFailureTable, true, "\"CLEARED\""},
};

// The engine's catalogue: read by every client to open a table.
constexpr const char* kCatalogue[] = {"_TABLES", "_FIELDS", "_INDEXES"};

std::string quoted(const std::string& name) { return quotedName(name); }

}  // namespace

std::string checkRoleName(const std::string& name) {
    bool ok = !name.empty() && name.size() <= 63 && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (!ok)
        throw rt::Error(
            "a role name is 1 to 63 lower-case letters, digits and underscores, not beginning with a digit: " + name);
    return name;
}

bool roleExists(const DatabaseOptions& database, const std::string& role) {
    ServerAdmin admin(database);
    return !admin.run("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).empty();
}

void prepareClientTables(rt::table::Engine& engine, const std::string& appMode) {
    // The system tables the clients open, present before anything is granted on them.
    std::vector<std::string> missing;
    for (const orb::schema::TableDef& t : orb::schema::systemTables(appMode))
        if (t.name != orb::schema::kRequestTable && t.name != varnik::kLogOnFailureTable &&
            t.name != varnik::kLockOutSettingsTable && t.name != varnik::kCredentialTable && !engine.exists(t.name))
            missing.push_back(t.name);
    if (!missing.empty()) {
        std::string list;
        for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
        throw rt::Error("the database lacks " + list + ": run orbadm create first");
    }
    openRequests(engine);
    // The log-on failures, the lock-out settings and the credentials, made when missing (a
    // database made before them): the clients add failures, and read the settings and the
    // credentials' hashes, but may not make tables.
    for (const char* table : {varnik::kLogOnFailureTable, varnik::kLockOutSettingsTable, varnik::kCredentialTable})
        if (!engine.exists(table))
            engine.create(table, orb::schema::findTable(orb::schema::systemTables(appMode), table)->fields);

    // The launcher builds the indexes of its tables when it finds them missing; the role may
    // not, so they are built here, by the launcher's own code.
    auto& v = rt::vars();
    v.set(rt::session::kEngineName, rt::Value(engine.name()));
    v.set(rt::session::kAppMode, rt::Value(rt::text::upper(rt::text::trim(appMode))));
    if (!orbdesk::openTables())
        throw rt::Error("the launcher's tables cannot be opened: " + rt::table::areas().lastError());
    orbdesk::OpenPrgCtl();
    if (!orbdesk::prepareRecentTable()) throw rt::Error(std::string(orb::schema::kRecentTable) + " cannot be opened");
    // The failure table's index, as the first failed log-on builds it.
    if (!varnik::prepareLogOnFailureTable(engine))
        throw rt::Error(std::string(varnik::kLogOnFailureTable) + " cannot be opened");
    const bool programControl = rt::table::areas().areaOf("PRGCTLM") != 0;
    rt::table::areas().closeAll();
    if (!programControl) throw rt::Error("PRGCTLM cannot be opened: " + rt::table::areas().lastError());
}

void setUpClientRole(rt::table::Engine& engine, const DatabaseOptions& database, const std::string& appMode,
                     const std::string& role, const std::optional<std::string>& password, std::ostream& out) {
    if (engine.name() != rt::table::kPgsqlEngineName)
        throw rt::Error("a role belongs to a database server: role works on a server database (--pg-db)");
    checkRoleName(role);

    prepareClientTables(engine, appMode);

    ServerAdmin admin(database);
    admin.run("BEGIN");
    const bool exists = !admin.run("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).empty();
    if (exists) {
        if (admin.run("SELECT 1 FROM pg_roles WHERE rolname = $1 AND (rolsuper OR rolbypassrls)", {role}).size())
            throw rt::Error("the role " + role +
                            " is a superuser or passes row security: it cannot be the clients' role");
    } else if (!password) {
        throw rt::Error("the role " + role + " does not exist: a password is needed to create it");
    }
    std::string verifier = password ? admin.passwordVerifier(*password, role) : std::string();
    try {
        if (!exists)
            admin.run("CREATE ROLE " + quoted(role) +
                          " LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION PASSWORD " +
                          admin.literal(verifier),
                      {}, admin.needsCreateRole("create the role " + role));
        else if (password)
            admin.run("ALTER ROLE " + quoted(role) + " PASSWORD " + admin.literal(verifier), {},
                      admin.needsCreateRole("set the password of the role " + role));
    } catch (...) {
        rt::wipe(verifier);
        throw;
    }
    rt::wipe(verifier);

    const std::string db = database.pgDatabase;
    admin.run("GRANT CONNECT ON DATABASE " + quoted(db) + " TO " + quoted(role), {},
              admin.needsOwner("let the role " + role + " connect to the database " + db, "the database " + db));
    const std::vector<std::string> schema = admin.run(
        "SELECT n.nspname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.oid = to_regclass($1)",
        {quoted(kCatalogue[0])});
    if (schema.empty()) throw rt::Error("the database holds no table catalogue");
    admin.run("GRANT USAGE ON SCHEMA " + quoted(schema[0]) + " TO " + quoted(role), {},
              admin.needsOwner("let the role " + role + " use the schema " + schema[0], "the schema " + schema[0]));
    const auto onTable = [&](const std::string& table) {
        return admin.needsOwner("set the rights of the role " + role + " on the table " + table,
                                "the table (orbadm create makes the tables for the user that runs it)");
    };

    // Whatever the role held before goes: read everything, write what the programs write.
    for (const char* t : kCatalogue) {
        admin.run("REVOKE ALL ON TABLE " + quoted(t) + " FROM " + quoted(role), {}, onTable(t));
        admin.run("GRANT SELECT ON TABLE " + quoted(t) + " TO " + quoted(role), {}, onTable(t));
    }
    const std::vector<std::string> tables = engine.tables();
    for (const std::string& t : tables) {
        const std::string sequence = admin.run("SELECT pg_get_serial_sequence($1, '_RECNO')", {quoted(t)}).at(0);
        admin.run("REVOKE ALL ON TABLE " + quoted(t) + " FROM " + quoted(role), {}, onTable(t));
        if (!sequence.empty())
            admin.run("REVOKE ALL ON SEQUENCE " + sequence + " FROM " + quoted(role), {}, onTable(t));
        admin.run("GRANT SELECT ON TABLE " + quoted(t) + " TO " + quoted(role), {}, onTable(t));
    }
    for (const Writes& w : kClientWrites) {
        if (w.appends) {
            admin.run("GRANT INSERT ON TABLE " + quoted(w.table) + " TO " + quoted(role), {}, onTable(w.table));
            const std::string sequence =
                admin.run("SELECT pg_get_serial_sequence($1, '_RECNO')", {quoted(w.table)}).at(0);
            admin.run("GRANT USAGE ON SEQUENCE " + sequence + " TO " + quoted(role), {}, onTable(w.table));
        }
        admin.run("GRANT UPDATE (" + std::string(w.updatedColumns) + ") ON TABLE " + quoted(w.table) + " TO " +
                      quoted(role),
                  {}, onTable(w.table));
    }
    admin.run("COMMIT");

    out << "role " << role << (exists ? (password ? ": password set, " : ": ") : ": created, ") << "reads the "
        << tables.size() << " tables of " << db
        << ", writes shortcuts (USERMENU), the log-on register (LOGONREG), requests shown (LOGONMSG), "
           "recent starts (USERRCNT), failed log-ons (LOGONFAIL) and passwords (USERFLM.PASSWORD)\n";
}

}  // namespace orb::admin
