// The menu search without widgets: folding, the queries a user types over the shared test menu
// (word order, case, accents, Chinese, program codes, path words, entries the user may not see,
// folders) and over a generated menu checked against a plain reading of every path, the ranking,
// the marks of a result line, and the recent entries of USERRCNT on both engines.
#include <algorithm>
#include <set>

#include "rules/menu_search.h"
#include "rules/menu_tree.h"
#include "rules/recent_store.h"
#include "rules/shortcut_store.h"
#include "rules_fixture.h"

namespace orbtest {
namespace {

using orbdesk::MenuSearchIndex;

TEST(MenuSearchFold, CaseAndAccentsFold) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ABC xyz 123", "abc xyz 123"},
        {"ÄÖÜ äöü", "aou aou"},
        {"Straße STRASSE Größe", "strasse strasse grosse"},
        {"ẞ", "ss"},
        {"Café CRÈME brûlée", "cafe creme brulee"},
        {"Łódź Ørsted Æble Œuvre Þing", "lodz orsted aeble oeuvre thing"},
        {"e\xCC\x81t\xC3\xA9", "ete"},  // a combining accent, then a composed one
        {"文件夹 Ordner", "文件夹 ordner"},
        {"Ω ж", "Ω ж"},  // no Latin letter: as it is
        {"a\xFF"
         "b",
         "a\xFF"
         "b"},  // no valid UTF-8: kept
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(orbdesk::foldForSearch(text), folded) << text;
    EXPECT_EQ(orbdesk::searchWords("  Ordner\\ZEHN/ten  ten "), (std::vector<std::string>{"ordner", "zehn", "ten"}));
}

// The captions of the results, in the order found.
std::vector<std::string> captions(const MenuSearchIndex& index, const std::string& query) {
    std::vector<std::string> found;
    for (size_t i : index.find(query, 1000)) found.push_back(index.entry(i).caption);
    return found;
}

class MenuSearchRules : public RulesTest {
protected:
    void SetUp() override {
        RulesTest::SetUp();
        if (IsSkipped()) return;
        // Beside the shared menu: German and French accents, and an entry whose code is a word
        // that other captions hold.
        addMenuRecord(engine(), {"100", "150", false, false, "M1", "PROG.EXE", "PGR", "Size report", "Größenbericht",
                                 "尺寸报表"});
        addMenuRecord(engine(),
                      {"100", "160", false, false, "M1", "PROG.EXE", "PCAFE", "Café list", "Kaffeeliste", "咖啡"});
        addMenuRecord(engine(),
                      {"100", "170", false, false, "M1", "PROG.EXE", "NINE", "Often nine", "Oft neun", "常九"});
    }

