// The throw-away PostgreSQL cluster for tests and benchmarks (see pg_cluster.h).
#include "pg_cluster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "test_env.h"

namespace testutil {

namespace {

// Inside a running test a failed step is a test failure and the test goes on; elsewhere it throws.
void fail(const std::string& message) {
    if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE() << message;
        return;
    }
    throw std::runtime_error(message);
}

// The server's notices (a database that does not exist yet for DROP ... IF EXISTS, say) are not shown.
void ignoreNotice(void*, const char*) {}

}  // namespace

std::optional<rt::table::pgsql::Connection> pgCluster(bool tcp) {
    if (env("ORB_PG_HOST").empty()) return std::nullopt;
    rt::table::pgsql::Connection c;
    c.host = tcp && !env("ORB_PG_TCP_HOST").empty() ? env("ORB_PG_TCP_HOST") : env("ORB_PG_HOST");
    c.port = env("ORB_PG_PORT");
    c.user = env("ORB_PG_USER");
    c.password = env("ORB_PG_PASSWORD");
    c.database = env("ORB_PG_DATABASE").empty() ? "postgres" : env("ORB_PG_DATABASE");
    return c;
}

PgClient::PgClient(const rt::table::pgsql::Connection& where) {
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {where.host.c_str(),     where.port.c_str(),     where.user.c_str(),
                            where.password.c_str(), where.database.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
    if (PQstatus(conn_) != CONNECTION_OK) fail(std::string("cannot connect: ") + PQerrorMessage(conn_));
}

PgClient::PgClient(const std::string& database)
    : PgClient([&] {
          auto c = pgCluster().value_or(rt::table::pgsql::Connection{});
          c.database = database;
          return c;
      }()) {}

PgClient::~PgClient() { PQfinish(conn_); }

PGresult* PgClient::query(const std::string& sql) {
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        const std::string message = sql + ": " + PQresultErrorMessage(r);
        try {
            fail(message);
        } catch (...) {
            PQclear(r);
            throw;
        }
    }
    return r;
}

std::string PgClient::exec(const std::string& sql) {
    PGresult* r = query(sql);
    std::string value;
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
    PQclear(r);
    return value;
}

PgTempDatabase::PgTempDatabase(const std::string& prefix) {
    static std::atomic<int> counter{0};
    name_ = prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    PgClient(pgCluster().value_or(rt::table::pgsql::Connection{})).exec("CREATE DATABASE " + name_);
}

PgTempDatabase::~PgTempDatabase() {
    try {
        PgClient(pgCluster().value_or(rt::table::pgsql::Connection{}))
            .exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) {
        // Outside a test a database left behind goes with the throw-away cluster.
    }
}

rt::table::pgsql::Connection PgTempDatabase::connection(bool tcp) const {
    auto c = pgCluster(tcp).value_or(rt::table::pgsql::Connection{});
    c.database = name_;
    return c;
}

namespace {

// Runs a bash command line; its standard output, and whether it ended with status 0.
bool shell(const std::string& command, std::string* out) {
    FILE* p = popen(("bash -c '" + command + "' 2>&1").c_str(), "r");
    if (!p) return false;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    return pclose(p) == 0;
}

}  // namespace

PgOwnCluster::PgOwnCluster() {
    std::string out;
    if (!shell("set -e; source " ORB_PGCLUSTER_SCRIPT " >/dev/null; orb_pg_start >/dev/null; "
               "echo \"dir=$ORB_PG_DIR\"; echo \"bin=$ORB_PG_BIN\"; echo \"port=$ORB_PG_PORT\"; "
               "echo \"password=$ORB_PG_PASSWORD\"",
               &out)) {
        error_ = "the cluster did not start: " + out;
        return;
    }
    std::istringstream lines(out);
    std::string port;
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "dir") dir_ = value;
        if (key == "bin") bin_ = value;
        if (key == "port") port = value;
        if (key == "password") password_ = value;
    }
    if (dir_.empty() || port.empty()) {
        error_ = "the cluster did not say where it is: " + out;
        return;
    }
    port_ = port;
}

PgOwnCluster::~PgOwnCluster() {
    if (!dir_.empty()) script("orb_pg_stop");
}

bool PgOwnCluster::script(const std::string& function) {
    std::string out;
    const bool done = shell("source " ORB_PGCLUSTER_SCRIPT " >/dev/null; export ORB_PG_DIR=" + dir_ +
                                " ORB_PG_BIN=" + bin_ + " ORB_PG_PORT=" + port_ + "; " + function,
                            &out);
    if (!done) error_ = function + " failed: " + out;
    return done;
}

bool PgOwnCluster::halt() { return script("orb_pg_halt"); }

bool PgOwnCluster::resume() { return script("orb_pg_resume"); }

rt::table::pgsql::Connection PgOwnCluster::connection(const std::string& database) const {
    rt::table::pgsql::Connection c;
    c.host = "127.0.0.1";
    c.port = port_;
    c.user = "postgres";
    c.password = password_;
    c.database = database;
    return c;
}

}  // namespace testutil
