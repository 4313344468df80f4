// The personal shortcuts: the list and aUserMenu beside it, adding and removing (also against
// another real process), launching, the right-click menus and the keyboard hook, and several
// launcher processes working on one user's shortcuts at once.
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <random>
#include <regex>
#include <set>

#include "orbdesk_fixture.h"

namespace orbtest {
namespace {

using rt::gui::ListBox;
using rt::gui::PopupMenu;
using rt::gui::TreeView;

struct Shortcut {
    std::string user, parent, key, en, de, zh, remark;
};

class ShortcutTest : public OrbdeskEngineTest {
protected:
    void SetUp() override {
        OrbdeskEngineTest::SetUp();
        if (IsSkipped()) return;
        addStandardMenu();
    }

    int64_t addShortcut(const Shortcut& s) {
        auto t = engine().open("USERMENU", false, 1);
        EXPECT_TRUE(t->append());
        for (const auto& [f, v] : std::vector<std::pair<const char*, std::string>>{{"USERID", s.user},
                                                                                   {"PARENT", s.parent},
                                                                                   {"KEY", s.key},
                                                                                   {"LANG0", s.en},
                                                                                   {"LANG1", s.de},
                                                                                   {"LANG2", s.zh},
                                                                                   {"REMARK", s.remark}})
            t->put(f, Value(v));
        const int64_t recno = t->recno();
        t->unlock();
        return recno;
    }
    // Shortcuts to entries of the standard menu.
    Shortcut two(const std::string& user) { return {user, "100", "2", "  Two  ", "Zwei", "二", "P2"}; }
    Shortcut nine(const std::string& user) { return {user, "100", "9", "Nine", "Neun", "九", "P9"}; }
    Shortcut ten(const std::string& user) { return {user, "100", "10", "Ten", "Zehn", "十", "P10"}; }

    // Logs the user on as far as the launcher is concerned: table set and the window build.
    void logOn(const std::string& user, int lang = 0) {
        rt::vars().set("ZZLANG", Value(lang));
        window()->clear();
        openSession(user);
        rt::vars().set("ZDM_ACC", Value(false));
        orbdesk::LogOnValues values{user, "x", std::to_string(lang)};
        orbdesk::BuildMainWindow(oDlg(), values);
        pump();
    }

    static std::shared_ptr<ListBox> list() { return rt::gui::findPartAs<ListBox>(window(), orbdesk::kShortcutList); }
    static std::shared_ptr<TreeView> tree() { return rt::gui::findPartAs<TreeView>(window(), orbdesk::kTree); }
    static rt::ValueList& userMenu() { return rt::vars().get("aUserMenu").items(); }
    static std::vector<int64_t> recnos() {
        std::vector<int64_t> r;
        for (const Value& e : userMenu()) r.push_back(static_cast<int64_t>(e.items()[2].toNumber()));
        return r;
    }
    // The list and aUserMenu agree line by line.
    static void expectInStep() {
        ASSERT_NE(list(), nullptr);
        ASSERT_EQ(userMenu().size(), static_cast<size_t>(list()->count()));
        for (int i = 1; i <= list()->count(); ++i) {
            const Value& e = userMenu()[static_cast<size_t>(i - 1)];
            ASSERT_TRUE(e.isArray() && e.items().size() == 3);
            EXPECT_EQ(e.items()[0].text(), list()->line(i)) << i;
        }
    }

    void markTree(const std::string& caption) {
        auto item = findItem(tree()->rootItem(), caption);
        ASSERT_NE(item, nullptr) << caption;
        tree()->setMarkedItem(item);
        pump();
    }
    // The right-click menu of a control, shown by a right-click as Qt reports it.
    std::shared_ptr<PopupMenu> rightClick(int id) {
        auto part = rt::gui::findPart(window(), id);
        if (!part) return nullptr;
        emit part->widget()->customContextMenuRequested(QPoint(5, 5));
        pump();
        for (const auto& child : part->children())
            if (auto menu = std::dynamic_pointer_cast<PopupMenu>(child)) return menu;
        return nullptr;
    }
    void choose(const std::shared_ptr<PopupMenu>& menu, int entry) {
        ASSERT_NE(menu->entryAction(entry), nullptr) << entry;
        menu->entryAction(entry)->trigger();
        pump();
    }
    static std::string dumpMenu(const std::shared_ptr<PopupMenu>& menu) {
        std::string s;
        for (QAction* a : menu->menu()->actions()) {
            if (!s.empty()) s += "|";
            s += a->isSeparator() ? "---" : a->text().toStdString();
        }
        return s;
    }

