// orbadm role (see cmd_role.h): the launcher's indexes built through the table engine, the role and
// its privileges set through a plain libpq connection of the administrator.
#include "cmd_role.h"

#include <libpq-fe.h>

#include <memory>
#include <vector>

#include "cmd_sessions.h"
#include "contracts/logon_lockout.h"
#include "rules/recent_store.h"
#include "rules/table_set.h"
#include "schema.h"
#include "symbols/symbols.h"
#include "table/connect.h"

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

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The administrator's own connection for the role statements.
class Admin {
public:
    explicit Admin(const DatabaseOptions& database) {
        conn_ = PQconnectdb(serverConnectionString(database).c_str());
        if (PQstatus(conn_) != CONNECTION_OK)
            throw rt::Error("cannot connect to the database " + database.pgDatabase + ": " + message());
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    }
    ~Admin() { PQfinish(conn_); }
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;

    // The role the administrator connected as.
    std::string user() const { return PQuser(conn_); }

    // Runs a statement with text parameters; the first column of its rows. A statement the server
    // refuses for a missing privilege throws refused: what was refused, and the right it takes
    // (the server's own words follow).
    std::vector<std::string> run(const std::string& sql, const std::vector<std::string>& params = {},
                                 const std::string& refused = {}) {
        std::vector<const char*> values;
        for (const std::string& p : params) values.push_back(p.c_str());
        std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexecParams(conn_, sql.c_str(),
                                                                      static_cast<int>(values.size()), nullptr,
                                                                      values.data(), nullptr, nullptr, 0),
                                                         PQclear);
        const ExecStatusType st = PQresultStatus(r.get());
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
            const char* primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
            if (!refused.empty() && state && std::string(state) == kInsufficientPrivilege)
                throw rt::Error(refused + " (the server: " + (primary ? primary : message(r.get())) + ")");
            throw rt::Error(message(r.get()));
        }
        std::vector<std::string> rows;
        if (st == PGRES_TUPLES_OK)
            for (int i = 0; i < PQntuples(r.get()); ++i)
                rows.emplace_back(PQgetisnull(r.get(), i, 0) ? "" : PQgetvalue(r.get(), i, 0));
        return rows;
    }

    // A text as an SQL literal.
    std::string literal(const std::string& text) {
        char* l = PQescapeLiteral(conn_, text.c_str(), text.size());
        if (!l) throw rt::Error(message());
        std::string s(l);
        PQfreemem(l);
        return s;
    }

    // The stored form of a password for a role (the server's own hash, made here): the password
    // itself never travels to the server, nor lands in its statement log.
    std::string passwordVerifier(const std::string& password, const std::string& role) {
        char* v = PQencryptPasswordConn(conn_, password.c_str(), role.c_str(), nullptr);
        if (!v) throw rt::Error("cannot make the password's stored form: " + message());
        std::string s(v);
        PQfreemem(v);
        return s;
    }

private:
    std::string message(const PGresult* r = nullptr) const {
        std::string m = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
        while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
        return m;
    }

    static constexpr const char* kInsufficientPrivilege = "42501";
    PGconn* conn_ = nullptr;
};

// What a refusal of the role statements says: who was refused what, and the right it takes.
std::string mayNot(const Admin& admin, const std::string& what) {
    return "the administrator's role " + admin.user() + " may not " + what;
}
std::string needsCreateRole(const Admin& admin, const std::string& what) {
    return mayNot(admin, what) +
           ": it needs the CREATEROLE attribute (the server's administrator gives it: " + "ALTER ROLE " +
           quoted(admin.user()) + " CREATEROLE)";
}
std::string needsOwner(const Admin& admin, const std::string& what, const std::string& object) {
    return mayNot(admin, what) + ": it must own " + object + " (or be a superuser)";
}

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
    Admin admin(database);
    return !admin.run("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).empty();
}

void setUpClientRole(rt::table::Engine& engine, const DatabaseOptions& database, const std::string& appMode,
                     const std::string& role, const std::optional<std::string>& password, std::ostream& out) {
    if (engine.name() != rt::table::kPgsqlEngineName)
        throw rt::Error("a role belongs to a database server: role works on a server database (--pg-db)");
    checkRoleName(role);

    // The system tables the clients open, present before anything is granted on them.
    std::vector<std::string> missing;
    for (const orb::schema::TableDef& t : orb::schema::systemTables(appMode))
        if (t.name != orb::schema::kRequestTable && t.name != varnik::kLogOnFailureTable &&
            t.name != varnik::kLockOutSettingsTable && !engine.exists(t.name))
            missing.push_back(t.name);
    if (!missing.empty()) {
        std::string list;
        for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
        throw rt::Error("the database lacks " + list + ": run orbadm create first");
    }
    openRequests(engine);
    // The log-on failures and the lock-out settings, made when missing (a database made before
    // them): the clients add failures, and read the settings, but may not make tables.
    for (const char* table : {varnik::kLogOnFailureTable, varnik::kLockOutSettingsTable})
        if (!engine.exists(table))
            engine.create(table, orb::schema::findTable(orb::schema::systemTables(appMode), table)->fields);

    // The launcher builds the indexes of its tables when it finds them missing; the role may
    // not, so they are built here, by the launcher's own code.
    auto& v = rt::vars();
    v.set("ZZDBE_NAME", rt::Value(engine.name()));
    v.set("ZZAPP_MODE", rt::Value(rt::text::upper(rt::text::trim(appMode))));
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

    Admin admin(database);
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
                      {}, needsCreateRole(admin, "create the role " + role));
        else if (password)
            admin.run("ALTER ROLE " + quoted(role) + " PASSWORD " + admin.literal(verifier), {},
                      needsCreateRole(admin, "set the password of the role " + role));
    } catch (...) {
        rt::wipe(verifier);
        throw;
    }
    rt::wipe(verifier);

    const std::string db = database.pgDatabase;
    admin.run("GRANT CONNECT ON DATABASE " + quoted(db) + " TO " + quoted(role), {},
              needsOwner(admin, "let the role " + role + " connect to the database " + db, "the database " + db));
    const std::vector<std::string> schema = admin.run(
        "SELECT n.nspname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.oid = to_regclass($1)",
        {quoted(kCatalogue[0])});
    if (schema.empty()) throw rt::Error("the database holds no table catalogue");
    admin.run("GRANT USAGE ON SCHEMA " + quoted(schema[0]) + " TO " + quoted(role), {},
              needsOwner(admin, "let the role " + role + " use the schema " + schema[0], "the schema " + schema[0]));
    const auto onTable = [&](const std::string& table) {
        return needsOwner(admin, "set the rights of the role " + role + " on the table " + table,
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
