// The menu search of the main window: a keyboard-only session in the real launcher (type, move,
// Return starts the right module with the right values, Shift+Return adds a shortcut, Escape,
// Ctrl+F and the recent entries), the recent entries after three starts, and the field's texts in
// every language. On both engines.
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "keyboard_steps.h"
#include "orbdesk_fixture.h"
#include "rules/recent_store.h"

namespace orbtest {
namespace {

using rt::gui::findPart;
using rt::gui::findPartAs;

class SearchTest : public OrbdeskEngineTest {
protected:
    void SetUp() override {
        OrbdeskEngineTest::SetUp();
        if (IsSkipped()) return;
        addUser("TESTER", "Tester#2026!");
        addRight("TESTER", "M1", 2);
        addMenu({"0_", "100", true, false, "M1", "", "", "Folder 1", "Ordner 1", "文件夹1"});
        addMenu({"100", "10", false, false, "M1", "HELPER.EXE", "HLP", "Helper", "Helfer", "帮手"});
        addMenu({"100", "20", true, false, "", "", "", "Deep", "Tief", "深"});
        addMenu({"20", "21", false, false, "M1", "HELPER.EXE", "HLR", "Helper report", "Helferbericht", "帮手报表"});
        addMenu({"100", "30", false, false, "M1", "HELPER.EXE", "STK", "Stock list", "Lagerliste", "库存"});
        addMenu({"100", "40", false, false, "M1", "MISSING.EXE", "MIS", "Missing", "Fehlt", "缺"});
        fs::create_symlink(ORBDESK_helper_module, dir_ / "HELPER.EXE");
    }

    static std::shared_ptr<rt::gui::SearchField> field() {
        return findPartAs<rt::gui::SearchField>(window(), orbdesk::kSearchField);
    }
    static std::shared_ptr<rt::gui::ResultList> results() {
        return findPartAs<rt::gui::ResultList>(window(), orbdesk::kSearchList);
    }
    static std::shared_ptr<rt::gui::TreeView> tree() { return findPartAs<rt::gui::TreeView>(window(), orbdesk::kTree); }
    static std::string pathBar() { return findPartAs<rt::gui::TextBox>(window(), orbdesk::kPathBar)->text(); }
    static bool focusIs(int id) {
        auto p = findPart(window(), id);
        return p && QApplication::focusWidget() == p->widget();
    }

    // The main window of a TESTER log-on, shown and active.
    void buildWindow(int lang = 0) {
        rt::vars().set("ZZLANG", Value(lang));
        rt::vars().set("ZDM_ACC", Value(false));
        window()->clear();
        openSession("TESTER");
        orbdesk::LogOnValues values{"tester", "x", std::to_string(lang)};
        orbdesk::BuildMainWindow(oDlg(), values);
        window()->show();
        window()->widget()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()->widget()));
    }

    // Runs the launcher's handlers for the events that come until `done` holds (at most `ms`).
    static bool handleEventsUntil(const std::function<bool()>& done, int ms = 5000) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < until;) {
            if (done()) return true;
            if (rt::gui::Event e = rt::gui::nextEvent(20)) {
                Value mp1 = e.mp1, mp2 = e.mp2, source = rt::gui::toValue(e.source);
                int code = e.code;
                orbdesk::FrmShutCut(oDlg(), code, mp1, mp2, source);
                rt::gui::dispatchEvent(e);
            }
        }
        return done();
    }

    // The file the module started next writes.
    fs::path startFile(int n) {
        const fs::path out = dir_ / ("started" + std::to_string(n) + ".txt");
        setenv("ORB_TEST_OUT", out.c_str(), 1);
        return out;
    }
    static bool startedWith(const fs::path& out, const std::string& code) {
        if (!fs::exists(out)) return false;
        const std::string text = testutil::readFile(out);
        return text.find("arg2=TESTER\n") != std::string::npos &&
               text.find("arg5=" + rt::text::padRight(code, 8) + "\n") != std::string::npos;
    }
};
ORB_ON_BOTH_ENGINES(SearchTest);