    struct Record {
        bool exists = false, deleted = false;
        std::map<std::string, std::string> fields;
    };
    Record record(int64_t recno) {
        auto t = engine().open("USERMENU", false, 1);
        Record r;
        if (recno < 1 || recno > t->lastRec()) return r;
        t->goTo(recno);
        r.exists = !t->eof();  // a number reserved by an append that was never stored is no record
        r.deleted = t->deleted();
        for (const char* f : {"USERID", "PARENT", "KEY", "LANG0", "LANG1", "LANG2", "REMARK"})
            r.fields[f] = t->get(f).text();
        return r;
    }
    // The record numbers of the user's records not marked deleted, in record order.
    std::vector<int64_t> liveRecords(const std::string& user) {
        auto t = engine().open("USERMENU", false, 1);
        std::vector<int64_t> r;
        const int64_t last = t->lastRec();
        for (int64_t n = 1; n <= last; ++n) {
            t->goTo(n);
            if (t->eof()) continue;  // a number reserved by an append that was never stored
            if (!t->deleted() && rt::text::trimRight(t->get("USERID").text()) == user) r.push_back(n);
        }
        return r;
    }
    static std::string pad(const std::string& s, size_t n) { return rt::text::padRight(s, n); }
};
ORB_ON_BOTH_ENGINES(ShortcutTest);

// ---- the list ------------------------------------------------------------------------------------

TEST_P(ShortcutTest, ListShowsEachUsersOwnShortcutsInIndexOrder) {
    const int64_t r1 = addShortcut(two("TESTER"));
    const int64_t r2 = addShortcut(nine("TEST"));  // an id TESTER begins with
    const int64_t r3 = addShortcut({"TESTER2", "100", "120", "Ext", "Erw", "扩展", "PEXT"});  // begins with TESTER
    const int64_t r4 = addShortcut({"TESTER", "100", "10", "Ten", "Zehn", "十", ""});
    const int64_t gone = addShortcut(nine("TESTER"));
    const int64_t r6 = addShortcut({"TESTER", "100", "120", " Ext ", "Erw", "扩展", " PEXT "});
    const int64_t r7 = addShortcut(nine("tester"));
    {
        auto t = engine().open("USERMENU", false, 1);
        t->goTo(gone);
        ASSERT_TRUE(t->lock(gone, 1));
        t->markDeleted();
        t->unlock();
    }
    struct Case {
        std::string user;
        int lang;
        std::vector<std::string> lines;
        std::vector<int64_t> recnos;
    };
    const std::vector<Case> cases = {
        {"TESTER", 0, {"  01 - Two (P2)", "  02 - Ten ()", "  03 - Ext (PEXT)*"}, {r1, r4, r6}},
        {"TESTER", 1, {"  01 - Zwei (P2)", "  02 - Zehn ()", "  03 - Erw (PEXT)*"}, {r1, r4, r6}},
        {"TESTER", 2, {"  01 - 二 (P2)", "  02 - 十 ()", "  03 - 扩展 (PEXT)*"}, {r1, r4, r6}},
        // A language without a caption field shows the captions of language 0.
        {"TESTER", 7, {"  01 - Two (P2)", "  02 - Ten ()", "  03 - Ext (PEXT)*"}, {r1, r4, r6}},
        {"TEST", 0, {"  01 - Nine (P9)"}, {r2}},
        {"TESTER2", 0, {"  01 - Ext (PEXT)*"}, {r3}},
        {"tester", 0, {"  01 - Nine (P9)"}, {r7}},  // the index key is the bare USERID: case counts
        {"NOBODY", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + std::to_string(c.lang));
        logOn(c.user, c.lang);
        EXPECT_EQ(list()->lines(), c.lines);
        EXPECT_EQ(recnos(), c.recnos);
        expectInStep();
        // Built again on an emptied list box: the same lines, USERMENU left selected.
        list()->clear();
        orbdesk::BuildUserMenu(rt::gui::toValue(list()));
        EXPECT_EQ(list()->lines(), c.lines);
        EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "USERMENU");
    }
    // Element 2 is the KEY as stored.
    logOn("TESTER");
    EXPECT_EQ(userMenu()[0].items()[1].text(), pad("2", 12));
    // Without the extension module file the line ends with ")".
    fs::remove(dir_ / "PEXT.dll");
    logOn("TESTER");
    EXPECT_EQ(list()->line(3), "  03 - Ext (PEXT)");
}

TEST_P(ShortcutTest, LineNumbersAbove99KeepTheirDigits) {
    for (int i = 0; i < 101; ++i) addShortcut(two("MANY"));
    logOn("MANY");
    ASSERT_EQ(list()->count(), 101);
    EXPECT_EQ(list()->line(9), "  09 - Two (P2)");
    EXPECT_EQ(list()->line(99), "  99 - Two (P2)");
    EXPECT_EQ(list()->line(100), "  100 - Two (P2)");
    EXPECT_EQ(list()->line(101), "  101 - Two (P2)");
    expectInStep();
}

TEST_P(ShortcutTest, LogOffAndOnAgainKeepsOneElementPerLine) {
    addRight("OTHER", "M1", 2);
    addShortcut(two("TESTER"));
    addShortcut(ten("TESTER"));
    addShortcut(nine("OTHER"));
    logOn("TESTER");
    markTree("Nine");
    orbdesk::ZA_BTN_ADD(oDlg());
    EXPECT_EQ(list()->lines(), (std::vector<std::string>{"  01 - Two (P2)", "  02 - Ten (P10)", " *** -Nine (P9)"}));
    expectInStep();

    ASSERT_TRUE(orbdesk::AppLogOff(oDlg()));
    EXPECT_EQ(list(), nullptr);
    openSession("OTHER");
    orbdesk::LogOnValues values{"OTHER", "x", "0"};
    orbdesk::BuildMainWindow(oDlg(), values);
    EXPECT_EQ(list()->lines(), (std::vector<std::string>{"  01 - Nine (P9)"}));
    expectInStep();

    ASSERT_TRUE(orbdesk::AppLogOff(oDlg()));
    openSession("TESTER");
    orbdesk::BuildMainWindow(oDlg(), values);
    EXPECT_EQ(list()->lines(), (std::vector<std::string>{"  01 - Two (P2)", "  02 - Ten (P10)", "  03 - Nine (P9)"}));
    expectInStep();
}

// ---- adding and removing ---------------------------------------------------------------------------

TEST_P(ShortcutTest, AddingAppendsARecordAndALineAtOnce) {
    logOn("TESTER");
    markTree("Two");
    auto add = rt::gui::findPartAs<rt::gui::PushButton>(window(), orbdesk::kButtonAdd);
    ASSERT_TRUE(add->isEnabled());
    add->button()->click();  // the button, through the event queue
    pump();
    ASSERT_EQ(list()->lines(), (std::vector<std::string>{" *** -Two (P2)"}));
    expectInStep();
    EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "USERMENU");
    const int64_t first = recnos().at(0);
    const Record r = record(first);
    ASSERT_TRUE(r.exists);
    EXPECT_FALSE(r.deleted);
    const std::map<std::string, std::string> stored = {{"USERID", pad("TESTER", 8)}, {"PARENT", pad("100", 12)},
                                                       {"KEY", pad("2", 12)},        {"LANG0", pad("  Two  ", 60)},
                                                       {"LANG1", pad("Zwei", 60)},   {"LANG2", pad("二", 60)},
                                                       {"REMARK", pad("P2", 8)}};
    EXPECT_EQ(r.fields, stored);
    EXPECT_EQ(userMenu()[0].items()[1].text(), pad("2", 12));
    EXPECT_FALSE(rt::table::areas().table().locked(first));  // released after the write

