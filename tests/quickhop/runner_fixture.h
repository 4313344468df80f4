// The fixture of the runner's tests: a temporary client directory with the built plug-ins,
// programs and catalogue, a real database with the system tables and one user, and a dialog hook
// that records every message.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client.h"
#include "crypto.h"
#include "config.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "menumethod.h"
#include "quickhop.h"
#include "schema.h"
#include "symbols/symbols.h"
#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"
#include "client_dir.h"
#include "test_files.h"

namespace quickhop_test {

namespace fs = std::filesystem;
using rt::Value;

inline constexpr const char* kUser = "ANN";
inline constexpr const char* kPassword = "secret-1";

class QuickhopTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testutil::makeClientDir("quickhop");
        ASSERT_FALSE(dir_.empty());
        for (const char* f : {"QUICKHOP.EXE", "FRM9001.dll"})
            if (fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / f))
                fs::create_symlink(fs::path(ORB_BUILD_CLIENT_DIR) / f, dir_ / f);
        varnik::init();
        quickhop::registerRoutines();
        rt::vars().clear();
        rt::vars().set("ZZLANG", Value(0));
        db_ = (dir_ / "orbdesk.db").string();
        ASSERT_TRUE(rt::table::sqlite::connect(db_, true));
        rt::table::Engine& engine = rt::table::sqlite::registerEngine();
        for (const auto& t : orb::schema::systemTables("SYS")) engine.create(t.name, t.fields);
        rt::vars().set("ZZDBE_NAME", Value("SQLITE"));
        addUser(kUser, kPassword);
        rt::gui::setDialogHook([this](const rt::gui::DialogRequest& r) -> std::optional<Value> {
            shown_.push_back(r.detail.empty() ? r.text : r.text + "\n" + r.detail);
            return Value(false);
        });
    }

    void TearDown() override {
        rt::gui::setDialogHook({});
        rt::gui::appWindow()->clear();
        rt::gui::discardEvents();
        rt::table::areas().closeAll();
        rt::table::sqlite::disconnect();
        unsetenv(varnik::kClientDirVariable);
        fs::remove_all(dir_);
    }

    rt::table::Engine& engine() { return *rt::table::findEngine("SQLITE"); }

    void addUser(const std::string& id, const std::string& password) {
        auto users = engine().open("USERFLM", false, 1);
        ASSERT_TRUE(users->append());
        users->put("USERID", Value(id));
        // Stored as the programs store it, at the cheapest hash cost (see kTestHashCost).
        users->put("PASSWORD", Value(varnik::storeLogOnPassword(password, varnik::PasswordHashCost{1, 8192})));
        users->commit();
        users->unlock();
    }

    // The stored form of a user's password, exactly as the table holds it.
    std::string storedPassword(const std::string& id) {
        auto users = engine().open("USERFLM", false, 1);
        for (users->goTop(); !users->eof(); users->skip(1))
            if (rt::text::trim(users->get("USERID").text()) == id) return users->get("PASSWORD").text();
        return {};
    }

    // Whether the log-on check accepts the pair (as a fresh log-on would).
    bool logsOn(const std::string& user, const std::string& password) {
        // false: the check alone, without the log-on dialog for refused values.
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd",
                                            {Value(user), Value(password), Value(0), Value(false)});
        return r.items()[1].isLogical() && r.items()[1].logical();
    }

    // Rows of the log-on register: LOGINID, PROGRAM, USERID, LOGOFF.
    std::vector<std::vector<std::string>> registerRows() {
        std::vector<std::vector<std::string>> rows;
        auto reg = engine().open("LOGONREG", false, 1);
        for (reg->goTop(); !reg->eof(); reg->skip(1)) {
            std::vector<std::string> row;
            for (const char* f : {"LOGINID", "PROGRAM", "USERID", "LOGOFF"})
                row.push_back(rt::text::trim(reg->get(f).text()));
            rows.push_back(row);
        }
        return rows;
    }

    // Runs the queued events through KVEX0008, as the runner's loop does, without its end test.
    void pump() {
        for (rt::gui::Event e = rt::gui::nextEvent(0); e; e = rt::gui::nextEvent(0))
            varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent",
                                {Value(e.code), e.mp1, e.mp2, rt::gui::toValue(e.source)});
    }

    std::shared_ptr<rt::gui::DrawingArea> area() { return rt::gui::appWindow()->drawingArea(); }

    // The nine runner values for a method, logged on as the fixture's user.
    std::vector<Value> runnerValues(const std::string& method, const std::string& password = kPassword) {
        return {Value("LOG-1"),   Value(kUser), Value(password), Value("0"), Value(method),
                Value("USRMENU"), Value(),      Value(),         Value()};
    }

    fs::path dir_;
    std::string db_;
    std::vector<std::string> shown_;
};

using testutil::readFile;

}  // namespace quickhop_test