// A user who never touches the mouse finds an entry deep in a closed folder by a word of its
// caption, moves to it, starts it, adds it to the shortcuts, leaves the search and starts it again
// from the recent entries: two keys.
TEST_P(SearchTest, KeyboardOnlySearchStartsTheRightModule) {
    rt::gui::setDialogHook([this](const rt::gui::DialogRequest& r) -> std::optional<Value> {
        shown_.push_back(r.text);
        return std::nullopt;  // the real dialog shows
    });
    const fs::path first = dir_ / "started1.txt", second = dir_ / "started2.txt";
    auto lines = [] { return results() ? results()->lines() : std::vector<std::string>{}; };
    auto marked = [] {
        auto item = tree() ? tree()->markedItem() : nullptr;
        return item ? item->caption() : std::string();
    };
    std::vector<Step> steps = inTurn({
        {
            waitFor("the window is built and active, the tree has the focus",
                    [&] {
                        if (!tree()) return false;
                        if (QApplication::activeWindow() != window()->widget()) window()->widget()->activateWindow();
                        return QApplication::activeWindow() == window()->widget() && focusIs(orbdesk::kTree);
                    }),
            press("/ in the tree", {{Qt::Key_Slash, kNone}}),
            waitFor("the field has the focus, its list is open and the tree shorter",
                    [&] {
                        return focusIs(orbdesk::kSearchField) && results()->isVisible() &&
                               tree()->widget()->geometry().top() > results()->widget()->geometry().bottom();
                    }),
            {"type help", [] { return typeText("help"); }},
            waitFor("two results, the first marked in the tree",
                    [&] {
                        const std::vector<std::string> l = lines();
                        return l.size() == 2 && l[0].rfind("Helper  ", 0) == 0 && l[1].rfind("Helper report", 0) == 0 &&
                               results()->selectedPosition() == 1 && marked() == "Helper" &&
                               pathBar() == "Folder 1\\Helper(HLP)";
                    }),
            press("Down", {{Qt::Key_Down, kNone}}),
            waitFor("the second result is marked, in the tree (its folder opened) and the path bar",
                    [&] {
                        return results()->selectedPosition() == 2 && marked() == "Helper report" &&
                               tree()->markedItem()->parent()->isExpanded() &&
                               pathBar() == "Folder 1\\Deep\\Helper report(HLR)" && focusIs(orbdesk::kSearchField);
                    }),
            {"Return starts it",
             [&] {
                 startFile(1);
                 return type({{Qt::Key_Return, kNone}});
             }},
            waitFor("the module runs with the entry's values", [&] { return startedWith(first, "HLR"); }),
            press("Shift+Return adds it to the shortcuts", {{Qt::Key_Return, Qt::ShiftModifier}}),
            waitFor("the shortcut is listed",
                    [&] {
                        auto list = findPartAs<rt::gui::ListBox>(window(), orbdesk::kShortcutList);
                        return list->count() == 1 && list->line(1).find("Helper report (HLR)") != std::string::npos;
                    }),
            press("Escape", {{Qt::Key_Escape, kNone}}),
            waitFor("the field is empty, the list closed, the tree has the focus",
                    [&] { return field()->text().empty() && !results()->isVisible() && focusIs(orbdesk::kTree); }),
            press("Ctrl+F", {{Qt::Key_F, Qt::ControlModifier}}),
            waitFor("the field has the focus and the list the recent entry, marked",
                    [&] {
                        const std::vector<std::string> l = lines();
                        return focusIs(orbdesk::kSearchField) && results()->isVisible() && l.size() == 1 &&
                               l[0].rfind("Helper report", 0) == 0 && results()->selectedPosition() == 1;
                    }),
            {"Return starts it again",
             [&] {
                 startFile(2);
                 return type({{Qt::Key_Return, kNone}});
             }},
            waitFor("the module runs again", [&] { return startedWith(second, "HLR"); }),
            press("Escape, Alt+Q quits", {{Qt::Key_Escape, kNone}, {Qt::Key_Q, Qt::AltModifier}}),
        },
        answerYes("quit"),
    });
    const StepsRun run = runSteps(steps, [&] {
        EXPECT_TRUE(runMain({Value("tester"), Value("Tester#2026!"), Value("0")}));
    });
    EXPECT_EQ(run.stuck, "") << "the session stopped at this step, after: " << ::testing::PrintToString(run.done);
    EXPECT_EQ(run.at, steps.size());
    // The entry started twice is one recent entry.
    auto t = engine().open(orbdesk::kRecentTable, false, 1);
    int records = 0;
    for (t->goTop(); !t->eof(); t->skip(1)) ++records;
    EXPECT_EQ(records, 1);
}