    // The same entry again: a second record and a second line.
    orbdesk::ZA_BTN_ADD(oDlg());
    EXPECT_EQ(list()->lines(), (std::vector<std::string>{" *** -Two (P2)", " *** -Two (P2)"}));
    EXPECT_EQ(recnos().size(), 2u);
    EXPECT_NE(recnos()[0], recnos()[1]);

    // A folder, through the tree's right-click menu while the add button is disabled.
    markTree("Folder 1");
    EXPECT_FALSE(add->isEnabled());
    auto menu = rightClick(orbdesk::kTree);
    ASSERT_NE(menu, nullptr);
    choose(menu, menu->entryCount());
    EXPECT_EQ(list()->line(3), " *** -Folder 1 ()");
    expectInStep();
    EXPECT_EQ(record(recnos()[2]).fields["PARENT"], pad("0_", 12));

    // No marked item, or an item naming no record of the menu: nothing.
    tree()->setMarkedItem(nullptr);
    orbdesk::ZA_BTN_ADD(oDlg());
    tree()->setMarkedItem(tree()->addItem(nullptr, "Stray", {}, Value("       999")));
    orbdesk::ZA_BTN_ADD(oDlg());
    EXPECT_EQ(list()->count(), 3);
    EXPECT_EQ(liveRecords("TESTER").size(), 3u);
    EXPECT_TRUE(liveRecords("").empty());

    // The next build numbers them.
    logOn("TESTER");
    EXPECT_EQ(list()->lines(), (std::vector<std::string>{"  01 - Two (P2)", "  02 - Two (P2)", "  03 - Folder 1 ()"}));
}

TEST_P(ShortcutTest, RemovingMarksTheRecordDeletedAndTakesTheLineAway) {
    const int64_t r1 = addShortcut(two("TESTER"));
    const int64_t r2 = addShortcut(nine("TESTER"));
    const int64_t r3 = addShortcut(ten("TESTER"));
    logOn("TESTER");
    const std::vector<std::string> before = {"  01 - Two (P2)", "  02 - Nine (P9)", "  03 - Ten (P10)"};
    ASSERT_EQ(list()->lines(), before);

    // No line selected: no question, nothing changes.
    orbdesk::ZA_BTN_DEL(oDlg());
    EXPECT_EQ(questions_, 0);
    // No: nothing changes.
    list()->select(2);
    answerYes_ = false;
    orbdesk::ZA_BTN_DEL(oDlg());
    EXPECT_EQ(questions_, 1);
    EXPECT_TRUE(wasShown(message("L000399A")));
    EXPECT_EQ(list()->lines(), before);
    EXPECT_EQ(recnos(), (std::vector<int64_t>{r1, r2, r3}));
    EXPECT_FALSE(record(r2).deleted);

    // Yes, through the button: the second of three goes; the others keep their numbers.
    answerYes_ = true;
    list()->select(2);
    pump();  // the selection reaches the launcher, which enables the button
    rt::gui::findPartAs<rt::gui::PushButton>(window(), orbdesk::kButtonRemove)->button()->click();
    pump();
    EXPECT_EQ(list()->lines(), (std::vector<std::string>{"  01 - Two (P2)", "  03 - Ten (P10)"}));
    EXPECT_EQ(recnos(), (std::vector<int64_t>{r1, r3}));
    expectInStep();
    const Record removed = record(r2);
    EXPECT_TRUE(removed.exists);  // still in the file
    EXPECT_TRUE(removed.deleted);
    EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "USERMENU");
    EXPECT_FALSE(rt::table::areas().table().locked(r2));

    // It does not come back at the next build.
    logOn("TESTER");
    EXPECT_EQ(list()->lines(), (std::vector<std::string>{"  01 - Two (P2)", "  02 - Ten (P10)"}));

    // One of two shortcuts to the same entry, through the list's right-click menu: the other stays.
    const int64_t r4 = addShortcut(two("TESTER"));
    logOn("TESTER");
    ASSERT_EQ(recnos(), (std::vector<int64_t>{r1, r3, r4}));
    list()->select(1);
    auto menu = rightClick(orbdesk::kShortcutList);
    ASSERT_NE(menu, nullptr);
    choose(menu, menu->entryCount());
    EXPECT_EQ(recnos(), (std::vector<int64_t>{r3, r4}));
    EXPECT_EQ(liveRecords("TESTER"), (std::vector<int64_t>{r3, r4}));
    expectInStep();
}

