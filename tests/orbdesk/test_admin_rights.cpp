// The administrator's rights commands (orbadm grant, revoke, level, tree) on the demo data set, run
// as the real program, against what the launcher itself builds: its menu tree view filled by
// BuildTreeRoot after the user's table set is opened.
#include <functional>
#include <map>

#include "demo.h"
#include "orbadm_fixture.h"

namespace orbtest {
namespace {

using rt::gui::TreeItem;

class AdminRightsTest : public OrbadmEngineTest {
protected:
    void SetUp() override {
        OrbadmEngineTest::SetUp();
        if (IsSkipped()) return;
        orb::demo::fill(engine());
        rt::table::areas().closeAll();
    }

    // Every record of a table, deleted ones too, as text: a refused command must change none.
    std::vector<std::string> records(const std::string& table) {
        std::vector<std::string> rows;
        auto t = engine().open(table, false, 1);
        const int64_t last = t->lastRec();
        for (int64_t r = 1; r <= last; ++r) {
            t->goTo(r);
            if (t->eof()) continue;
            std::string row = std::to_string(r) + (t->deleted() ? "*" : " ");
            for (size_t k = 0; k < t->structure().size(); ++k) row += "|" + t->get(static_cast<int>(k)).toText();
            rows.push_back(row);
        }
        return rows;
    }

    // The levels of the records that are not deleted, by "USER/CODE" (SECUREM) or code (PRGCTLM).
    std::map<std::string, std::vector<double>> levels(const std::string& table) {
        std::map<std::string, std::vector<double>> found;
        auto t = engine().open(table, false, 1);
        for (t->goTop(); !t->eof(); t->skip(1)) {
            std::string key = rt::text::trim(t->get("PROGRAM").text());
            if (table == "SECUREM") key = rt::text::trim(t->get("USERID").text()) + "/" + key;
            found[key].push_back(t->get("ACCESS").toNumber());
        }
        return found;
    }

    // The launcher's tree for the user in the language, in orbadm tree's form: folders "Caption/",
    // program entries "Caption (CODE)", the code read from the menu record the item stands for.
    std::string launcherTree(const std::string& user, int lang) {
        rt::vars().set("ZZLANG", Value(lang));
        auto tree = buildTreeFor(user);
        auto menu = engine().open("SYSMENU", false, 1);
        std::string text;
        std::function<void(const std::shared_ptr<TreeItem>&, int)> add = [&](const std::shared_ptr<TreeItem>& under,
                                                                             int depth) {
            for (const auto& item : under->children()) {
                text += std::string(static_cast<size_t>(depth) * 2, ' ') + item->caption();
                if (item->icons().plain == orbdesk::kIconFolder) {
                    text += "/\n";
                    add(item, depth + 1);
                } else {
                    menu->goTo(orbdesk::ItemRecno(Value(std::static_pointer_cast<rt::Object>(item))));
                    text += " (" + rt::text::trim(menu->get("PARASTR").text()) + ")\n";
                }
            }
        };
        add(tree->rootItem(), 0);
        window()->clear();
        rt::table::areas().closeAll();
        return text;
    }

