// Start-up: the table set, the program control table, the end when the session cannot be set up,
// and the ways a user logs on; on both engines, the starts through MAIN on a server reached through
// the client's configuration.
#include "demo.h"
#include "orbdesk_fixture.h"

namespace orbtest {
namespace {

class StartUpTest : public OrbdeskEngineTest {};
ORB_ON_BOTH_ENGINES(StartUpTest);

TEST_P(StartUpTest, TableSetOpensFiveAreasAndBuildsMissingIndexes) {
    for (const char* key : {"10", "9", "2"}) addMenu({"0_", key, false, false, "", "X.EXE", "P", key, key, key});
    rt::vars().set("ZZAPP_MODE", Value("SYSTEM"));  // only the first three characters name the menu
    ASSERT_TRUE(orbdesk::OpenTableSet());
    struct Area {
        int number;
        std::string alias, index, key;
    };
    const std::vector<Area> expected = {
        {1, "APPMENU", "SYSMENU1", "parent+PADL(ALLTRIM(key),10,'0')"},
        {2, "SUBMENU", "SYSMENU1", ""},
        {3, "USERMENU", "USERMENU1", "USERID"},
        {4, "USERFLM", "USERFLM1", "UPPER(USERID)"},
        {5, "SECUREM", "SECUREM1", "UPPER(USERID+PROGRAM)"},
    };
    auto& areas = rt::table::areas();
    EXPECT_EQ(areas.usedAreas(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(areas.current(), 5);
    for (const Area& a : expected) {
        EXPECT_EQ(areas.alias(a.number), a.alias);
        rt::table::Table& t = areas.table(a.number);
        EXPECT_EQ(t.orderName(), a.index) << a.alias;
        if (!a.key.empty()) {
            EXPECT_TRUE(t.indexUsable(a.index, a.key)) << a.alias;
        }
    }
    // The menu index orders numeric keys by value, in both aliases.
    for (int area : {1, 2}) {
        rt::table::Table& menu = areas.table(area);
        std::vector<std::string> keys;
        for (menu.goTop(); !menu.eof(); menu.skip(1)) keys.push_back(rt::text::trim(menu.get("KEY").text()));
        EXPECT_EQ(keys, (std::vector<std::string>{"2", "9", "10"}));
    }
    EXPECT_EQ(rt::vars().number("ZDUM"), 5);
    EXPECT_TRUE(shown_.empty());

    // The program control table for the time of a window build: the lowest free area, then closed.
    areas.select(3);
    orbdesk::OpenPrgCtl();
    EXPECT_EQ(areas.areaOf("PRGCTLM"), 6);
    EXPECT_TRUE(areas.table(6).indexUsable("PRGCTLM1", "PROGRAM"));
    EXPECT_EQ(rt::vars().number("ZDUM"), 6);
    areas.select(2);
    orbdesk::ClosePrgCtl();
    EXPECT_EQ(areas.areaOf("PRGCTLM"), 0);
    EXPECT_EQ(areas.current(), 2);
}

TEST_P(StartUpTest, PrgCtlAlreadyOpenIsUsedAsItIsAndStillClosed) {
    ASSERT_TRUE(orbdesk::OpenTableSet());
    auto& areas = rt::table::areas();
    areas.select(9);
    ASSERT_TRUE(areas.use(engine(), "PRGCTLM", "PRGCTLM", false, 1));
    orbdesk::OpenPrgCtl();
    EXPECT_EQ(areas.areaOf("PRGCTLM"), 9);
    EXPECT_EQ(rt::vars().number("ZDUM"), 5);
    EXPECT_EQ(areas.table(9).orderName(), "");
    orbdesk::ClosePrgCtl();
    EXPECT_EQ(areas.areaOf("PRGCTLM"), 0);
}

TEST_P(StartUpTest, AnyMissingTableGivesFileErrWithEveryTableClosed) {
    struct Case {
        std::string appMode;
        std::string missing;  // a table left out of the database
    };
    const std::vector<Case> cases = {
        {"SYS", "SYSMENU"}, {"SYS", "USERMENU"}, {"SYS", "USERFLM"},
        {"SYS", "SECUREM"}, {"AB", ""},  // a mode of two characters names "ABMENU", which does not exist
    };
    int n = 0;
    for (const Case& c : cases) {
        freshDatabase("db" + std::to_string(n++));
        for (const auto& t : orb::schema::systemTables("SYS"))
            if (t.name != c.missing) engine().create(t.name, t.fields);
        rt::vars().set("ZZAPP_MODE", Value(c.appMode));
        shown_.clear();
        EXPECT_FALSE(orbdesk::OpenTableSet()) << c.missing;
        EXPECT_TRUE(rt::table::areas().usedAreas().empty()) << c.missing;
        EXPECT_EQ(rt::table::areas().current(), 1);
        EXPECT_EQ(shown_, (std::vector<std::string>{message("FileErr")})) << c.missing;
        EXPECT_EQ(requests_.back().icon, rt::gui::MessageIcon::Error);
    }
}

TEST_P(StartUpTest, MainEndsWhenTheSessionCannotBeSetUp) {
    // InitAppSetting fails: the configured database does not exist.
    dropDatabase();
    EXPECT_TRUE(runMain({}));
    EXPECT_TRUE(rt::table::areas().usedAreas().empty());
    EXPECT_EQ(rt::gui::findPart(window(), orbdesk::kTree), nullptr);
    EXPECT_FALSE(databaseExists());
    // One error in the user's words with the next step; what the engine or the server's client
    // library said, or the missing file, only as its detail.
    ASSERT_EQ(requests_.size(), 1u);
    const rt::gui::DialogRequest& said = requests_[0];
    EXPECT_EQ(said.icon, rt::gui::MessageIcon::Error);
    EXPECT_EQ(said.text, message(pg() ? "DbNoServer" : "DbNoFile"));
    if (pg()) {
        // The detail names the server and the database, never the password.
        EXPECT_NE(said.detail.find(db_), std::string::npos) << said.detail;
        EXPECT_NE(said.detail.find(testutil::pgCluster(true)->host), std::string::npos) << said.detail;
        EXPECT_EQ(said.detail.find(testutil::pgCluster()->password), std::string::npos);
    } else {
        EXPECT_EQ(said.detail, db_);
    }
}

TEST_P(StartUpTest, MainWithoutItsTablesShowsFileErrAndReturns) {
    emptyDatabase();  // no table at all
    EXPECT_FALSE(runMain({Value("admin"), Value("x"), Value("0")}));
    EXPECT_TRUE(wasShown(message("FileErr")));
    EXPECT_EQ(rt::gui::findPart(window(), orbdesk::kTree), nullptr);
    EXPECT_EQ(window()->title(), "Orbdesk");
}

// The demo data set, filled as orbadm fills it, started as a demo client starts: MAIN opens the
// database the client's configuration names and logs the user of the command line on.
TEST_P(StartUpTest, TheDemoSetStartsForEachDemoUser) {
    orb::demo::fill(engine());
    disconnectDb();
    struct Case {
        std::string user, password;
        std::vector<std::string> top;        // the top-level captions
        std::vector<std::string> shortcuts;  // the shortcut list
        bool upgrade;
    };
    const std::vector<Case> cases = {
        {"admin",
         "Admin#2026",
         {"Sales", "Warehouse", "Finance", "Tools", "Personnel", "How to start a program"},
         {"  01 - Order entry (ORD0001)", "  02 - Stock levels (STK0001)", "  03 - Greeting (expression) (EXP0001)"},
         true},
        {"Clerk",
         "Clerk#2026",
         {"Sales", "Warehouse", "Tools", "How to start a program"},
         {"  01 - Stock levels (STK0001)", "  02 - Extension form (FRM9001)"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        window()->clear();
        varnik::quitChannel()->setCargo("QUIT");
        rt::gui::postEvent(rt::gui::kUserEvent);
        EXPECT_TRUE(runMain({Value(c.user), Value(c.password), Value("0")}));
        EXPECT_EQ(rt::vars().text("ZZDBE_NAME"), GetParam());
        EXPECT_EQ(rt::vars().text("ZZUSER"), rt::text::upper(c.user));
        auto tree = rt::gui::findPartAs<rt::gui::TreeView>(window(), orbdesk::kTree);
        ASSERT_NE(tree, nullptr);
        std::vector<std::string> top;
        for (const auto& item : tree->rootItem()->children()) top.push_back(item->caption());
        EXPECT_EQ(top, c.top);
        auto warehouse = findItem(tree->rootItem(), "Warehouse");
        ASSERT_NE(warehouse, nullptr);
        EXPECT_EQ(dump(warehouse),
                  c.upgrade
                      ? "Stock levels, Goods receipt, Stock count, Transfers (module missing), Inventory[Valuation]"
                      : "Stock levels, Goods receipt, Transfers (module missing), Inventory[Valuation]");
        EXPECT_EQ(rt::gui::findPartAs<rt::gui::ListBox>(window(), orbdesk::kShortcutList)->lines(), c.shortcuts);
        EXPECT_EQ(rt::gui::findPart(window(), orbdesk::kButtonUpgrade) != nullptr, c.upgrade);
        varnik::quitChannel()->setCargo("");
    }
}

// ---- log-on ---------------------------------------------------------------------------------

class LogOnTest : public OrbdeskEngineTest {
protected:
    void SetUp() override {
        OrbdeskEngineTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(orbdesk::OpenTableSet());
    }

    void resetUsers(bool mapped, bool dmAcc, bool mappedWithoutPassword, bool earlierMappingOff) {
        auto t = engine().open("USERFLM", false, 1);
        for (t->goTop(); !t->eof(); t->skip(1)) {
            ASSERT_TRUE(t->lock(t->recno(), 1));
            t->markDeleted();
            t->unlock();
        }
        addUser("ADMIN", "Admin#2026!");
        addUser("CLERK", mappedWithoutPassword ? "" : "Clerk#2026!", mapped, dmAcc);
        if (earlierMappingOff) addUser("AAA", "Aaa#2026!", true, false);
    }

    int registered() {
        auto reg = engine().open("LOGONREG", false, 1);
        int n = 0;
        for (reg->goTop(); !reg->eof(); reg->skip(1)) ++n;
        return n;
    }
};
ORB_ON_BOTH_ENGINES(LogOnTest);

TEST_P(LogOnTest, TheWayFollowsCommandLineAndMapping) {
    struct Case {
        std::string name;
        std::vector<Value> args;  // the command line; fewer than three: the rest absent
        bool mapped, dmAcc, mappedWithoutPassword, earlierMappingOff;
        bool dialogAccepted;
        bool expectDialog, expectQuit;
        std::string expectUser;
        bool expectReducedButtons;
        int expectLang;
    };
    const Value admin("admin"), pw("Admin#2026!");
    // clang-format off
    const std::vector<Case> cases = {
        {"explicit", {admin, pw, Value("0")}, false, false, false, false, true, false, false, "ADMIN", false, 0},
        // Rejected values lead to the dialog (see test_languages.cpp); cancelled there, the end.
        {"explicit rejected", {admin, Value("wrong"), Value("0")}, false, false, false, false, false, true, true, "", false, 0},
        {"language not a number", {admin, pw, Value("1x")}, false, false, false, false, true, false, false, "ADMIN", false, 1},
        {"user only", {admin}, true, true, false, false, true, true, false, "CLERK", false, 0},
        {"empty language", {admin, pw, Value("")}, false, false, false, false, true, true, false, "CLERK", false, 0},
        // Mapped the old way (the names this machine reports, a copy of the password): no log-on
        // by itself any more; the dialog says why, and the user logs on with the password.
        {"mapped", {}, true, true, false, false, true, true, false, "CLERK", false, 0},
        {"mapped without password", {}, true, true, true, false, true, true, false, "ADMIN", false, 0},
        {"mapping switched off", {}, true, false, false, false, true, true, false, "CLERK", false, 0},
        {"first mapping switched off", {}, true, true, false, true, true, true, false, "CLERK", false, 0},
        {"no mapping", {}, false, false, false, false, true, true, false, "CLERK", false, 0},
        {"dialog cancelled", {}, false, false, false, false, false, true, true, "", false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetUsers(c.mapped, c.dmAcc, c.mappedWithoutPassword, c.earlierMappingOff);
        window()->clear();
        rt::vars().set("ZZLANG", Value(0));
        rt::vars().set("ZZUSER", Value(""));
        rt::vars().set("IsLogOn", Value(true));
        rt::vars().set("ZDM_ACC", Value(false));
        fs::remove_all(configHome());  // nothing remembered from the case before
        const int before = registered();
        auto text = [&](size_t i) { return i < c.args.size() ? c.args[i].text() : std::string(); };
        orbdesk::LogOnValues values{text(0), text(1), text(2)};
        if (c.args.empty()) orbdesk::AutoLogOn(values);
        // The clerk has no password when the mapping lacks one: the administrator logs on then.
        LogOnDriver driver(c.mappedWithoutPassword ? "admin" : "clerk",
                           c.mappedWithoutPassword ? "Admin#2026!" : "Clerk#2026!", c.dialogAccepted);
        bool quit = false;
        try {
            orbdesk::LogOnStep(oDlg(), values);
        } catch (const rt::QuitApp&) {
            quit = true;
        }
        EXPECT_EQ(driver.seen() > 0, c.expectDialog);
        // The dialog says why the automatic log-on did not log on where a mapping asked for it.
        if (driver.seen() > 0 && c.args.empty()) {
            EXPECT_EQ(driver.failures().front(), c.mapped && c.dmAcc ? varnik::SLL("CredNeeded") : std::string());
        }
        EXPECT_EQ(quit, c.expectQuit);
        EXPECT_FALSE(rt::vars().logical("IsLogOn"));
        if (c.expectQuit) {
            EXPECT_EQ(registered(), before);
            EXPECT_EQ(rt::gui::findPart(window(), orbdesk::kTree), nullptr);
            continue;
        }
        EXPECT_EQ(rt::vars().text("ZZUSER"), c.expectUser);
        EXPECT_EQ(rt::vars().number("ZZLANG"), c.expectLang);
        EXPECT_EQ(registered(), before + 1);
        EXPECT_NE(rt::gui::findPart(window(), orbdesk::kTree), nullptr);
        EXPECT_EQ(rt::gui::findPart(window(), orbdesk::kButtonLogOff) == nullptr, c.expectReducedButtons);
        EXPECT_FALSE(rt::vars().logical("ZDM_ACC"));  // consumed by the build
        EXPECT_TRUE(values.cPass.empty());            // cleared by the build
        EXPECT_EQ(window()->backgroundPicture(), "");
    }
}

// The account and host names the machine reports decide nothing: a mapping to them, without the
// credential file, gives no user and no password to log on with.
TEST_P(LogOnTest, TheNamesTheMachineReportsGiveNoLogOn) {
    resetUsers(true, true, false, false);
    orbdesk::LogOnValues values;
    orbdesk::AutoLogOn(values);
    EXPECT_EQ(values.cUser, "");
    EXPECT_EQ(values.cPass, "");
    EXPECT_EQ(values.noticeKey, "CredNeeded");
    EXPECT_FALSE(rt::vars().logical("ZDM_ACC"));
    EXPECT_EQ(rt::vars().text("cCMDStr"), (dir_ / "ORBDESK.EXE").string());
    EXPECT_EQ(rt::vars().get("cParameter").text(), "");
}

}  // namespace
}  // namespace orbtest