TEST_P(ShortcutTest, ARecordLockedByAnotherProcessGivesDelErrAndChangesNothing) {
    const int64_t r1 = addShortcut(two("TESTER"));
    const int64_t r2 = addShortcut(nine("TESTER"));
    logOn("TESTER");
    QProcess holder;
    holder.start(ORBDESK_helper_shortcuts, {"lock", QString::fromStdString(dbTarget()), QString::number(r2)});
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_TRUE(holder.waitForReadyRead(20000));
    ASSERT_EQ(holder.readLine().trimmed().toStdString(), "locked");

    list()->select(2);
    orbdesk::ZA_BTN_DEL(oDlg());
    EXPECT_TRUE(wasShown(message("DelErr")));
    EXPECT_EQ(list()->lines(), (std::vector<std::string>{"  01 - Two (P2)", "  02 - Nine (P9)"}));
    EXPECT_EQ(recnos(), (std::vector<int64_t>{r1, r2}));
    EXPECT_FALSE(record(r2).deleted);
    EXPECT_FALSE(rt::table::areas().table().locked(r2));

    // Once the other process lets go, the removal goes through.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    shown_.clear();
    list()->select(2);
    orbdesk::ZA_BTN_DEL(oDlg());
    EXPECT_FALSE(wasShown(message("DelErr")));
    EXPECT_EQ(recnos(), (std::vector<int64_t>{r1}));
    EXPECT_TRUE(record(r2).deleted);
}

// ---- launching -------------------------------------------------------------------------------------

TEST_P(ShortcutTest, LaunchingRunsTheLiveMenuEntry) {
    for (const MenuEntry& e : std::vector<MenuEntry>{
             {"100", "153", false, false, "MAIN1", "HELPER.EXE", "HLP", "Helper", "Helfer", "帮手"},
             {"100", " 7", false, false, "M7", "HELPER.EXE", "HLP7", "Seven", "Sieben", "七"},
             {"100", "154", false, false, "M1", "HELPER.EXE", "HLP4", "Later removed", "", ""},
         })
        addMenu(e);
    fs::create_symlink(ORBDESK_helper_module, dir_ / "HELPER.EXE");
    varnik::setSessionPassword("Session#Pw1");
    addShortcut({"TESTER", "100", "153", "Helper", "", "", "HLP"});
    addShortcut({"TESTER", "100", "7", "Seven", "", "", "HLP7"});  // the menu holds " 7"
    addShortcut({"TESTER", "100", "154", "Later removed", "", "", "HLP4"});
    addShortcut({"TESTER", "0_", "100", "Folder 1", "", "", ""});
    addShortcut({"TESTER", "100", "130", "Withdrawn", "", "", "P2"});
    logOn("TESTER");
    ASSERT_EQ(list()->count(), 5);
    // Since the shortcuts were made: a new caption and command for 153, 154 removed from the menu.
    {
        auto t = engine().open("SYSMENU", false, 1);
        for (t->goTop(); !t->eof(); t->skip(1)) {
            const std::string key = rt::text::trim(t->get("KEY").text());
            if (key != "153" && key != "154") continue;
            ASSERT_TRUE(t->lock(t->recno(), 1));
            if (key == "153") {
                t->put("CMDSTR", Value("EXP:SHOWMESS(\"*UD*the new command\")"));
                t->put("LANG0", Value("Renamed"));
            } else {
                t->markDeleted();
            }
            t->unlock();
        }
    }
    const std::string seven =
        "argc=7\narg1=LOG-1\narg2=TESTER\narg3=\narg4=%\narg5=HLP7    \narg6=M7      \nsecret=Session#Pw1\n";
    auto started = [&](const char* lang) { return std::regex_replace(seven, std::regex("%"), lang); };
    struct Case {
        int line;
        std::string how;  // "call", "enter" (the list's selection), "menu" (right-click language 2)
        std::vector<std::string> shown;
        std::string started;
    };
    const std::vector<Case> cases = {
        {1, "call", {"the new command"}, ""},
        {2, "call", {}, started("0")},
        {2, "enter", {}, started("0")},
        {2, "menu", {}, started("1")},
        {3, "call", {}, ""},
        {4, "call", {}, ""},
        {5, "call", {}, ""},
        {0, "call", {}, ""},
        {0, "menu", {}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + " " + c.how);
        const fs::path out = dir_ / ("out" + std::to_string(++n) + ".txt");
        setenv("ORB_TEST_OUT", out.c_str(), 1);
        shown_.clear();
        list()->select(c.line);
        pump();
        if (c.how == "call") {
            orbdesk::ShortcutSelected(oDlg());
        } else if (c.how == "enter") {
            list()->listWidget()->setFocus();
            QTest::keyClick(list()->listWidget(), Qt::Key_Return);
            pump();
        } else {
            auto menu = rightClick(orbdesk::kShortcutList);
            ASSERT_NE(menu, nullptr);
            choose(menu, 2);
        }
        EXPECT_EQ(shown_, c.shown);
        if (!c.started.empty()) {
            EXPECT_EQ(waitForFile(out), c.started);
        }
    }
    // A line that has no element of aUserMenu (never made by the launcher) runs nothing.
    list()->append("stray line");
    list()->select(6);
    shown_.clear();
    orbdesk::ShortcutSelected(oDlg());
    EXPECT_TRUE(shown_.empty());
    for (int i : {1, 5, 6, 7, 8, 9}) EXPECT_FALSE(fs::exists(dir_ / ("out" + std::to_string(i) + ".txt"))) << i;
    EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "APPMENU");
    // The line keeps the caption it was added with.
    EXPECT_EQ(list()->line(1), "  01 - Helper (HLP)");
}