    // The index of the user's tree, made as the window build makes it.
    MenuSearchIndex indexFor(const std::string& user, int lang = 0) {
        rt::vars().set("ZZLANG", rt::Value(lang));
        openSession(user);
        orbdesk::OpenPrgCtl();
        MenuSearchIndex index;
        index.build(orbdesk::userMenuTree());
        index.setShortcuts(orbdesk::userShortcutEntries(user));
        orbdesk::ClosePrgCtl();
        return index;
    }
};
ORB_ON_BOTH_ENGINES(MenuSearchRules);

TEST_P(MenuSearchRules, QueriesOverTheTestMenu) {
    const MenuSearchIndex index = indexFor("TESTER");
    struct Case {
        const char* query;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases = {
        {"ten", {"Ten", "Often nine"}},         // the caption's start before a word inside one
        {"TEN", {"Ten", "Often nine"}},         // case
        {"folder ten", {"Ten", "Often nine"}},  // a word of the path
        {"ten folder", {"Ten", "Often nine"}},  // any order
        {"ordner zehn", {"Ten"}},               // the path and caption in German
        {"1 zehn", {"Ten"}},                    // "1" from the folder's caption
        {"zehn zzz", {}},                       // every word must be found
        {"größen", {"Size report"}},            // umlaut and ß as typed
        {"GROSSEN", {"Size report"}},           // ... folded: ö -> o, ß -> ss
        {"grossenbericht", {"Size report"}},    //
        {"CAFE", {"Café list"}},                // é -> e
        {"café", {"Café list"}},                //
        {"十", {"Ten"}},                        // Chinese: by substring
        {"报", {"Size report"}},                //
        {"文件夹1 咖", {"Café list"}},          // the folder's Chinese caption and the entry's
        {"p2", {"Two"}},                        // a program code, any case
        {"pcafe", {"Café list"}},               //
        {"nine", {"Often nine", "Nine"}},       // the exact code first, then the caption's start
        {"ext", {"Ext*"}},                      // the extension mark as the tree shows it
        {"withdrawn", {}},                      // a withdrawn entry
        {"gesperrt", {}},                       // ... and one the top level does not grant
        {"under gone", {}},                     // the entry of a withdrawn folder
        {"hidden", {}},                         // a folder without a right for the user
        {"high", {}},                           // a program above the user's level
        {"nested", {}},                         // a folder is never a result
        {"cycle", {}},                          //
        {"", {}},                               // no word, no result
        {" \\ / ", {}},                         //
    };
    for (const Case& c : cases) EXPECT_EQ(captions(index, c.query), c.found) << "query \"" << c.query << "\"";
}

// Caption starts before word starts before the rest; on a tie the user's shortcuts first, then
// the tree's order; the limit cuts the list after the best.
TEST_P(MenuSearchRules, RankingAndShortcuts) {
    addMenuRecord(engine(), {"100", "180", false, false, "M1", "PROG.EXE", "POPEN", "Open entries", "Offene Einträge",
                             "打开条目"});
    // Without shortcuts: "t" begins Two, Ten and Top program (tree order), then the rest.
    std::vector<std::string> found = captions(indexFor("TESTER"), "t");
    ASSERT_GE(found.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 3),
              (std::vector<std::string>{"Two", "Ten", "Top program"}));
    EXPECT_EQ(std::set<std::string>(found.begin() + 3, found.end()),
              (std::set<std::string>{"Ext*", "Empty", "Size report", "Café list", "Often nine", "Open entries"}));
    // "en" begins a word of "Open entries" only: it comes before the entries that hold it inside
    // a word, which keep the tree's order.
    EXPECT_EQ(captions(indexFor("TESTER"), "en"),
              (std::vector<std::string>{"Open entries", "Ten", "Size report", "Often nine"}));

    // A shortcut to Top program puts it first among its equals.
    openSession("TESTER");
    ASSERT_EQ(orbdesk::addShortcut(menuRecno("Top program"), "TESTER").kind, orbdesk::StoreResult::Kind::Done);
    rt::table::areas().closeAll();
    const MenuSearchIndex index = indexFor("TESTER");
    found = captions(index, "t");
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 3),
              (std::vector<std::string>{"Top program", "Two", "Ten"}));
    EXPECT_EQ(index.find("t", 2).size(), 2u);
    EXPECT_EQ(index.count("t"), found.size());
}

// The line of a result: caption, folders, code; the words marked where the session language's
// text holds them, accents and case as the line shows them.
TEST_P(MenuSearchRules, ResultLinesMarkWhatWasFound) {
    const MenuSearchIndex index = indexFor("TESTER", 1);
    const std::vector<size_t> found = index.find("GROSSEN ordner pgr", 10);
    ASSERT_EQ(found.size(), 1u);
    const orbdesk::SearchLine line = index.lineOf(found[0], "GROSSEN ordner pgr");
    EXPECT_EQ(line.text, "Größenbericht  \u2013  Ordner 1  (PGR)");
    std::vector<std::string> marked;
    for (const auto& [begin, end] : line.marks) marked.push_back(line.text.substr(begin, end - begin));
    EXPECT_EQ(marked, (std::vector<std::string>{"Größen", "Ordner", "PGR"}));
    // A word of another language is found, but the line has nothing of it to mark.
    const std::vector<size_t> ten = index.find("ten", 10);
    ASSERT_FALSE(ten.empty());
    EXPECT_EQ(index.lineOf(ten[0], "ten").text, "Zehn  \u2013  Ordner 1  (P10)");
    EXPECT_TRUE(index.lineOf(ten[0], "ten").marks.empty());
    EXPECT_TRUE(index.lineOf(ten[0], "").marks.empty());
}

