// The launch rule without widgets: which entries can be started (from the tree and through a
// shortcut), and what starting one gives: an expression, a missing module, or a program with its
// values (the password's place left for the launcher to fill).
#include "rules/launch.h"

#include "contracts/varnik.h"
#include "rules_fixture.h"

namespace orbtest {
namespace {

using orbdesk::Launch;
using rt::Value;

class LaunchRules : public RulesTest {
protected:
    void SetUp() override {
        RulesTest::SetUp();
        if (IsSkipped()) return;
        for (const MenuEntry& e : std::vector<MenuEntry>{
                 {"100", "150", false, false, "M1", "   EXP:SHOWMESS(\"*UD*x\")", "PE1", "Expr", "", ""},
                 {"100", "152", false, false, "M1", "NOPE.EXE", "PE3", "Missing", "", ""},
                 {"100", "153", false, false, "M1", "../PROG.EXE", "PE4", "Outside", "", ""},
             })
            addMenuRecord(engine(), e);
        makeClientFile("PROG.EXE");
        openSession("TESTER");
    }
    // The launch of the entry with this caption, reached as the tree reaches it.
    Launch launchOf(const std::string& caption, const Value& lang = Value(1)) {
        EXPECT_TRUE(orbdesk::goToTreeEntry(menuRecno(caption))) << caption;
        return orbdesk::launchOfEntry(rt::table::areas().table(), lang);
    }
};
ORB_ON_BOTH_ENGINES(LaunchRules);

TEST_P(LaunchRules, TreeEntriesThatCanBeStarted) {
    struct Case {
        std::string caption;
        bool runnable;
    };
    const std::vector<Case> cases = {
        {"Ten", true}, {"Folder 1", false}, {"Nested", false}, {"Withdrawn", false}, {"Gone", false}, {"Empty", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orbdesk::goToTreeEntry(menuRecno(c.caption)), c.runnable) << c.caption;
        EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "APPMENU");
    }
    EXPECT_FALSE(orbdesk::goToTreeEntry(0));
    EXPECT_FALSE(orbdesk::goToTreeEntry(-3));
}

TEST_P(LaunchRules, EntryGivesExpressionMissingModuleOrStart) {
    const Launch expr = launchOf("Expr");
    EXPECT_EQ(expr.kind, Launch::Kind::Evaluate);
    EXPECT_EQ(expr.command, "EXP:SHOWMESS(\"*UD*x\")");
    EXPECT_EQ(launchOf("Missing").kind, Launch::Kind::ModuleMissing);
    // A command naming a file outside the client directory names no module.
    EXPECT_EQ(launchOf("Outside").kind, Launch::Kind::ModuleMissing);
    EXPECT_EQ(launchOf("Empty").kind, Launch::Kind::ModuleMissing);

    // mp1 comes from the dynamic variable (the menu has no such field), mp2 and mp3 are nil.
    rt::vars().set("mp1", Value("first"));
    const Launch start = launchOf("Ten", Value(2));
    ASSERT_EQ(start.kind, Launch::Kind::Start);
    EXPECT_FALSE(start.passwordComesBack);
    ASSERT_EQ(start.values.size(), 10u);
    EXPECT_EQ(start.values[0].text(), (dir_ / "PROG.EXE").string());
    EXPECT_EQ(start.values[1].text(), "LOG-1");
    EXPECT_EQ(start.values[2].text(), "TESTER");
    EXPECT_TRUE(start.values[orbdesk::kPasswordSlot].isNil());
    EXPECT_EQ(start.values[4].toNumber(), 2);
    EXPECT_EQ(rt::text::trim(start.values[5].text()), "P10");
    EXPECT_EQ(rt::text::trim(start.values[6].text()), "M1");
    EXPECT_EQ(start.values[7].text(), "first");
    EXPECT_TRUE(start.values[8].isNil());
    EXPECT_TRUE(start.values[9].isNil());
}

TEST_P(LaunchRules, RunnerFormsStartTheRunner) {
    rt::vars().set("ZZLANG", Value(1));
    EXPECT_EQ(orbdesk::launchOfRunner(varnik::kSystemUpgradeMethod, "UPGMENU").kind, Launch::Kind::ModuleMissing);
    makeClientFile("QUICKHOP.EXE");
    const Launch change = orbdesk::launchOfRunner(varnik::kChangePasswordMethod, "USRMENU", true);
    ASSERT_EQ(change.kind, Launch::Kind::Start);
    EXPECT_TRUE(change.passwordComesBack);
    ASSERT_EQ(change.values.size(), 7u);
    EXPECT_EQ(change.values[0].text(), (dir_ / "QUICKHOP.EXE").string());
    EXPECT_EQ(change.values[1].text(), "LOG-1");
    EXPECT_EQ(change.values[2].text(), "TESTER");
    EXPECT_TRUE(change.values[orbdesk::kPasswordSlot].isNil());
    EXPECT_EQ(change.values[4].toNumber(), 1);
    EXPECT_EQ(change.values[5].text(), "FRM0238");
    EXPECT_EQ(change.values[6].text(), "USRMENU");
    EXPECT_FALSE(orbdesk::launchOfRunner(varnik::kSystemUpgradeMethod, "UPGMENU").passwordComesBack);
}

TEST_P(LaunchRules, ShortcutFindsItsLiveMenuEntry) {
    struct Case {
        std::string parent, key;
        bool runnable;
    };
    const std::vector<Case> cases = {
        {"100", "10", true},   {"100", " 10 ", true},  // blanks around the key do not count
        {"100", "110", false},                         // a folder
        {"100", "130", false},                         // withdrawn
        {"100", "999", false},                         // no such entry any more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parent + "/" + c.key);
        appendRecord(
            engine(), "USERMENU",
            {{"USERID", Value("TESTER")}, {"PARENT", Value(c.parent)}, {"KEY", Value(c.key)}, {"REMARK", Value("X")}});
        auto t = engine().open("USERMENU", false, 1);
        t->goBottom();
        const int64_t recno = t->recno();
        EXPECT_EQ(orbdesk::goToShortcutEntry(recno), c.runnable);
        if (c.runnable) {
            EXPECT_EQ(rt::text::trim(rt::table::areas().table().get("LANG0").text()), "Ten");
        }
    }
    EXPECT_FALSE(orbdesk::goToShortcutEntry(9999));
}

}  // namespace
}  // namespace orbtest