// A shortcut starts only an entry the user's tree offers. A shortcut record may name any entry of
// the menu: one written into the table by other means, or one added before a right was taken away.
TEST_P(ShortcutTest, AShortcutStartsOnlyWhatTheUsersTreeOffers) {
    struct Case {
        MenuEntry entry;
        bool starts;
    };
    const std::vector<Case> cases = {
        {{"100", "155", false, false, "M1", "HELPER.EXE", "HLP", "Allowed", "", ""}, true},
        {{"300", "302", false, false, "M3", "HELPER.EXE", "HLP", "No right", "", ""}, false},
        {{"110", "112", false, false, "M1", "HELPER.EXE", "PHIGH", "Above the level", "", ""}, false},
        {{"200", "202", false, false, "M1", "HELPER.EXE", "HLP", "Under withdrawn", "", ""}, false},
        {{"0_", "520", false, false, "", "HELPER.EXE", "PLVL", "Top restricted", "", ""}, false},
    };
    for (const Case& c : cases) {
        addMenu(c.entry);
        addShortcut({"TESTER", c.entry.parent, c.entry.key, c.entry.en, "", "", c.entry.code});
    }
    fs::create_symlink(ORBDESK_helper_module, dir_ / "HELPER.EXE");
    varnik::setSessionPassword("Session#Pw1");
    auto lineOf = [](const std::string& caption) {
        for (int i = 1; i <= list()->count(); ++i)
            if (list()->line(i).find(" - " + caption + " (") != std::string::npos) return i;
        return 0;
    };
    int n = 0;
    auto choose = [&](const Case& c, bool starts) {
        SCOPED_TRACE(c.entry.en);
        const int line = lineOf(c.entry.en);
        ASSERT_GT(line, 0);
        const fs::path out = dir_ / ("out" + std::to_string(++n) + ".txt");
        setenv("ORB_TEST_OUT", out.c_str(), 1);
        shown_.clear();
        list()->select(line);
        pump();
        orbdesk::ShortcutSelected(oDlg());
        if (starts) {
            EXPECT_TRUE(shown_.empty());
            EXPECT_NE(waitForFile(out).find("arg2=TESTER"), std::string::npos);
        } else {
            EXPECT_EQ(shown_, std::vector<std::string>{message("ShortcutNoRight")});
            EXPECT_FALSE(fs::exists(out));
        }
    };
    logOn("TESTER");
    ASSERT_EQ(list()->count(), static_cast<int>(cases.size()));
    for (const Case& c : cases) choose(c, c.starts);
    // The right to folder 1 taken away (as orbadm revoke does): from the next log-on its shortcut
    // starts nothing either.
    {
        auto t = engine().open("SECUREM", false, 1);
        for (t->goTop(); !t->eof(); t->skip(1))
            if (rt::text::trim(t->get("USERID").text()) == "TESTER" &&
                rt::text::trim(t->get("PROGRAM").text()) == "M1") {
                ASSERT_TRUE(t->lock(t->recno(), 1));
                t->markDeleted();
                t->unlock();
            }
    }
    logOn("TESTER");
    choose(cases.front(), false);
}

// ---- right-click menus and keyboard hook -------------------------------------------------------

