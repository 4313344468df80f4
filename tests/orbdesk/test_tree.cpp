// The menu tree (what the user may see), the rights checks, launching an entry and the path bar.
#include "orbdesk_fixture.h"

namespace orbtest {
namespace {

using rt::gui::TreeItem;

class TreeTest : public OrbdeskEngineTest {
protected:
    void SetUp() override {
        OrbdeskEngineTest::SetUp();
        if (IsSkipped()) return;
        addStandardMenu();
    }
    // The tree built for the user in language `lang`, with tree, add button and path bar.
    std::shared_ptr<rt::gui::TreeView> build(const std::string& user, int lang) {
        rt::vars().set("ZZLANG", Value(lang));
        return buildTreeFor(user);
    }
    std::shared_ptr<TreeItem> mark(const std::shared_ptr<rt::gui::TreeView>& tree, const std::string& caption) {
        auto item = findItem(tree->rootItem(), caption);
        if (item) tree->setMarkedItem(item);
        return item;
    }
};
ORB_ON_BOTH_ENGINES(TreeTest);

TEST_P(TreeTest, TreeShowsWhatTheUserMaySeeInTheSessionLanguage) {
    struct Case {
        std::string user;
        int lang;
        std::string tree;
    };
    const std::vector<Case> cases = {
        {"TESTER", 0, "Folder 1[Two, Nine, Ten, Nested[], Ext*, Empty], Top program, Cycle[Loop[], A[B[]]]"},
        {"TESTER", 1,
         "Ordner 1[Zwei, Neun, Zehn, Verschachtelt[], Erw*, Leer], Oberstes Programm, Kreis[Schleife[], A[B[]]]"},
        {"TESTER", 2, "文件夹1[二, 九, 十, 嵌套[], 扩展*, 空], 顶层, 环[循环[], 甲[乙[]]]"},
        // A lower-case user id finds no rights record through the upper-cased index.
        {"tester", 0, "Top program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + std::to_string(c.lang));
        auto tree = build(c.user, c.lang);
        EXPECT_EQ(dump(tree->rootItem()), c.tree);
        // The walk leaves APPMENU current and SUBMENU where it stood.
        EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "APPMENU");
        rt::table::areas().close();
    }
    // Icons and data of a folder and a program entry.
    auto tree = build("TESTER", 0);
    auto folder = findItem(tree->rootItem(), "Folder 1");
    auto program = findItem(tree->rootItem(), "Two");
    ASSERT_TRUE(folder && program);
    EXPECT_EQ(folder->icons().plain, orbdesk::kIconFolder);
    EXPECT_EQ(folder->icons().marked, orbdesk::kIconFolder);
    EXPECT_EQ(folder->icons().expanded, orbdesk::kIconFolderExpanded);
    EXPECT_EQ(program->icons().plain, orbdesk::kIconProgram);
    EXPECT_EQ(program->icons().expanded, orbdesk::kIconProgram);
    EXPECT_EQ(folder->data().text(), "         1");
    EXPECT_EQ(orbdesk::ItemRecno(rt::gui::toValue(std::static_pointer_cast<rt::gui::Part>(tree))), 0);
}

// BuildTree called by name, outside a whole build, seeks and walks the menu itself: the same
// subtree as the whole build gives, and SUBMENU left where it stood.
TEST_P(TreeTest, BuildTreeByNameGivesTheSubtreeOfTheWholeBuild) {
    auto whole = build("TESTER", 0);
    auto folder = findItem(whole->rootItem(), "Folder 1");
    ASSERT_TRUE(folder);
    struct Case {
        std::string key;
        double access;
        std::string tree;
    };
    const std::vector<Case> cases = {
        {"100", 2, dump(folder)},
        {"100", 9, "Two, Nine, Ten, Nested[High], Ext*, Empty"},
        {"600", 2, "Loop[], A[B[]]"},  // the key itself stands on the path: Loop is not entered
        {"999", 9, ""},
    };
    orbdesk::OpenPrgCtl();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        rt::table::areas().select("SUBMENU");
        rt::table::areas().table().goTo(3);
        window()->clear();
        auto tree = rt::gui::TreeView::create(window(), orbdesk::kTree, {15, 15, 400, 600});
        rt::routines().call("BUILDTREE",
                            {rt::gui::toValue(tree), Value(rt::text::padRight(c.key, 12)), Value(c.access)});
        EXPECT_EQ(dump(tree->rootItem()), c.tree);
        rt::table::areas().select("SUBMENU");
        EXPECT_EQ(rt::table::areas().table().recno(), 3);
    }
    orbdesk::ClosePrgCtl();
}

// The whole build reads the program control table once and decides in memory: every entry must
// show exactly when the check on its own (a seek) grants it, for codes that begin other codes,
// codes listed twice, and no code at all.
TEST_P(TreeTest, TheWholeBuildGrantsExactlyWhatTheCheckGrants) {
    addLevel("PDUP", 1);
    addLevel("PDUP", 9);
    addLevel("A0", 7);
    const std::vector<std::string> codes = {"P", "PL", "PLVLX", "PDUP", "PD", "PHIG", "ZZZ", "A", ""};
    int key = 700;
    for (const std::string& code : codes)
        addMenu({"100", std::to_string(key++), false, false, "M1", "PROG.EXE", code, "Code <" + code + ">", "", ""});
    for (int access : {0, 2, 8}) {
        SCOPED_TRACE(access);
        // A user whose level on folder M1 is `access`.
        const std::string user = "LVL" + std::to_string(access);
        addRight(user, "M1", access);
        auto tree = build(user, 0);
        orbdesk::OpenPrgCtl();
        for (const std::string& code : codes) {
            const bool shown = findItem(tree->rootItem(), "Code <" + code + ">") != nullptr;
            EXPECT_EQ(shown, orbdesk::CheckUserRight(access, code)) << "'" << code << "'";
        }
        orbdesk::ClosePrgCtl();
        rt::table::areas().closeAll();
    }
}

TEST_P(TreeTest, RightsChecks) {
    openSession("TESTER");
    // Without the program control table nothing is granted.
    EXPECT_FALSE(orbdesk::CheckUserRight(9, "P0"));
    orbdesk::OpenPrgCtl();
    addRight("longusername", "UPGMENU", 1);
    struct Case {
        double access;
        std::string program;
        bool granted;
    };
    const std::vector<Case> cases = {
        {2, "P2", true},    {1, "P2", false},  {0, "NOTLISTED", true}, {4, "PHIGH", false},
        {5, "PHIGH", true}, {0, "PLV", false},  // a shorter code matches the first that begins with it
    };
    rt::table::areas().select("USERMENU");
    for (const Case& c : cases) {
        EXPECT_EQ(orbdesk::CheckUserRight(c.access, c.program), c.granted) << c.program << " " << c.access;
        EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "USERMENU");
    }
    // The upgrade: a rights record for UPGMENU, then the level of "FRM0240 ".
    EXPECT_FALSE(orbdesk::CheckUserRightUPG("TESTER", "UPGMENU"));
    EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "SECUREM");
    EXPECT_TRUE(orbdesk::CheckUserRightUPG("LongUserNameCut", "upgmenu"));  // cut to 8, any case
    addLevel("FRM0240", 3);
    EXPECT_FALSE(orbdesk::CheckUserRightUPG("longuser", "UPGMENU"));
}