// A generated menu of folders three deep in three languages: every query finds exactly the
// entries whose paths (captions from the top, every language) or code hold every word, as a plain
// reading of each path finds them; folders and withdrawn entries never.
TEST_P(MenuSearchRules, GeneratedMenuAgreesWithAPlainReading) {
    const std::vector<std::string> en = {"Sales", "Stock", "Ledger", "Orders", "Report", "Customer", "Invoice"};
    const std::vector<std::string> de = {"Verkauf", "Lager", "Hauptbuch", "Aufträge", "Bericht", "Kunde", "Rechnung"};
    const std::vector<std::string> zh = {"销售", "库存", "总账", "订单", "报表", "客户", "发票"};
    struct Expected {
        std::string caption, text;  // text: every path and the code, folded
    };
    std::vector<Expected> expected;
    int serial = 0;
    auto name = [&](const std::vector<std::string>& words, int n) {
        return words[static_cast<size_t>(n) % words.size()] + " " + std::to_string(n);
    };
    // Folder G (key G0..) under the top folder of TESTER's M1 right.
    for (int a = 0; a < 4; ++a) {
        const std::string ka = "9" + std::to_string(a);
        addMenuRecord(engine(), {"0_", ka, true, false, "M1", "", "", name(en, a), name(de, a), name(zh, a)});
        for (int b = 0; b < 4; ++b) {
            const std::string kb = ka + std::to_string(b);
            const int nb = a * 10 + b + 1;
            addMenuRecord(engine(), {ka, kb, true, false, "", "", "", name(en, nb), name(de, nb), name(zh, nb)});
            for (int c = 0; c < 6; ++c) {
                const int n = ++serial * 11;
                const std::string code = "G" + std::to_string(n);
                const bool stop = c == 5;
                addMenuRecord(engine(), {kb, kb + std::to_string(c), false, stop, "", "PROG.EXE", code, name(en, n),
                                         name(de, n), name(zh, n)});
                if (stop) continue;
                std::string text;
                for (const auto* words : {&en, &de, &zh})
                    text += name(*words, a) + "\\" + name(*words, nb) + "\\" + name(*words, n) + "\x01";
                expected.push_back({name(en, n), orbdesk::foldForSearch(text + code)});
            }
        }
    }
    const MenuSearchIndex index = indexFor("TESTER");
    for (const char* query : {"report", "bericht 1", "AUFTRAGE", "客户 销售", "g77", "g770", "sales 3 kunde", "1 2",
                              "stock\\orders", "ledger 销售", "7"}) {
        SCOPED_TRACE(query);
        std::multiset<std::string> plain;
        const std::vector<std::string> words = orbdesk::searchWords(query);
        for (const Expected& e : expected)
            if (std::all_of(words.begin(), words.end(),
                            [&](const std::string& w) { return e.text.find(w) != std::string::npos; }))
                plain.insert(e.caption);
        // The generated entries found (the shared menu's own entries left aside).
        std::multiset<std::string> found;
        for (size_t i : index.find(query, 100000))
            if (index.entry(i).code.rfind("G", 0) == 0) found.insert(index.entry(i).caption);
        EXPECT_EQ(found, plain);
        EXPECT_FALSE(plain.empty());
    }
}

// The recent entries: written at each start, latest first, ten per user, each entry once.
class RecentRules : public RulesTest {
protected:
    bool makesTable(const std::string& name) const override {
        return !(withoutTable_ && name == orbdesk::kRecentTable);
    }
    bool withoutTable_ = false;

    // The identity of the shared menu's entry with this English caption.
    std::string identityOf(const std::string& caption) {
        auto t = engine().open("SYSMENU", false, 1);
        t->goTo(menuRecno(caption));
        return orbdesk::entryIdentity(t->get("PARENT").text(), t->get("KEY").text());
    }
    bool start(const std::string& user, const std::string& caption) {
        auto t = engine().open("SYSMENU", false, 1);
        t->goTo(menuRecno(caption));
        return orbdesk::rememberStart(user, t->get("PARENT").text(), t->get("KEY").text());
    }
    // A start in a launcher's session, which keeps what it read.
    bool start(orbdesk::RecentStarts& session, const std::string& caption) {
        auto t = engine().open("SYSMENU", false, 1);
        t->goTo(menuRecno(caption));
        return session.remember(t->get("PARENT").text(), t->get("KEY").text());
    }
    int recordsOf(const std::string& user) {
        auto t = engine().open(orbdesk::kRecentTable, false, 1);
        int n = 0;
        for (t->goTop(); !t->eof(); t->skip(1)) n += rt::text::trim(t->get("USERID").text()) == user ? 1 : 0;
        return n;
    }
};
ORB_ON_BOTH_ENGINES(RecentRules);