// The remove button is enabled while a line of the list is selected and disabled while none is:
// after the build, when the selection is cleared, and when the last line has gone.
TEST_P(ShortcutTest, RemoveIsEnabledOnlyWhileALineIsSelected) {
    addShortcut(two("TESTER"));
    addShortcut(nine("TESTER"));
    logOn("TESTER");
    auto removeButton = rt::gui::findPart(window(), orbdesk::kButtonRemove);
    ASSERT_NE(removeButton, nullptr);
    EXPECT_FALSE(removeButton->isEnabled()) << "after the build";
    struct Step {
        std::string name;
        std::function<void()> act;
        bool enabled;
    };
    const std::vector<Step> steps = {
        {"line 2 selected", [] { list()->select(2); }, true},
        {"selection cleared", [] { list()->select(0); }, false},
        {"line 1 selected", [] { list()->select(1); }, true},
        {"line 1 removed, line 2 moves into its place", [] { orbdesk::ZA_BTN_DEL(oDlg()); }, true},
        {"the last line removed", [] { orbdesk::ZA_BTN_DEL(oDlg()); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        pump();
        EXPECT_EQ(removeButton->isEnabled(), step.enabled);
        EXPECT_EQ(list()->selectedPosition() > 0, step.enabled);
    }
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(questions_, 2);
}

// Delete typed in the shortcut list removes the selected shortcut the way the remove button does:
// the same question first, and nothing without a selected line or on No; Delete elsewhere and
// other keys in the list remove nothing.
TEST_P(ShortcutTest, DeleteInTheListRemovesTheSelectedShortcutAsTheButtonDoes) {
    struct Case {
        std::string name;
        int typedIn;  // control id
        Qt::Key key;
        int selected;  // line of the list, 0 for none
        bool answerYes;
        bool asked;
        std::vector<std::string> lines;  // the list afterwards
    };
    const std::vector<std::string> all = {"  01 - Two (P2)", "  02 - Nine (P9)", "  03 - Ten (P10)"};
    const std::vector<Case> cases = {
        {"Delete, Yes", orbdesk::kShortcutList, Qt::Key_Delete, 2, true, true, {"  01 - Two (P2)", "  03 - Ten (P10)"}},
        {"Delete, No", orbdesk::kShortcutList, Qt::Key_Delete, 2, false, true, all},
        {"Delete without a selected line", orbdesk::kShortcutList, Qt::Key_Delete, 0, true, false, all},
        {"Delete in the tree", orbdesk::kTree, Qt::Key_Delete, 2, true, false, all},
        {"Backspace in the list", orbdesk::kShortcutList, Qt::Key_Backspace, 2, true, false, all},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string user = "KEYS" + std::to_string(++n);  // a fresh list for each case
        std::vector<int64_t> recnos = {addShortcut(two(user)), addShortcut(nine(user)), addShortcut(ten(user))};
        logOn(user);
        list()->select(c.selected);
        pump();
        auto control = rt::gui::findPart(window(), c.typedIn);
        control->setFocus();
        answerYes_ = c.answerYes;
        questions_ = 0;
        shown_.clear();
        QTest::keyClick(control->widget(), c.key);
        pump();
        EXPECT_EQ(questions_, c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(shown_, std::vector<std::string>{message("L000399A")});
        }
        EXPECT_EQ(list()->lines(), c.lines);
        expectInStep();
        if (c.lines.size() < all.size()) recnos.erase(recnos.begin() + 1);
        EXPECT_EQ(liveRecords(user), recnos);
    }
}

TEST_P(ShortcutTest, RightClickMenusOfferTheLanguagesAndTheAddOrRemoveEntry) {
    logOn("TESTER");
    struct Case {
        std::string languages;
        int mode;
        std::string menu;
    };
    const std::vector<Case> cases = {
        {"A,B,C", 1, "A|B|---|Add to my shortcuts"},
        {"A,B,C,", 2, "A|B|C|---|Remove from my shortcuts"},
        {" A , B,C", 2, " A | B|---|Remove from my shortcuts"},
        {"", 1, "---|Add to my shortcuts"},
        {"A", 2, "---|Remove from my shortcuts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.languages + "'");
        const int control = c.mode == 1 ? orbdesk::kTree : orbdesk::kShortcutList;
        const Value made =
            orbdesk::MakeStdMenu(oDlg(), rt::gui::toValue(rt::gui::findPart(window(), control)), c.mode, c.languages);
        auto menu = rt::gui::partAs<PopupMenu>(made);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(dumpMenu(menu), c.menu);
        EXPECT_EQ(menu->title(), "Extension User Menu(RightClick)");
    }
    // The window build's menus follow the language list of the catalogue and show on a right-click.
    logOn("TESTER");
    auto treeMenu = rightClick(orbdesk::kTree);
    ASSERT_NE(treeMenu, nullptr);
    EXPECT_EQ(dumpMenu(treeMenu), "English|Deutsch|中文|---|Add to my shortcuts");
    EXPECT_TRUE(treeMenu->isShown());
    treeMenu->menu()->hide();
    auto listMenu = rightClick(orbdesk::kShortcutList);
    ASSERT_NE(listMenu, nullptr);
    EXPECT_EQ(dumpMenu(listMenu), "English|Deutsch|中文|---|Remove from my shortcuts");
    listMenu->menu()->hide();
    // A language entry of the tree's menu runs the marked entry: a folder runs nothing, a program
    // entry whose module is missing says so.
    markTree("Folder 1");
    choose(treeMenu, 1);
    EXPECT_TRUE(shown_.empty());
    markTree("Two");
    choose(treeMenu, 2);
    EXPECT_EQ(shown_, (std::vector<std::string>{message("ModuleNotFd")}));
}

TEST_P(ShortcutTest, SiteEntriesFollowTheMenusOwnOnce) {
    std::ofstream(dir_ / "CtxMenus.Dat") << "ORBDESK\tUSER_MENU\tL002254A\tEXP:SHOWMESS(\"*UD*site entry\")\n";
    logOn("TESTER");
    for (int i = 0; i < 2; ++i) {
        auto menu = rightClick(orbdesk::kShortcutList);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(dumpMenu(menu), "English|Deutsch|中文|---|Remove from my shortcuts|---|My shortcuts");
        menu->menu()->hide();
    }
    auto menu = rightClick(orbdesk::kShortcutList);
    choose(menu, menu->entryCount());
    EXPECT_EQ(shown_, (std::vector<std::string>{"site entry"}));
}

TEST_P(ShortcutTest, KeyboardHookMovesTheFocusAndLeavesTheEvent) {
    addUser("TESTER", "Tester#2026!");
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        int focusAfter;  // control id
    };
    const std::vector<Step> steps = {
        {Qt::Key_U, Qt::ControlModifier, orbdesk::kShortcutList}, {Qt::Key_X, Qt::NoModifier, orbdesk::kShortcutList},
        {Qt::Key_T, Qt::ControlModifier, orbdesk::kTree},         {Qt::Key_B, Qt::ControlModifier, orbdesk::kTree},
        {Qt::Key_U, Qt::ControlModifier, orbdesk::kShortcutList},
    };
    std::vector<int> focus;
    std::vector<double> delivered;
    size_t step = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        auto tree = rt::gui::findPart(window(), orbdesk::kTree);
        auto list = rt::gui::findPart(window(), orbdesk::kShortcutList);
        if (!tree || !list) return;  // the window is not built yet
        if (step == 0) {
            for (const auto& part : {tree, list})
                part->setHandler(rt::gui::kKeyboard,
                                 [&](const rt::gui::Event& e) { delivered.push_back(e.mp1.toNumber()); });
        } else {
            QWidget* w = window()->widget()->focusWidget();
            focus.push_back(w == tree->widget() ? orbdesk::kTree : w == list->widget() ? orbdesk::kShortcutList : 0);
        }
        if (step == steps.size()) {
            varnik::quitChannel()->setCargo("QUIT");
            ticker.stop();
            return;
        }
        QTest::keyClick(window()->widget()->focusWidget(), static_cast<Qt::Key>(steps[step].key),
                        steps[step].modifiers);
        ++step;
    });
    ticker.start(30);
    EXPECT_TRUE(runMain({Value("tester"), Value("Tester#2026!"), Value("0")}));
    std::vector<int> wanted;
    for (const Step& s : steps) wanted.push_back(s.focusAfter);
    EXPECT_EQ(focus, wanted);
    // Every key reached the handler of the control it was typed in, the hook's two included.
    EXPECT_EQ(delivered, (std::vector<double>{21, 'x', 20, 2, 21}));

    // Only keyboard events count.
    logOn("TESTER");
    int code = rt::gui::kItemMarked;
    Value mp1(21), mp2, source;
    orbdesk::FrmShutCut(oDlg(), code, mp1, mp2, source);
    EXPECT_EQ(window()->widget()->focusWidget(), tree()->widget());
    EXPECT_EQ(mp1.toNumber(), 21);
}

