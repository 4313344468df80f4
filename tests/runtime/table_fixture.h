// A throw-away database for table engine tests, on either engine: the embedded one on a temporary
// file, the server one in a fresh database of the PostgreSQL cluster that scripts/test.sh starts
// (named by ORB_PG_HOST, ORB_PG_PORT, ORB_PG_USER, ORB_PG_PASSWORD, ORB_PG_DATABASE). Without a
// cluster in the environment the server cases skip.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "symbols/symbols.h"
#include "table/pgsql/pgsql_engine.h"
#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"

namespace testutil {

inline std::filesystem::path makeTempDir(const std::string& tag) {
    std::string tmpl = (std::filesystem::temp_directory_path() / ("orb-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The cluster of the environment (database: the maintenance one); nullopt when none is named.
inline std::optional<rt::table::pgsql::Connection> pgCluster(bool tcp = false) {
    if (env("ORB_PG_HOST").empty()) return std::nullopt;
    rt::table::pgsql::Connection c;
    c.host = tcp && !env("ORB_PG_TCP_HOST").empty() ? env("ORB_PG_TCP_HOST") : env("ORB_PG_HOST");
    c.port = env("ORB_PG_PORT");
    c.user = env("ORB_PG_USER");
    c.password = env("ORB_PG_PASSWORD");
    c.database = env("ORB_PG_DATABASE").empty() ? "postgres" : env("ORB_PG_DATABASE");
    return c;
}

inline constexpr const char* kNoCluster =
    "no PostgreSQL cluster in the environment (ORB_PG_HOST ...); scripts/test.sh starts one, or run "
    "bash scripts/pgcluster.sh run ctest ...";

// A plain libpq connection beside the engine's: another client. Fails the test when it cannot.
class PgClient {
public:
    explicit PgClient(const std::string& database) {
        const auto c = pgCluster();
        const std::string port = c->port;
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char* values[] = {c->host.c_str(), port.c_str(), c->user.c_str(), c->password.c_str(), database.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn_);
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    }
    ~PgClient() { PQfinish(conn_); }
    PgClient(const PgClient&) = delete;
    PgClient& operator=(const PgClient&) = delete;
    // Runs statements; returns the first value of the last result (empty when none).
    std::string exec(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        std::string value;
        if (st == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
        PQclear(r);
        return value;
    }

private:
    PGconn* conn_ = nullptr;
};

// A fresh database of the cluster, dropped again at the end.
class PgTempDatabase {
public:
    PgTempDatabase() {
        static std::atomic<int> counter{0};
        name_ = "orbt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        PgClient(maintenance()).exec("CREATE DATABASE " + name_);
    }
    ~PgTempDatabase() { PgClient(maintenance()).exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }
    const std::string& name() const { return name_; }
    rt::table::pgsql::Connection connection(bool tcp = false) const {
        auto c = *pgCluster(tcp);
        c.database = name_;
        return c;
    }

private:
    static std::string maintenance() { return pgCluster()->database; }
    std::string name_;
};

// The test's engine is its parameter: "SQLITE" or "PGSQL".
class EngineDb : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        rt::table::areas().closeAll();
        if (pg()) {
            if (!pgCluster()) GTEST_SKIP() << kNoCluster;
            pgDb_.emplace();
            std::string error;
            ASSERT_TRUE(rt::table::pgsql::connect(pgDb_->connection(), true, &error)) << error;
        } else {
            dir_ = makeTempDir("table");
            path_ = (dir_ / "data.db").string();
            std::string error;
            ASSERT_TRUE(rt::table::sqlite::connect(path_, true, &error)) << error;
        }
        rt::vars().set("ZZDBE_NAME", rt::Value(GetParam()));
        rt::table::areas().select(1);
    }
    void TearDown() override {
        rt::table::areas().closeAll();
        if (pg()) {
            rt::table::pgsql::disconnect();
            rt::table::pgsql::setReadAheadAge(50);
            pgDb_.reset();
        } else {
            rt::table::sqlite::disconnect();
            rt::table::sqlite::setReadAheadAge(50);
            std::error_code ec;
            if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
        }
    }

    bool pg() const { return GetParam() == rt::table::pgsql::kEngineName; }
    rt::table::Engine& engine() { return *rt::table::findEngine(GetParam()); }
    // An engine-qualified operation's name on this engine.
    std::string op(const char* suffix) const { return GetParam() + suffix; }
    void setReadAheadAge(int ms) {
        if (pg()) rt::table::pgsql::setReadAheadAge(ms);
        else rt::table::sqlite::setReadAheadAge(ms);
    }
    // Runs SQL through a connection of its own, as another client would.
    void otherClient(const std::string& sql) {
        if (pg()) {
            PgClient(pgDb_->name()).exec(sql);
            return;
        }
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
        sqlite3_busy_timeout(other, 5000);
        char* err = nullptr;
        const int rc = sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(other);
    }
    // The database as table_worker takes it: a file, or "pg:" and a database of the cluster.
    std::string workerTarget() const { return pg() ? "pg:" + pgDb_->name() : path_; }

    std::filesystem::path dir_;
    std::string path_;
    std::optional<PgTempDatabase> pgDb_;
};

inline std::string engineParamName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

#define ORB_ON_BOTH_ENGINES(Suite) \
    INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::Values("SQLITE", "PGSQL"), testutil::engineParamName)

}  // namespace testutil
