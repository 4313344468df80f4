// The shortcut store without widgets: the lines of a user's shortcuts, adding (duplicates and
// folders included) and removing shortcut records.
#include "rules/shortcut_store.h"

#include "rules_fixture.h"

namespace orbtest {
namespace {

using orbdesk::StoreResult;
using rt::Value;

class ShortcutStoreRules : public RulesTest {
protected:
    void SetUp() override {
        RulesTest::SetUp();
        if (IsSkipped()) return;
        openSession("TESTER");
    }
    std::vector<std::string> lines(const std::string& user) {
        std::vector<std::string> texts;
        for (const orbdesk::ShortcutLine& l : orbdesk::userShortcutLines(user)) texts.push_back(l.text);
        return texts;
    }
    StoreResult add(const std::string& caption, const std::string& user = "TESTER") {
        return orbdesk::addShortcut(menuRecno(caption), user);
    }
};
ORB_ON_BOTH_ENGINES(ShortcutStoreRules);

TEST(ShortcutPrefix, NumbersWithAtLeastTwoDigits) {
    EXPECT_EQ(orbdesk::shortcutPrefix(1), " 01 - ");
    EXPECT_EQ(orbdesk::shortcutPrefix(42), " 42 - ");
    EXPECT_EQ(orbdesk::shortcutPrefix(100), " 100 - ");
}

TEST_P(ShortcutStoreRules, AddedShortcutsAreListedPerUserInOrder) {
    EXPECT_EQ(add("Ten").kind, StoreResult::Kind::Done);
    // Done leaves USERMENU on the new record: its line is the one a session adds.
    orbdesk::ShortcutLine added;
    ASSERT_TRUE(orbdesk::currentShortcutLine(orbdesk::kAddedPrefix, added));
    EXPECT_EQ(added.text, " *** -Ten (P10)");
    EXPECT_EQ(rt::text::trim(added.key.text()), "10");

    // The same entry again gives a second record; a folder is added like any other entry.
    EXPECT_EQ(add("Ten").kind, StoreResult::Kind::Done);
    EXPECT_EQ(add("Ext").kind, StoreResult::Kind::Done);
    EXPECT_EQ(add("Nested").kind, StoreResult::Kind::Done);
    // Another user's shortcuts, and one whose id merely begins with the user's, are not listed.
    EXPECT_EQ(add("Nine", "TEST").kind, StoreResult::Kind::Done);
    EXPECT_EQ(add("Nine", "TESTERS").kind, StoreResult::Kind::Done);
    const std::vector<std::string> expected = {"  01 - Ten (P10)", "  02 - Ten (P10)", "  03 - Ext (PEXT)*",
                                               "  04 - Nested ()"};
    EXPECT_EQ(lines("TESTER"), expected);
    EXPECT_EQ(lines("TEST"), std::vector<std::string>{"  01 - Nine (P9)"});
    EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "USERMENU");

    // The captions follow the session language.
    rt::vars().set("ZZLANG", Value(1));
    EXPECT_EQ(lines("TEST"), std::vector<std::string>{"  01 - Neun (P9)"});
}

TEST_P(ShortcutStoreRules, NothingToAddWithoutAMenuRecord) {
    EXPECT_EQ(orbdesk::addShortcut(0, "TESTER").kind, StoreResult::Kind::Nothing);
    EXPECT_EQ(orbdesk::addShortcut(-1, "TESTER").kind, StoreResult::Kind::Nothing);
    EXPECT_EQ(orbdesk::addShortcut(100000, "TESTER").kind, StoreResult::Kind::Nothing);
    EXPECT_TRUE(lines("TESTER").empty());
}

TEST_P(ShortcutStoreRules, RemovingOneOfTwoDuplicatesLeavesTheOther) {
    ASSERT_EQ(add("Ten").kind, StoreResult::Kind::Done);
    ASSERT_EQ(add("Nine").kind, StoreResult::Kind::Done);
    ASSERT_EQ(add("Ten").kind, StoreResult::Kind::Done);
    const std::vector<orbdesk::ShortcutLine> before = orbdesk::userShortcutLines("TESTER");
    ASSERT_EQ(before.size(), 3u);
    const int64_t first = static_cast<int64_t>(before[0].recno.toNumber());
    EXPECT_EQ(orbdesk::removeShortcut(first).kind, StoreResult::Kind::Done);
    // The record stays in the table, marked deleted.
    auto t = engine().open("USERMENU", false, 1);
    t->goTo(first);
    EXPECT_TRUE(t->deleted());
    const std::vector<std::string> expected = {"  01 - Nine (P9)", "  02 - Ten (P10)"};
    EXPECT_EQ(lines("TESTER"), expected);
}

}  // namespace
}  // namespace orbtest