// ---- several launchers at once -------------------------------------------------------------------

TEST_P(ShortcutTest, SeveralLaunchersAddingAndRemovingAtOnceKeepTableAndListsInStep) {
    addRight("SHARED", "M1", 2);
    std::set<int64_t> expected;
    for (int i = 0; i < 4; ++i) expected.insert(addShortcut(i % 2 ? two("SHARED") : ten("SHARED")));
    const std::vector<int64_t> others = {addShortcut(nine("SHARE")), addShortcut(nine("SHAREDX"))};

    // Eight other launchers (clients of one server, or processes on one file) beside this one.
    constexpr int kLaunchers = 8;
    std::vector<std::unique_ptr<QProcess>> launchers;
    std::vector<std::string> output(kLaunchers);
    for (int i = 0; i < kLaunchers; ++i) {
        launchers.push_back(std::make_unique<QProcess>());
        launchers.back()->start(ORBDESK_helper_shortcuts,
                                {"churn", QString::fromStdString(dbTarget()), "SHARED", QString::number(i + 1), "30"});
        ASSERT_TRUE(launchers.back()->waitForStarted(10000));
    }
    // Meanwhile this launcher builds its list again and again: every line it shows is complete.
    logOn("SHARED");
    const std::regex complete(R"(  \d\d+ - \S.* \(\S+\)\*?)");
    auto churned = [&](int i) { return output[i].find("churned\n") != std::string::npos; };
    int builds = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < until;) {
        bool all = true;
        for (int i = 0; i < kLaunchers; ++i) {
            launchers[i]->waitForReadyRead(5);
            output[i] += launchers[i]->readAllStandardOutput().toStdString();
            all = all && churned(i);
        }
        list()->clear();
        orbdesk::BuildUserMenu(rt::gui::toValue(list()));
        ++builds;
        for (const std::string& line : list()->lines()) EXPECT_TRUE(std::regex_match(line, complete)) << line;
        if (all) break;
    }
    for (int i = 0; i < kLaunchers; ++i)
        ASSERT_TRUE(churned(i)) << output[i] << launchers[i]->readAllStandardError().toStdString();

    // The table holds what was there, plus what was added, less what was removed; each once.
    auto numbers = [](const std::string& text, const std::string& label) {
        std::vector<int64_t> r;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(label, 0) != 0) continue;
            std::istringstream in(line.substr(label.size()));
            for (int64_t n; in >> n;) r.push_back(n);
        }
        return r;
    };
    std::set<int64_t> removed;
    for (int i = 0; i < kLaunchers; ++i) {
        EXPECT_EQ(output[i].find("inconsistent"), std::string::npos) << output[i];
        for (int64_t n : numbers(output[i], "added")) EXPECT_TRUE(expected.insert(n).second) << "added twice: " << n;
        for (int64_t n : numbers(output[i], "removed")) removed.insert(n);
    }
    EXPECT_GT(removed.size(), 0u);
    for (int64_t n : removed) expected.erase(n);
    const std::vector<int64_t> live = liveRecords("SHARED");
    EXPECT_EQ(std::set<int64_t>(live.begin(), live.end()), expected);
    EXPECT_EQ(liveRecords("SHARE"), std::vector<int64_t>{others[0]});
    EXPECT_EQ(liveRecords("SHAREDX"), std::vector<int64_t>{others[1]});
    EXPECT_TRUE(liveRecords("").empty());  // no record left half written

    // At its next build every launcher's list shows exactly those records, each once.
    for (int i = 0; i < kLaunchers; ++i) {
        launchers[i]->write("rebuild\n");
        launchers[i]->waitForBytesWritten(10000);
        ASSERT_TRUE(launchers[i]->waitForFinished(30000));
        const std::string rest = launchers[i]->readAllStandardOutput().toStdString();
        EXPECT_EQ(rest.find("inconsistent"), std::string::npos) << rest;
        const std::vector<int64_t> shown = numbers(rest, "list");
        EXPECT_EQ(std::multiset<int64_t>(shown.begin(), shown.end()), std::multiset<int64_t>(live.begin(), live.end()))
            << "launcher " << i + 1;
    }
    list()->clear();
    orbdesk::BuildUserMenu(rt::gui::toValue(list()));
    const std::vector<int64_t> mine = recnos();
    EXPECT_EQ(std::multiset<int64_t>(mine.begin(), mine.end()), std::multiset<int64_t>(live.begin(), live.end()));
    expectInStep();
    EXPECT_GT(builds, 0);
}

