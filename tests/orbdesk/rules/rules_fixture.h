// The fixture of the launcher's rules tests: no QApplication and no widget, a temporary client
// directory (nothing linked into it), a real database on the engine of the test's parameter
// ("SQLITE" or "PGSQL"; the PGSQL cases skip without a cluster in the environment) with the system
// tables and the standard menu of menu_data.h, and the table set opened for a session.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "client_dir.h"
#include "../../runtime/table_fixture.h"
#include "../menu_data.h"
#include "contracts/varnik.h"
#include "rules/table_set.h"
#include "schema.h"
#include "symbols/symbols.h"
#include "table/pgsql/pgsql_engine.h"
#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"

namespace orbtest {

class RulesTest : public ::testing::TestWithParam<std::string> {
protected:
    bool pg() const { return GetParam() == rt::table::pgsql::kEngineName; }

    void SetUp() override {
        // The rules run without an application object: nothing here may need one.
        ASSERT_EQ(QCoreApplication::instance(), nullptr);
        if (pg() && !testutil::pgCluster()) GTEST_SKIP() << testutil::kNoCluster;
        dir_ = testutil::makeClientDir("rules", {});
        ASSERT_FALSE(dir_.empty());
        varnik::init();
        rt::vars().clear();
        rt::vars().set("ZZLANG", rt::Value(0));
        std::string error;
        if (pg()) {
            pgDb_.emplace();
            ASSERT_TRUE(rt::table::pgsql::connect(pgDb_->connection(), true, &error)) << error;
            rt::table::pgsql::registerEngine();
        } else {
            ASSERT_TRUE(rt::table::sqlite::connect((dir_ / "rules.db").string(), true, &error)) << error;
            rt::table::sqlite::registerEngine();
        }
        for (const auto& t : orb::schema::systemTables("SYS"))
            if (makesTable(t.name)) engine().create(t.name, t.fields);
        rt::vars().set("ZZDBE_NAME", rt::Value(GetParam()));
        rt::vars().set("ZZAPP_MODE", rt::Value("SYS"));
        addStandardMenuData(engine(), dir_);
    }

    void TearDown() override {
        if (dir_.empty()) return;  // skipped before anything was made
        rt::table::areas().closeAll();
        rt::table::sqlite::disconnect();
        rt::table::pgsql::disconnect();
        pgDb_.reset();
        unsetenv(varnik::kClientDirVariable);
        std::filesystem::remove_all(dir_);
    }

    rt::table::Engine& engine() { return *rt::table::findEngine(GetParam()); }

    // Whether SetUp makes this system table: a test of a database made before a table existed
    // leaves it out.
    virtual bool makesTable(const std::string& /*name*/) const { return true; }

    // The session of a logged-on user with the table set open.
    void openSession(const std::string& user) {
        rt::vars().set("ZZUSER", rt::Value(user));
        rt::vars().set("ZZLOGID", rt::Value("LOG-1"));
        ASSERT_TRUE(orbdesk::openTables());
    }

    // The record number of the menu entry with this English caption (0: none).
    long long menuRecno(const std::string& caption) {
        auto t = engine().open("SYSMENU", false, 1);
        for (t->goTop(); !t->eof(); t->skip(1))
            if (rt::text::trim(t->get("LANG0").text()) == caption) return t->recno();
        return 0;
    }

    // Makes a file of the client directory (a module program or an extension module).
    void makeClientFile(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

    std::filesystem::path dir_;
    std::optional<testutil::PgTempDatabase> pgDb_;
};

}  // namespace orbtest