    std::string admTree(const std::string& user, int lang = 0) {
        const AdmRun r = orbadm({"tree", user, "--lang", std::to_string(lang)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }
};
ORB_ON_BOTH_ENGINES(AdminRightsTest);

// The tree orbadm prints for each demo user, in each language, is the launcher's own, extension
// marks (from the client directory) included.
TEST_P(AdminRightsTest, TreeOfEachDemoUserIsTheLaunchers) {
    std::ofstream(dir_ / "ORD0001.dll") << "x";
    std::ofstream(dir_ / "STK0001.dll") << "x";
    for (const orb::demo::DemoUser& u : orb::demo::users()) {
        for (int lang : {0, 1, 2}) {
            SCOPED_TRACE(u.id + " " + std::to_string(lang));
            const std::string launcher = launcherTree(u.id, lang);
            EXPECT_NE(launcher.find("*"), std::string::npos) << launcher;
            EXPECT_EQ(admTree(u.id, lang), launcher);
        }
    }
    // The log-on takes a user id in any case: so does the tool.
    EXPECT_EQ(admTree("clerk"), launcherTree("CLERK", 0));
    // The two users differ: the clerk has no Finance and fewer programs.
    const std::string admin = admTree("ADMIN"), clerk = admTree("CLERK");
    EXPECT_NE(admin.find("Finance/\n"), std::string::npos) << admin;
    EXPECT_EQ(clerk.find("Finance/"), std::string::npos) << clerk;
    EXPECT_NE(clerk.find("    Order entry* (ORD0001)\n"), std::string::npos) << clerk;
    EXPECT_EQ(clerk.find("Monthly report"), std::string::npos) << clerk;  // RPT0002 asks for 5
    EXPECT_EQ(clerk.find("Archive"), std::string::npos) << clerk;         // withdrawn
}

// A right granted with the tool shows in the tool's tree and in the launcher's; a level raised
// takes a program away from both; a revoke takes the folder away again.
TEST_P(AdminRightsTest, GrantLevelAndRevokeShowInBothTrees) {
    struct Step {
        std::vector<std::string> args;
        bool finance;  // the clerk sees the Finance folder
        bool yearEnd;  // and "Year-end closing" (LED0009, level 5) in it
    };
    const std::vector<Step> steps = {
        {{"grant", "CLERK", "FINANCE", "5"}, true, true},
        {{"level", "LED0009", "6"}, true, false},
        {{"grant", "CLERK", "FINANCE", "6"}, true, true},
        {{"revoke", "CLERK", "FINANCE"}, false, false},
    };
    EXPECT_EQ(launcherTree("CLERK", 0).find("Finance/"), std::string::npos);
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::PrintToString(s.args));
        const AdmRun r = orbadm(s.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string tool = admTree("CLERK"), launcher = launcherTree("CLERK", 0);
        EXPECT_EQ(tool, launcher);
        EXPECT_EQ(launcher.find("Finance/\n") != std::string::npos, s.finance) << launcher;
        EXPECT_EQ(launcher.find("Year-end closing (LED0009)") != std::string::npos, s.yearEnd) << launcher;
    }
}

// grant, revoke and level in turn on the demo data: each good command changes exactly its record
// (one record per user and folder, or per code); each bad one says why in one line, exits 1 (2 for
// a bad command line) and changes nothing.
TEST_P(AdminRightsTest, GrantRevokeAndLevelCases) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* key;   // the SECUREM "USER/CODE" or PRGCTLM code a good command sets
        int level;         // its level afterwards; -1: no record
        const char* says;  // a text of the output (good) or of the message (bad)
    };
    const std::vector<Case> cases = {
        {{"grant", "clerk", "finance", "3"}, 0, "CLERK/FINANCE", 3, "CLERK: FINANCE at level 3"},
        {{"grant", "CLERK", "FINANCE", "5"}, 0, "CLERK/FINANCE", 5, "(was 3)"},
        {{"grant", "CLERK", "SALES", "0"}, 0, "CLERK/SALES", 0, "(was 1)"},
        {{"grant", "CLERK", "UPGMENU", "2"}, 0, "CLERK/UPGMENU", 2, "UPGMENU at level 2"},
        {{"grant", "ADMIN", "ARCHIVE", "9"}, 0, "ADMIN/ARCHIVE", 9, "ARCHIVE at level 9"},  // withdrawn, still a folder
        {{"revoke", "CLERK", "finance"}, 0, "CLERK/FINANCE", -1, "revoked"},
        {{"revoke", "CLERK", "FINANCE"}, 1, nullptr, 0, "no right to FINANCE"},
        {{"revoke", "NOBODY", "SALES"}, 1, nullptr, 0, "no user NOBODY"},
        {{"grant", "NOBODY", "SALES", "1"}, 1, nullptr, 0, "no user NOBODY"},
        {{"grant", "CLERK", "NOSUCH", "1"}, 1, nullptr, 0, "NOSUCH"},
        {{"grant", "CLERK", "STK0001", "1"}, 1, nullptr, 0, "STK0001"},  // a program code, no folder
        {{"grant", "CLERK", "SALESXXXX", "1"}, 1, nullptr, 0, "SALESXXXX"},
        {{"grant", "CLERK", "", "1"}, 1, nullptr, 0, "menu code"},
        {{"grant", "CLERK", "HR", "10"}, 1, nullptr, 0, "0 to 9"},
        {{"grant", "--", "CLERK", "HR", "-1"}, 1, nullptr, 0, "0 to 9"},
        {{"grant", "CLERK", "HR", "-1"}, 2, nullptr, 0, "-1"},  // read as an option
        {{"grant", "CLERK", "HR", "1.5"}, 1, nullptr, 0, "0 to 9"},
        {{"grant", "CLERK", "HR", "x"}, 1, nullptr, 0, "0 to 9"},
        {{"grant", "CLERK", "HR", ""}, 1, nullptr, 0, "0 to 9"},
        {{"level", "ORD0002", "4"}, 0, "ORD0002", 4, "ORD0002 requires level 4"},
        {{"level", "ord0002", "2"}, 0, "ORD0002", 2, "(was 4)"},
        {{"level", "STK0003", "1"}, 0, "STK0003", 1, "(was 3)"},
        {{"level", "FRM0240", "9"}, 0, "FRM0240", 9, "(was 5)"},  // the system upgrade's code
        {{"level", "NOSUCH", "1"}, 1, nullptr, 0, "NOSUCH"},
        {{"level", "SALES", "1"}, 1, nullptr, 0, "SALES"},  // a folder's menu code, no program
        {{"level", "ORD0002", "12"}, 1, nullptr, 0, "0 to 9"},
        {{"grant", "CLERK", "SALES"}, 2, nullptr, 0, "usage"},
        {{"revoke", "CLERK"}, 2, nullptr, 0, "usage"},
        {{"level", "ORD0002"}, 2, nullptr, 0, "usage"},
        {{"tree"}, 2, nullptr, 0, "usage"},
        {{"tree", "CLERK", "--lang", "x"}, 2, nullptr, 0, "--lang"},
        {{"grant", "CLERK", "SALES", "1", "--lang", "1"}, 2, nullptr, 0, "--lang"},
        {{"revoke", "CLERK", "SALES", "--app-mode", "SYS"}, 2, nullptr, 0, "--app-mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto rightsBefore = records("SECUREM"), levelsBefore = records("PRGCTLM");
        const auto rightMapBefore = levels("SECUREM"), levelMapBefore = levels("PRGCTLM");
        const AdmRun r = orbadm(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            if (c.status == 1) {
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            }
            EXPECT_EQ(records("SECUREM"), rightsBefore);
            EXPECT_EQ(records("PRGCTLM"), levelsBefore);
            continue;
        }
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        const bool right = std::string(c.key).find('/') != std::string::npos;
        const auto now = levels(right ? "SECUREM" : "PRGCTLM");
        const auto it = now.find(c.key);
        if (c.level < 0) {
            EXPECT_EQ(it, now.end());
        } else {
            ASSERT_NE(it, now.end());
            EXPECT_EQ(it->second, std::vector<double>{static_cast<double>(c.level)});
        }
        // Nothing else changed: the other table not at all, this one only in the key's records.
        auto others = [&](std::map<std::string, std::vector<double>> m) {
            m.erase(c.key);
            return m;
        };
        EXPECT_EQ(others(now), others(right ? rightMapBefore : levelMapBefore));
        EXPECT_EQ(records(right ? "PRGCTLM" : "SECUREM"), right ? levelsBefore : rightsBefore);
    }
}

// A rights or level record held locked by another program (as a launcher holds the records it
// writes) is not written: the command says so and nothing changes.
TEST_P(AdminRightsTest, LockedRecordIsLeftAlone) {
    struct Case {
        std::vector<std::string> args;
        std::string table, field, value;  // the record locked: the first whose field holds value
    };
    const std::vector<Case> cases = {
        {{"grant", "CLERK", "SALES", "4"}, "SECUREM", "PROGRAM", "SALES"},
        {{"revoke", "CLERK", "SALES"}, "SECUREM", "PROGRAM", "SALES"},
        {{"level", "STK0003", "1"}, "PRGCTLM", "PROGRAM", "STK0003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto t = engine().open(c.table, false, 1);
        int64_t recno = 0;
        for (t->goTop(); !t->eof() && !recno; t->skip(1))
            if (rt::text::trim(t->get(c.field).text()) == c.value &&
                (c.table != "SECUREM" || rt::text::trim(t->get("USERID").text()) == "CLERK"))
                recno = t->recno();
        ASSERT_GT(recno, 0);
        ASSERT_TRUE(t->lock(recno, 1));
        const auto before = records(c.table);
        const AdmRun r = finish(start(c.args));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
        t->unlock();
        EXPECT_EQ(records(c.table), before);
        // Once the lock is gone the same command goes through.
        EXPECT_EQ(orbadm(c.args).status, 0);
    }
}

}  // namespace
}  // namespace orbtest