TEST_P(RecentRules, LatestFirstTenPerUser) {
    EXPECT_TRUE(orbdesk::recentEntries("TESTER").empty());
    for (const char* caption : {"Ten", "Nine", "  Two  "}) EXPECT_TRUE(start("TESTER", caption)) << caption;
    EXPECT_EQ(orbdesk::recentEntries("TESTER"),
              (std::vector<std::string>{identityOf("  Two  "), identityOf("Nine"), identityOf("Ten")}));
    // Started again: first, and once.
    EXPECT_TRUE(start("TESTER", "Ten"));
    EXPECT_EQ(orbdesk::recentEntries("TESTER"),
              (std::vector<std::string>{identityOf("Ten"), identityOf("  Two  "), identityOf("Nine")}));
    EXPECT_EQ(recordsOf("TESTER"), 3);
    // Another user's starts are theirs.
    EXPECT_TRUE(start("OTHER", "Ext"));
    EXPECT_EQ(orbdesk::recentEntries("OTHER"), (std::vector<std::string>{identityOf("Ext")}));
    EXPECT_EQ(orbdesk::recentEntries("TESTER").size(), 3u);

    // Twelve entries started, one at a time and in a launcher's session that reads the records
    // once: the ten latest stay, in ten records.
    const std::vector<std::string> all = {"Ten",   "Nine",      "  Two  ", "Nested",     "High",        "Ext",
                                          "Empty", "Withdrawn", "Gone",    "Under gone", "Top program", "Cycle"};
    std::vector<std::string> latest;
    for (auto it = all.rbegin(); it != all.rbegin() + 10; ++it) latest.push_back(identityOf(*it));
    for (const bool inSession : {false, true}) {
        SCOPED_TRACE(inSession ? "in a session" : "one at a time");
        orbdesk::RecentStarts session("TESTER");
        for (const std::string& caption : all)
            EXPECT_TRUE(inSession ? start(session, caption) : start("TESTER", caption)) << caption;
        EXPECT_EQ(orbdesk::recentEntries("TESTER"), latest);
        EXPECT_EQ(session.entries(), latest);
        EXPECT_EQ(recordsOf("TESTER"), 10);
        EXPECT_EQ(recordsOf("OTHER"), 1);
    }

    // Two launchers of one user: what the other started shows in the list of the first, and a
    // start there still writes the oldest record.
    orbdesk::RecentStarts first("TESTER"), second("TESTER");
    ASSERT_TRUE(first.read(false));
    EXPECT_TRUE(start(second, "Ten"));
    EXPECT_EQ(first.entries().front(), identityOf("Ten"));
    EXPECT_TRUE(start(first, "Nine"));
    EXPECT_EQ(orbdesk::recentEntries("TESTER").front(), identityOf("Nine"));
    EXPECT_EQ(orbdesk::recentEntries("TESTER")[1], identityOf("Ten"));
    EXPECT_EQ(recordsOf("TESTER"), 10);
}

// The launcher makes the table the administrator's tool makes, and makes it itself in a database
// made before the table existed.
TEST_P(RecentRules, MadeAtTheFirstStartWhereMissing) {
    const auto tables = orb::schema::systemTables("SYS");
    const orb::schema::TableDef* def = orb::schema::findTable(tables, orbdesk::kRecentTable);
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(orb::schema::compareStructures(orbdesk::recentTableFields(), def->fields).empty());
}

class RecentRulesOldDatabase : public RecentRules {
protected:
    void SetUp() override {
        withoutTable_ = true;
        RecentRules::SetUp();
    }
};
ORB_ON_BOTH_ENGINES(RecentRulesOldDatabase);

TEST_P(RecentRulesOldDatabase, TheFirstStartMakesTheTable) {
    ASSERT_FALSE(engine().exists(orbdesk::kRecentTable));
    EXPECT_TRUE(orbdesk::recentEntries("TESTER").empty());
    EXPECT_FALSE(engine().exists(orbdesk::kRecentTable));  // reading makes nothing
    EXPECT_TRUE(start("TESTER", "Nine"));
    EXPECT_TRUE(engine().exists(orbdesk::kRecentTable));
    EXPECT_EQ(orbdesk::recentEntries("TESTER"), (std::vector<std::string>{identityOf("Nine")}));
    auto t = engine().open(orbdesk::kRecentTable, false, 1);
    EXPECT_TRUE(orb::schema::compareStructures(t->structure(), orbdesk::recentTableFields()).empty());
}

}  // namespace
}  // namespace orbtest
