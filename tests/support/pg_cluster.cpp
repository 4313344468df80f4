// The throw-away PostgreSQL cluster for tests and benchmarks (see pg_cluster.h).
#include "pg_cluster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace testutil