// A launcher killed while it adds a shortcut leaves the new record whole or not at all: never a
// live record with blank fields. Launchers on one user's shortcuts are killed at random moments
// of their adding and removing; then every record in the table is checked.
TEST_P(ShortcutTest, ALauncherKilledWhileAddingLeavesNoHalfWrittenRecord) {
    addRight("KILLED", "M1", 2);
    std::mt19937 rng(4711);
    int kills = 0;
    for (int round = 1; round <= 12; ++round) {
        QProcess launcher;
        launcher.start(ORBDESK_helper_shortcuts,
                       {"churn", QString::fromStdString(dbTarget()), "KILLED", QString::number(round), "1000000"});
        ASSERT_TRUE(launcher.waitForStarted(10000));
        std::string out;
        while (out.find("churning\n") == std::string::npos && launcher.waitForReadyRead(30000))
            out += launcher.readAllStandardOutput().toStdString();
        ASSERT_NE(out.find("churning\n"), std::string::npos) << out << launcher.readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400000));
        launcher.kill();
        ASSERT_TRUE(launcher.waitForFinished(10000));
        ASSERT_EQ(launcher.exitStatus(), QProcess::CrashExit) << "the launcher ended by itself";
        ++kills;
    }
    auto t = engine().open("USERMENU", false, 1);
    const int64_t last = t->lastRec();
    int live = 0;
    for (int64_t n = 1; n <= last; ++n) {
        t->goTo(n);
        if (t->eof() || t->deleted()) continue;
        ++live;
        EXPECT_EQ(rt::text::trimRight(t->get("USERID").text()), "KILLED") << "record " << n;
        for (const char* f : {"PARENT", "KEY", "LANG0", "REMARK"})
            EXPECT_NE(rt::text::trim(t->get(f).text()), "") << "record " << n << " has no " << f;
    }
    EXPECT_GT(live, 0) << "no launcher got as far as adding";
    std::cout << "[ faults   ] " << kills << " launchers killed while adding and removing; " << live
              << " live shortcuts checked\n";
}

}  // namespace
}  // namespace orbtest
