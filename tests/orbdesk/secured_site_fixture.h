// A secured site for the tests: the demo site on a cluster of the test's own (the roles belong to
// the cluster), its tables owned by a non-superuser administrator's role with CREATEROLE, moved by
// the real orbadm secure, with ADMIN's and CLERK's passwords set and a row of ADMIN and of CLERK in
// each per-user table. Link is a plain libpq connection, what a hostile desk sends; begin and
// logOn log on as the programs do (orb_logon_begin on a gate connection, then the user's role with
// the password and orb_logon_done). Instantiate SecuredSiteTest (or a subclass) with the PGSQL
// engine; without a cluster in the environment the cases skip.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "contracts/logon_lockout.h"
#include "orbadm_fixture.h"
#include "pg_cluster.h"

namespace orbtest {

constexpr const char* kAdminRole = "orbadmin";
constexpr const char* kAdminRolePassword = "Admin#Role2026";
constexpr const char* kGatePassword = "Gate#Pass2026";
constexpr const char* kClerkPassword = "Clerk#Own2026";
constexpr const char* kAdminPassword = "Admin#Own2026";

constexpr const char* kInsufficientPrivilege = "42501";

// One plain libpq connection: what a hostile desk sends.
class Link {
public:
    Link(const std::string& user, const std::string& password, const std::string& database) {
        const auto c = testutil::pgCluster(true);
        const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
        const char* values[] = {c->host.c_str(),  c->port.c_str(),  user.c_str(),
                                password.c_str(), database.c_str(), "10",
                                nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn_) != CONNECTION_OK) {
            error_ = PQerrorMessage(conn_);
            PQfinish(conn_);
            conn_ = nullptr;
        }
        if (conn_)
            PQsetNoticeProcessor(
                conn_, [](void*, const char*) {}, nullptr);
    }
    ~Link() {
        if (conn_) PQfinish(conn_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool ok() const { return conn_ != nullptr; }
    const std::string& error() const { return error_; }

    struct Outcome {
        std::string state;               // SQLSTATE, "" when carried out
        std::string value;               // the first value of the first row
        std::vector<std::string> first;  // the first row
        long changed = 0;                // rows an INSERT/UPDATE/DELETE changed
    };
    Outcome run(const std::string& sql) {
        Outcome o;
        if (!conn_) {
            o.state = "no connection";
            return o;
        }
        PGresult* r = PQexec(conn_, sql.c_str());
        const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        o.state = s ? s : "";
        // A connection the server ended answers with no state of its own.
        const ExecStatusType st = PQresultStatus(r);
        if (o.state.empty() && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
            o.state = "no answer: " + std::string(PQerrorMessage(conn_));
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) {
            o.value = PQgetvalue(r, 0, 0);
            for (int i = 0; i < PQnfields(r); ++i) o.first.emplace_back(PQgetvalue(r, 0, i));
        }
        o.changed = std::atol(PQcmdTuples(r));
        PQclear(r);
        return o;
    }
    std::string value(const std::string& sql) { return run(sql).value; }
    // The server's stored form of a password for a role, made by libpq as the programs make it.
    std::string verifier(const std::string& password, const std::string& role) {
        char* v = conn_ ? PQencryptPasswordConn(conn_, password.c_str(), role.c_str(), "scram-sha-256") : nullptr;
        std::string s = v ? v : "";
        PQfreemem(v);
        return s;
    }

private:
    PGconn* conn_ = nullptr;
    std::string error_;
};

class SecuredSiteTest : public OrbadmEngineTest {
protected:
    static void SetUpTestSuite() {
        if (testutil::pgCluster()) cluster_ = new testutil::PgOwnCluster();
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }

    void SetUp() override {
        if (!testutil::pgCluster()) GTEST_SKIP() << testutil::kNoCluster;
        ASSERT_TRUE(cluster_ && cluster_->ok()) << (cluster_ ? cluster_->error() : "");
        environment_ = std::make_unique<testutil::PgOwnCluster::Environment>(cluster_->variables());
        OrbadmEngineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        rt::table::areas().closeAll();

        // The administrator's role owns the database and its tables, may make roles, and is no
        // superuser.
        testutil::PgClient cluster(testutil::pgCluster()->database);
        cluster.exec(std::string("CREATE ROLE ") + kAdminRole + " LOGIN CREATEROLE PASSWORD '" + kAdminRolePassword +
                     "'");
        cluster.exec("ALTER DATABASE \"" + db_ + "\" OWNER TO " + kAdminRole);
        super().exec(
            "DO $$ DECLARE t record; BEGIN FOR t IN SELECT tablename FROM pg_tables WHERE schemaname = 'public' "
            "LOOP EXECUTE format('ALTER TABLE %I OWNER TO " +
            std::string(kAdminRole) + "', t.tablename); END LOOP; END $$");

        const AdmRun demo = adm({"demo"});
        ASSERT_EQ(demo.status, 0) << demo.err;
        const AdmRun secured = adm({"secure", "--password-stdin"}, std::string(kGatePassword) + "\n");
        ASSERT_EQ(secured.status, 0) << secured.err;
        secureOutput_ = secured.out;
        for (const auto& [id, password] : {std::pair{"CLERK", kClerkPassword}, std::pair{"ADMIN", kAdminPassword}}) {
            const AdmRun set = adm({"user", "passwd", id, "--password-stdin"}, std::string(password) + "\n");
            ASSERT_EQ(set.status, 0) << set.err;
        }

        // ADMIN's rows in every per-user table: a recent start, a live session with a request
        // to it, a failed log-on; and a live session of CLERK with a request of its own.
        ASSERT_TRUE(connectDb(false));
        append(orb::schema::kRecentTable, {{"USERID", Value("ADMIN")},
                                           {"PARENT", Value("100")},
                                           {"KEY", Value("1")},
                                           {"STARTED", Value("2026-12-01 10:00:00")},
                                           {"SEQ", Value(1)}});
        for (const auto& [id, session] : {std::pair{"ADMIN", kAdminSession}, std::pair{"CLERK", kClerkSession}}) {
            append("LOGONREG", {{"LOGINID", Value(session)},
                                {"HOST", Value("pc1")},
                                {"PROGRAM", Value("ORBDESK")},
                                {"USERID", Value(id)},
                                {"LOGON", Value("2026-12-01 09:00:00")},
                                {"LOGOFF", Value("")}});
            append(orb::schema::kRequestTable, {{"LOGINID", Value(session)},
                                                {"KIND", Value("LOGOFF")},
                                                {"TEXT", Value("closing")},
                                                {"SENT", Value("2026-12-01 11:00:00")},
                                                {"SHOWN", Value("")}});
        }
        append(varnik::kLogOnFailureTable, {{"USERID", Value("ADMIN")},
                                            {"ACCOUNT", Value("admin")},
                                            {"HOST", Value("pc0")},
                                            {"FAILED", Value("2026-12-01 08:00:00")},
                                            {"CLEARED", Value("2026-12-01 08:01:00")}});
        rt::table::areas().closeAll();
    }
    void TearDown() override {
        OrbadmEngineTest::TearDown();
        super_.reset();
        environment_.reset();
    }

    // orbadm as the administrator's role.
    AdmRun adm(const std::vector<std::string>& args, const std::string& input = {}) {
        rt::table::areas().closeAll();
        const auto c = testutil::pgCluster();
        std::vector<std::string> all = {ORBADM,    "--pg-host", c->host,     "--pg-port", c->port,
                                        "--pg-db", db_,         "--pg-user", kAdminRole};
        all.insert(all.end(), args.begin(), args.end());
        testutil::ProgramIo io;
        io.input = input;
        io.env.emplace_back("PGPASSWORD", kAdminRolePassword);
        return testutil::runProgram(all, dir_, io);
    }
    // orbadm as the cluster's superuser.
    AdmRun superAdm(const std::vector<std::string>& args) {
        rt::table::areas().closeAll();
        return orbadm(args);
    }

    // The cluster's superuser on the site's database: what is really stored.
    testutil::PgClient& super() {
        if (!super_) super_ = std::make_unique<testutil::PgClient>(db_);
        return *super_;
    }

    std::unique_ptr<Link> gate() { return std::make_unique<Link>("orbgate", kGatePassword, db_); }

    // A log-on as the programs make it: orb_logon_begin on the gate's connection opens the
    // user's role for a moment, then the role connects with the password and says it is done.
    struct Begun {
        std::string role;
        int lockedSeconds = 0;
        double waitSeconds = 0;
        int lockIfFails = 0;
    };
    Begun begin(Link& gateLink, const std::string& login, const std::string& account = "clerk",
                const std::string& host = "pc7") {
        Begun b;
        const std::string sql = "SELECT role, locked_seconds, wait_seconds, lock_if_fails FROM orb_logon_begin('" +
                                login + "', '" + account + "', '" + host + "')";
        const Link::Outcome o = gateLink.run(sql);
        EXPECT_EQ(o.state, "") << sql;
        if (o.first.size() != 4) {
            ADD_FAILURE() << "orb_logon_begin gave no row";
            return b;
        }
        b.role = o.first[0];
        b.lockedSeconds = std::stoi(o.first[1]);
        b.waitSeconds = std::stod(o.first[2]);
        b.lockIfFails = std::stoi(o.first[3]);
        return b;
    }
    std::unique_ptr<Link> logOn(const std::string& login, const std::string& password) {
        auto g = gate();
        EXPECT_TRUE(g->ok()) << g->error();
        const Begun b = begin(*g, login);
        auto link = std::make_unique<Link>(b.role, password, db_);
        if (link->ok()) {
            EXPECT_EQ(link->run("SELECT orb_logon_done()").state, "");
        }
        return link;
    }
    std::unique_ptr<Link> clerk() {
        auto link = logOn("clerk", kClerkPassword);
        EXPECT_TRUE(link->ok()) << link->error();
        return link;
    }

    // Everything stored that a desk could want to change: the tables' rows and the roles.
    std::string snapshot() {
        std::string all;
        for (const char* t : {"SYSMENU", "SECUREM", "PRGCTLM", "USERMENU", "USERFLM", "LOGONREG", "LOGONMSG",
                              "USERRCNT", "LOGONFAIL", "LOGONSET", "_TABLES", "_FIELDS", "orb_users", "orb_settings"})
            all += std::string(t) + ": " +
                   super().exec(std::string("SELECT string_agg(x::text, '|' ORDER BY x::text) FROM \"") + t + "\" x") +
                   "\n";
        all += super().exec(
            "SELECT string_agg(concat_ws(',', rolname, rolpassword, rolcanlogin, rolvaliduntil, rolsuper, "
            "rolcreaterole), '|' ORDER BY rolname) FROM pg_authid WHERE rolname LIKE 'orb%'");
        return all;
    }
    int64_t tableId(const std::string& table) {
        return std::stoll(super().exec("SELECT \"ID\" FROM \"_TABLES\" WHERE \"NAME\" = '" + table + "'"));
    }
    // The first record of a table whose column `column` (trimmed) holds `value`.
    int64_t recordOf(const std::string& table, const std::string& column, const std::string& value) {
        return std::stoll(super().exec("SELECT min(\"_RECNO\") FROM \"" + table + "\" WHERE rtrim(\"" + column +
                                       "\") = '" + value + "'"));
    }
    std::string lockKey(const std::string& table, int64_t recno) {
        return std::to_string((tableId(table) << 40) + recno);
    }

    static constexpr const char* kAdminSession = "pc1-100-1764579600000-0";
    static constexpr const char* kClerkSession = "pc7-200-1764579600000-0";

    inline static testutil::PgOwnCluster* cluster_ = nullptr;
    std::unique_ptr<testutil::PgOwnCluster::Environment> environment_;
    std::unique_ptr<testutil::PgClient> super_;
    std::string secureOutput_;
};


}  // namespace orbtest
