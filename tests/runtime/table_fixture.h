// A throw-away database for table engine tests, on either engine: the embedded one on a temporary
// file, the server one in a fresh database of the PostgreSQL cluster that scripts/test.sh starts
// (named by ORB_PG_HOST, ORB_PG_PORT, ORB_PG_USER, ORB_PG_PASSWORD, ORB_PG_DATABASE). Without a
// cluster in the environment the server cases skip.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pg_cluster.h"
#include "symbols/symbols.h"
#include "table/pgsql/pgsql_engine.h"
#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"
#include "test_files.h"

namespace testutil {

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
        if (pg())
            rt::table::pgsql::setReadAheadAge(ms);
        else
            rt::table::sqlite::setReadAheadAge(ms);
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
