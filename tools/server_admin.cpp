#include "server_admin.h"

#include <memory>

#include "table/pgsql/scram.h"
#include "value/value.h"

namespace orb::admin {

namespace {
constexpr const char* kInsufficientPrivilege = "42501";
}

std::string quotedName(const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

ServerAdmin::ServerAdmin(const DatabaseOptions& database) {
    conn_ = PQconnectdb(serverConnectionString(database).c_str());
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string why = message();
        PQfinish(conn_);
        conn_ = nullptr;
        throw rt::Error("cannot connect to the database " + database.pgDatabase + ": " + why);
    }
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

ServerAdmin::~ServerAdmin() {
    if (conn_) PQfinish(conn_);
}

std::string ServerAdmin::user() const { return PQuser(conn_); }

std::vector<std::vector<std::string>> ServerAdmin::rows(const std::string& sql,
                                                        const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()),
                                                                  nullptr, values.data(), nullptr, nullptr, 0),
                                                     PQclear);
    const ExecStatusType st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw rt::Error(message(r.get()));
    std::vector<std::vector<std::string>> out;
    if (st == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            std::vector<std::string>& row = out.emplace_back();
            for (int c = 0; c < PQnfields(r.get()); ++c)
                row.emplace_back(PQgetisnull(r.get(), i, c) ? "" : PQgetvalue(r.get(), i, c));
        }
    return out;
}

std::vector<std::string> ServerAdmin::run(const std::string& sql, const std::vector<std::string>& params,
                                          const std::string& refused) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()),
                                                                  nullptr, values.data(), nullptr, nullptr, 0),
                                                     PQclear);
    check(r.get(), refused);
    const ExecStatusType st = PQresultStatus(r.get());
    std::vector<std::string> rows;
    if (st == PGRES_TUPLES_OK)
        for (int i = 0; i < PQntuples(r.get()); ++i)
            rows.emplace_back(PQgetisnull(r.get(), i, 0) ? "" : PQgetvalue(r.get(), i, 0));
    return rows;
}

void ServerAdmin::check(const PGresult* r, const std::string& refused) const {
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return;
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (!refused.empty() && state && std::string(state) == kInsufficientPrivilege)
        throw rt::Error(refused + " (the server: " + (primary ? primary : message(r)) + ")");
    throw rt::Error(message(r));
}

void ServerAdmin::script(const std::string& sql, const std::string& refused) {
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(conn_, sql.c_str()), PQclear);
    check(r.get(), refused);
}

std::string ServerAdmin::literal(const std::string& text) {
    char* l = PQescapeLiteral(conn_, text.c_str(), text.size());
    if (!l) throw rt::Error(message());
    std::string s(l);
    PQfreemem(l);
    return s;
}

std::string ServerAdmin::passwordVerifier(const std::string& password, const std::string& role, const char* algorithm) {
    // SCRAM with the product's iteration count where the password allows it (plain ASCII).
    if (algorithm && std::string(algorithm) == "scram-sha-256")
        if (std::string v = rt::table::pgsql::scramVerifier(password); !v.empty()) return v;
    char* v = PQencryptPasswordConn(conn_, password.c_str(), role.c_str(), algorithm);
    if (!v) throw rt::Error("cannot make the password's stored form: " + message());
    std::string s(v);
    PQfreemem(v);
    return s;
}

std::string ServerAdmin::mayNot(const std::string& what) const {
    return "the administrator's role " + user() + " may not " + what;
}

std::string ServerAdmin::needsCreateRole(const std::string& what) const {
    return mayNot(what) + ": it needs the CREATEROLE attribute (the server's administrator gives it: " + "ALTER ROLE " +
           quotedName(user()) + " CREATEROLE)";
}

std::string ServerAdmin::needsOwner(const std::string& what, const std::string& object) const {
    return mayNot(what) + ": it must own " + object + " (or be a superuser)";
}

std::string ServerAdmin::message(const PGresult* r) const {
    std::string m = r ? PQresultErrorMessage(r) : PQerrorMessage(conn_);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
}

}  // namespace orb::admin