// Three entries started (through the tree, a shortcut and the search): the field with no word
// lists them, the latest first. A start that finds no module is no start.
TEST_P(SearchTest, RecentEntriesAfterStartingThree) {
    buildWindow();
    auto startFromTree = [&](const std::string& caption) {
        auto item = findItem(tree()->rootItem(), caption);
        ASSERT_NE(item, nullptr) << caption;
        tree()->setMarkedItem(item);
        orbdesk::TreeSelected(oDlg());
    };
    startFile(1);
    startFromTree("Stock list");
    EXPECT_FALSE(waitForFile(dir_ / "started1.txt").empty());
    // Helper through a shortcut.
    tree()->setMarkedItem(findItem(tree()->rootItem(), "Helper"));
    orbdesk::ZA_BTN_ADD(oDlg());
    startFile(2);
    findPartAs<rt::gui::ListBox>(window(), orbdesk::kShortcutList)->select(1);
    orbdesk::ShortcutSelected(oDlg());
    EXPECT_FALSE(waitForFile(dir_ / "started2.txt").empty());
    startFromTree("Missing");
    EXPECT_TRUE(wasShown(message("ModuleNotFd")));
    // Helper report through the search.
    orbdesk::FocusSearch(oDlg());
    ASSERT_TRUE(handleEventsUntil([] { return focusIs(orbdesk::kSearchField) && results()->isVisible(); }));
    QTest::keyClicks(field()->lineEdit(), "bericht");
    ASSERT_TRUE(handleEventsUntil([] { return results()->count() == 1 && results()->selectedPosition() == 1; }));
    startFile(3);
    QTest::keyClick(field()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(handleEventsUntil([&] { return startedWith(dir_ / "started3.txt", "HLR"); }));

    // The field emptied: the recent entries, latest first.
    QTest::keyClick(field()->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field()->lineEdit(), Qt::Key_Backspace);
    ASSERT_TRUE(handleEventsUntil([] { return results()->count() == 3; }));
    const std::vector<std::string> lines = results()->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("Helper report  ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Helper  ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("Stock list  ", 0), 0u) << lines[2];
    EXPECT_EQ(orbdesk::recentEntries("TESTER").size(), 3u);
    // Another user has none.
    EXPECT_TRUE(orbdesk::recentEntries("OTHER").empty());
}

// The field's hint and the "nothing found" line in the session language; the list marks what
// matched.
TEST_P(SearchTest, TextsInTheSessionLanguage) {
    std::set<std::string> hints;
    for (int lang : {0, 1, 2}) {
        SCOPED_TRACE("language " + std::to_string(lang));
        buildWindow(lang);
        EXPECT_EQ(field()->placeholder(), varnik::SLL("SearchHint"));
        hints.insert(field()->placeholder());
        orbdesk::FocusSearch(oDlg());
        ASSERT_TRUE(handleEventsUntil([] { return focusIs(orbdesk::kSearchField) && results()->isVisible(); }));
        QTest::keyClicks(field()->lineEdit(), "zzz");
        ASSERT_TRUE(handleEventsUntil([] { return results()->count() == 1; }));
        EXPECT_EQ(results()->line(1), varnik::SLL("SearchNone"));
        // Return on that line starts nothing.
        const fs::path out = startFile(1);
        QTest::keyClick(field()->lineEdit(), Qt::Key_Return);
        handleEventsUntil([] { return false; }, 300);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(orbdesk::recentEntries("TESTER").empty());

        QTest::keyClick(field()->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field()->lineEdit(), "HELFER tief");
        const std::string caption = lang == 1 ? "Helferbericht" : lang == 2 ? "帮手报表" : "Helper report";
        EXPECT_TRUE(handleEventsUntil([&] {
            return results()->count() == 1 && results()->line(1).rfind(caption + "  ", 0) == 0;
        })) << results()->line(1);
        const std::vector<std::string> marks = results()->markedTexts(1);
        const std::vector<std::string> wanted =
            lang == 1 ? std::vector<std::string>{"Helfer", "Tief"} : std::vector<std::string>{};
        EXPECT_EQ(marks, wanted);
    }
    EXPECT_EQ(hints.size(), 3u);
}

}  // namespace
}  // namespace orbtest
