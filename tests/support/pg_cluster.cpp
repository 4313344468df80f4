// The throw-away PostgreSQL cluster for tests and benchmarks (see pg_cluster.h).
#include "pg_cluster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "run_program.h"
#include "test_env.h"
#include "test_files.h"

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

PgOwnCluster::PgOwnCluster(const Tls& tls) {
    const std::filesystem::path work = makeTempDir("pgown");
    ProgramIo io;
    if (!tls.certificate.empty() || !tls.key.empty()) {
        io.env = {{"ORB_PG_SSL_CERT", tls.certificate}, {"ORB_PG_SSL_KEY", tls.key}};
    }
    const ProgramRun run = runProgram({"/bin/bash", ORB_PGCLUSTER_SCRIPT, "start"}, work, io);
    std::filesystem::remove_all(work);
    if (run.status != 0) {
        error_ = "a cluster of the test's own did not start: " + run.err;
        fail(error_);
        return;
    }
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos && line.rfind("ORB_PG_", 0) == 0)
            env_[line.substr(0, eq)] = line.substr(eq + 1);
    if (env_.count("ORB_PG_DIR") == 0 || env_.count("ORB_PG_PORT") == 0) {
        env_.clear();
        error_ = "the cluster script named no cluster: " + run.out;
        fail(error_);
    }
}

PgOwnCluster::~PgOwnCluster() {
    if (env_.empty()) return;
    try {
        const std::filesystem::path work = makeTempDir("pgown");
        runProgram({"/bin/bash", ORB_PGCLUSTER_SCRIPT, "stop", env_["ORB_PG_DIR"]}, work);
        std::filesystem::remove_all(work);
    } catch (...) {
        // A cluster left running goes with the machine's temporary folder.
    }
}

bool PgOwnCluster::script(const std::string& function) {
    const std::filesystem::path work = makeTempDir("pgown");
    ProgramIo io;
    for (const char* name : {"ORB_PG_DIR", "ORB_PG_BIN", "ORB_PG_PORT"}) io.env.push_back({name, env_[name]});
    const ProgramRun run =
        runProgram({"/bin/bash", "-c", std::string("source ") + ORB_PGCLUSTER_SCRIPT + " >/dev/null && " + function},
                   work, io);
    std::filesystem::remove_all(work);
    if (run.status != 0) error_ = function + " failed: " + run.out + run.err;
    return run.status == 0;
}

bool PgOwnCluster::halt() { return script("orb_pg_halt"); }

bool PgOwnCluster::resume() { return script("orb_pg_resume"); }

rt::table::pgsql::Connection PgOwnCluster::connection(const std::string& database) const {
    rt::table::pgsql::Connection c;
    c.host = env_.count("ORB_PG_TCP_HOST") ? env_.at("ORB_PG_TCP_HOST") : "127.0.0.1";
    c.port = env_.count("ORB_PG_PORT") ? env_.at("ORB_PG_PORT") : "";
    c.user = env_.count("ORB_PG_USER") ? env_.at("ORB_PG_USER") : "postgres";
    c.password = env_.count("ORB_PG_PASSWORD") ? env_.at("ORB_PG_PASSWORD") : "";
    c.database = database;
    return c;
}

PgOwnCluster::Environment::Environment(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const char* was = getenv(name.c_str());
        saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
        setenv(name.c_str(), value.c_str(), 1);
    }
}

PgOwnCluster::Environment::~Environment() {
    for (const auto& [name, was] : saved_) {
        if (was)
            setenv(name.c_str(), was->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

}  // namespace testutil