TEST_P(TreeTest, LaunchRuleStartsEvaluatesOrRefuses) {
    const std::vector<MenuEntry> more = {
        {"100", "150", false, false, "M1", "   EXP:SHOWMESS(\"*UD*evaluated\")", "PE1", "Expr", "", ""},
        {"100", "151", false, false, "M1", "exp:SHOWMESS(\"*UD*evaluated\")", "PE2", "Lower expr", "", ""},
        {"100", "152", false, false, "M1", "NOPE.EXE", "PE3", "Missing", "", ""},
        {"100", "153", false, false, "MAIN1", "HELPER.EXE", "HLP", "Helper", "", ""},
        {"100", "154", false, false, "M1", "HELPER.EXE", "HLP2", "Later withdrawn", "", ""},
    };
    for (const MenuEntry& e : more) addMenu(e);
    fs::create_symlink(ORBDESK_helper_module, dir_ / "HELPER.EXE");
    varnik::setSessionPassword("Session#Pw1");
    rt::vars().set("mp1", Value("first"));
    rt::vars().set("mp3", Value("third"));
    auto tree = build("TESTER", 0);
    // Withdrawn after the tree was built: the record is read when the item is chosen.
    {
        auto t = engine().open("SYSMENU", false, 1);
        for (t->goTop(); !t->eof(); t->skip(1))
            if (rt::text::trim(t->get("KEY").text()) == "154") {
                ASSERT_TRUE(t->lock(t->recno(), 1));
                t->put("ISSTOP", Value(true));
                t->unlock();
            }
    }
    struct Case {
        std::string caption;
        Value lang;
        std::vector<std::string> shown;
        std::string started;  // what the module wrote, "" for nothing
    };
    const std::vector<Case> cases = {
        {"Expr", {}, {"evaluated"}, ""},
        {"Lower expr", {}, {message("ModuleNotFd")}, ""},
        {"Missing", {}, {message("ModuleNotFd")}, ""},
        {"Folder 1", {}, {}, ""},
        {"Later withdrawn", {}, {}, ""},
        {"Helper",
         {},
         {},
         "argc=10\narg1=LOG-1\narg2=TESTER\narg3=\narg4=0\narg5=HLP     \narg6=MAIN1   \narg7=first\narg8=\n"
         "arg9=third\nsecret=Session#Pw1\n"},
        {"Helper",
         Value(2),
         {},
         "argc=10\narg1=LOG-1\narg2=TESTER\narg3=\narg4=2\narg5=HLP     \narg6=MAIN1   \narg7=first\narg8=\n"
         "arg9=third\nsecret=Session#Pw1\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        ASSERT_NE(mark(tree, c.caption), nullptr);
        const fs::path out = dir_ / ("out" + std::to_string(++n) + ".txt");
        setenv("ORB_TEST_OUT", out.c_str(), 1);
        shown_.clear();
        orbdesk::TreeSelected(oDlg(), c.lang);
        EXPECT_EQ(shown_, c.shown);
        EXPECT_EQ(rt::table::areas().alias(rt::table::areas().current()), "APPMENU");
        if (!c.started.empty()) {
            EXPECT_EQ(waitForFile(out), c.started);
        }
    }
    // Cases that start nothing: no module wrote its file.
    for (int i : {1, 2, 3, 4, 5}) EXPECT_FALSE(fs::exists(dir_ / ("out" + std::to_string(i) + ".txt"))) << i;
    // No marked item: nothing happens.
    tree->setMarkedItem(nullptr);
    shown_.clear();
    orbdesk::TreeSelected(oDlg());
    EXPECT_TRUE(shown_.empty());
}

TEST_P(TreeTest, PathBarShowsCaptionsCodeAndMarkAndSetsTheAddButton) {
    auto tree = build("TESTER", 0);
    struct Case {
        std::string caption;
        std::string path;
        bool addEnabled;
    };
    const std::vector<Case> cases = {
        {"Two", "Folder 1\\Two(P2)", true},
        {"Folder 1", "Folder 1", false},
        {"Ext*", "Folder 1\\Ext(PEXT)*", true},
        {"Empty", "Folder 1\\Empty", false},  // no command: treated as a folder
        {"Top program", "Top program(P0)", true},
        {"B", "Cycle\\A\\B", false},
    };
    auto pathBar = rt::gui::findPartAs<rt::gui::TextBox>(window(), orbdesk::kPathBar);
    auto add = rt::gui::findPart(window(), orbdesk::kButtonAdd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        auto item = mark(tree, c.caption);
        ASSERT_NE(item, nullptr);
        orbdesk::SetPath(oDlg());
        EXPECT_EQ(pathBar->text(), c.path);
        EXPECT_EQ(add->isEnabled(), c.addEnabled);
        EXPECT_EQ(orbdesk::GetPathStr(Value(std::static_pointer_cast<rt::Object>(item))),
                  rt::routines().call("GETPATHSTR", {Value(std::static_pointer_cast<rt::Object>(item))}).text());
    }
    // An item without a record number: the path is shown, the button keeps its state.
    add->setEnabled(true);
    auto stray = tree->addItem(nullptr, "Stray", {}, Value("x"));
    tree->setMarkedItem(stray);
    orbdesk::SetPath(oDlg());
    EXPECT_EQ(pathBar->text(), "Stray");
    EXPECT_TRUE(add->isEnabled());
    // The extension module file removed after the build: the caption keeps its mark, the path
    // bar shows the code without one.
    fs::remove(dir_ / "PEXT.dll");
    mark(tree, "Ext*");
    orbdesk::SetPath(oDlg());
    EXPECT_EQ(pathBar->text(), "Folder 1\\Ext*(PEXT)");
    EXPECT_FALSE(orbdesk::ExModuleExist("PEXT"));
    EXPECT_EQ(orbdesk::ExtMark("  PEXT "), "");
}

TEST_P(TreeTest, WindowBuildConnectsTreeSelectionAndMarking) {
    openSession("TESTER");
    rt::vars().set("ZDM_ACC", Value(false));
    orbdesk::LogOnValues values{"tester", "x", "0"};
    orbdesk::BuildMainWindow(oDlg(), values);
    auto tree = rt::gui::findPartAs<rt::gui::TreeView>(window(), orbdesk::kTree);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(dump(tree->rootItem()),
              "Folder 1[Two, Nine, Ten, Nested[], Ext*, Empty], Top program, Cycle[Loop[], A[B[]]]");
    // Marking delivers the path bar handler through the real queue and the event plug-in.
    auto item = findItem(tree->rootItem(), "Two");
    tree->setMarkedItem(item);
    for (rt::gui::Event e = rt::gui::nextEvent(0); e; e = rt::gui::nextEvent(0))
        varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent", {Value(e.code), e.mp1, e.mp2, rt::gui::toValue(e.source)});
    EXPECT_EQ(rt::gui::findPartAs<rt::gui::TextBox>(window(), orbdesk::kPathBar)->text(), "Folder 1\\Two(P2)");
    EXPECT_TRUE(rt::gui::findPart(window(), orbdesk::kButtonAdd)->isEnabled());
}

}  // namespace
}  // namespace orbtest
