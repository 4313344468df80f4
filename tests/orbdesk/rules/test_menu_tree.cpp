// The user's menu tree as data: rights filtering by the rights table, access levels of the program
// control table, withdrawn entries and folders, extension marks; without widgets.
#include "rules/menu_tree.h"

#include "rules/rights.h"
#include "rules_fixture.h"

namespace orbtest {
namespace {

// The tree as text: captions, a folder's children in brackets.
std::string dump(const std::vector<orbdesk::MenuNode>& nodes) {
    std::string s;
    for (const orbdesk::MenuNode& n : nodes) {
        if (!s.empty()) s += ", ";
        s += n.caption;
        if (n.folder) s += "[" + dump(n.children) + "]";
    }
    return s;
}

class MenuTreeRules : public RulesTest {};
ORB_ON_BOTH_ENGINES(MenuTreeRules);

TEST_P(MenuTreeRules, TreeHoldsWhatTheUserMaySee) {
    addRightRecord(engine(), "HIGHER", "M1", 5);
    struct Case {
        std::string user;
        int lang;
        bool levelsOpen;  // PRGCTLM open, as during a window build
        std::string tree;
    };
    const std::vector<Case> cases = {
        // Level 2 below "Folder 1": PHIGH (5) is left out, the withdrawn entry and folder too;
        // PEXT.dll exists, so Ext carries the mark; the cycle is shown but not entered again.
        {"TESTER", 0, true, "Folder 1[Two, Nine, Ten, Nested[], Ext*, Empty], Top program, Cycle[Loop[], A[B[]]]"},
        {"TESTER", 1, true,
         "Ordner 1[Zwei, Neun, Zehn, Verschachtelt[], Erw*, Leer], Oberstes Programm, Kreis[Schleife[], A[B[]]]"},
        // Level 5 grants PHIGH.
        {"HIGHER", 0, true, "Folder 1[Two, Nine, Ten, Nested[High], Ext*, Empty], Top program"},
        // No rights record: only the unrestricted top-level program (checked at level 0).
        {"NOBODY", 0, true, "Top program"},
        {"tester", 0, true, "Top program"},
        // Without the program control table no program is granted; folders still show.
        {"TESTER", 0, false, "Folder 1[Nested[]], Cycle[Loop[], A[B[]]]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + std::to_string(c.lang) + (c.levelsOpen ? " levels" : " no levels"));
        rt::vars().set("ZZLANG", rt::Value(c.lang));
        openSession(c.user);
        if (c.levelsOpen) orbdesk::OpenPrgCtl();
        const std::vector<orbdesk::MenuNode> tree = orbdesk::userMenuTree();
        EXPECT_EQ(dump(tree), c.tree);
        // The walk leaves APPMENU current.
        EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "APPMENU");
        orbdesk::ClosePrgCtl();
        rt::table::areas().closeAll();
    }
}

TEST_P(MenuTreeRules, NodesNameTheirMenuRecords) {
    openSession("TESTER");
    orbdesk::OpenPrgCtl();
    const std::vector<orbdesk::MenuNode> tree = orbdesk::userMenuTree();
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(tree[0].recno, menuRecno("Folder 1"));
    EXPECT_TRUE(tree[0].folder);
    ASSERT_FALSE(tree[0].children.empty());
    EXPECT_EQ(tree[0].children[0].recno, menuRecno("Two"));
    EXPECT_FALSE(tree[0].children[0].folder);
}

TEST_P(MenuTreeRules, SubtreeOfAFolderAtAGivenLevel) {
    openSession("TESTER");
    orbdesk::OpenPrgCtl();
    struct Case {
        std::string key;
        double level;
        std::string tree;
    };
    const std::vector<Case> cases = {
        {"100", 1, "Nine, Ten, Nested[], Ext*, Empty"},
        {"100", 5, "Two, Nine, Ten, Nested[High], Ext*, Empty"},
        {"110", 5, "High"},
        {"999", 9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + std::to_string(c.level));
        EXPECT_EQ(dump(orbdesk::menuSubtree(c.key, c.level)), c.tree);
    }
}

TEST_P(MenuTreeRules, UpgradeRightNeedsARightsRecordAndTheUpgradeLevel) {
    openSession("TESTER");
    orbdesk::OpenPrgCtl();
    EXPECT_FALSE(orbdesk::CheckUserRightUPG("TESTER", "UPGMENU"));
    addRightRecord(engine(), "UPG", "UPGMENU", 3);
    addRightRecord(engine(), "LOWUPG", "UPGMENU", 2);
    // Unlisted upgrade program: any rights record grants it.
    EXPECT_TRUE(orbdesk::CheckUserRightUPG("upg", "upgmenu"));
    addLevelRecord(engine(), "FRM0240", 3);
    orbdesk::ClosePrgCtl();
    orbdesk::OpenPrgCtl();
    EXPECT_TRUE(orbdesk::CheckUserRightUPG("UPG", "UPGMENU"));
    EXPECT_FALSE(orbdesk::CheckUserRightUPG("LOWUPG", "UPGMENU"));
}

}  // namespace
}  // namespace orbtest
