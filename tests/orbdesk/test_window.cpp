// The main window build, the event loop driven through the real event queue, and the session
// commands.
#include <QFocusEvent>
#include <QKeyEvent>

#include "orbdesk_fixture.h"

namespace orbtest {
namespace {

using rt::gui::findPart;
using rt::gui::Rect;

class WindowTest : public OrbdeskEngineTest {
protected:
    void SetUp() override {
        OrbdeskEngineTest::SetUp();
        if (IsSkipped()) return;
        addUser("ADMIN", "Admin#2026!");
        addUser("CLERK", "Clerk#2026!");
    }
    Rect at(int id) {
        auto part = findPart(window(), id);
        return part ? part->geometry() : Rect{-1, -1, -1, -1};
    }
    const std::vector<Value> adminArgs = {Value("admin"), Value("Admin#2026!"), Value("0")};
};
ORB_ON_BOTH_ENGINES(WindowTest);

TEST_P(WindowTest, BuildPlacesEveryControlForEvenAndOddWidths) {
    addRight("ADMIN", "UPGMENU", 5);
    addRight("clerk", "UPGMENU", 1);  // found whatever its case, but below the upgrade's level
    addLevel("FRM0240", 5);
    struct Case {
        double width;
        bool zdmAcc;
        std::string user;
        std::vector<int> group1;
        std::vector<int> group2;
    };
    using namespace orbdesk;  // the button ids
    const std::vector<Case> cases = {
        {1000, false, "ADMIN", {kButtonKvex0011, kButtonUpgrade, kButtonChangePassword}, {kButtonLogOff, kButtonQuit}},
        {1001, true, "ADMIN", {kButtonKvex0011, kButtonUpgrade}, {kButtonQuit}},
        {1001, false, "CLERK", {kButtonKvex0011, kButtonChangePassword}, {kButtonLogOff, kButtonQuit}},
        {1000, true, "CLERK", {kButtonKvex0011}, {kButtonQuit}},
    };
    ASSERT_TRUE(orbdesk::OpenTableSet());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + c.user + (c.zdmAcc ? " automatic" : ""));
        window()->clear();
        window()->setFixedSize({c.width, 700});
        rt::vars().set("ZZUSER", Value(c.user));
        rt::vars().set("ZDM_ACC", Value(c.zdmAcc));
        orbdesk::LogOnValues values{"x", "secret", "0"};
        orbdesk::BuildMainWindow(oDlg(), values);

        const double nW = c.width, nH = 695;
        EXPECT_EQ(at(orbdesk::kPathBar), (Rect{90, nH - 30, nW / 2 - 125, 20}));
        // The search field takes its room (and a gap of 5) from the top of the tree's.
        EXPECT_EQ(at(orbdesk::kTree), (Rect{15, 15, nW / 2 - 50, nH - 77}));
        EXPECT_EQ(at(orbdesk::kSearchField), (Rect{15, nH - 57, nW / 2 - 50, 22}));
        EXPECT_FALSE(findPart(window(), orbdesk::kSearchList)->isVisible());
        EXPECT_EQ(at(orbdesk::kShortcutList), (Rect{nW / 2 + 35, 95, nW / 2 - 50, nH - 130}));
        EXPECT_EQ(at(orbdesk::kButtonAdd), (Rect{nW / 2 - 30, nH / 2 + 40, 60, 22}));
        EXPECT_EQ(at(orbdesk::kButtonRemove), (Rect{nW / 2 - 30, nH / 2 - 40, 60, 22}));
        EXPECT_EQ(at(orbdesk::kDateLabel), (Rect{nW - 200, nH - 30, 170, 20}));
        // The button groups: side by side, 5 pixels apart, from their positions.
        const std::map<int, double> widths = {{kButtonKvex0011, 50},
                                              {kButtonUpgrade, 70},
                                              {kButtonChangePassword, 120},
                                              {kButtonLogOff, 70},
                                              {kButtonQuit, 70}};
        auto checkGroup = [&](const std::vector<int>& ids, double x) {
            for (int id : ids) {
                EXPECT_EQ(at(id), (Rect{x, 35, widths.at(id), 30})) << id;
                x += widths.at(id) + 5;
            }
        };
        checkGroup(c.group1, nW / 2 - 30);
        checkGroup(c.group2, c.zdmAcc ? nW - 90 : nW - 160);
        for (int id : {kButtonKvex0011, kButtonUpgrade, kButtonChangePassword, kButtonLogOff, kButtonQuit}) {
            const bool wanted =
                std::count(c.group1.begin(), c.group1.end(), id) + std::count(c.group2.begin(), c.group2.end(), id);
            EXPECT_EQ(findPart(window(), id) != nullptr, wanted) << id;
        }
        bool separator = false;
        for (const auto& child : window()->drawingArea()->children())
            if (auto box = std::dynamic_pointer_cast<rt::gui::GroupBox>(child))
                separator |= box->isLine() && box->geometry() == Rect{nW / 2 - 30, 80, nW / 2 + 10, 3};
        EXPECT_TRUE(separator);

        EXPECT_FALSE(findPart(window(), orbdesk::kButtonAdd)->isEnabled());
        EXPECT_TRUE(rt::gui::findPartAs<rt::gui::TextBox>(window(), orbdesk::kPathBar)->isReadOnly());
        EXPECT_EQ(rt::gui::findPartAs<rt::gui::TextBox>(window(), orbdesk::kPathBar)->maxLength(), 200);
        // The focus child of the window (it has the focus whenever the window is active).
        EXPECT_EQ(window()->widget()->focusWidget(), findPart(window(), orbdesk::kTree)->widget());
        EXPECT_EQ(rt::gui::findPartAs<rt::gui::Label>(window(), orbdesk::kDateLabel)->text(), orbdesk::DateText());
        EXPECT_EQ(window()->title(), varnik::TITLEFORMAT("Orbdesk Test"));
        EXPECT_FALSE(rt::vars().logical("ZDM_ACC"));
        EXPECT_TRUE(values.cPass.empty());
        EXPECT_EQ(rt::table::areas().areaOf("PRGCTLM"), 0);
        EXPECT_EQ(rt::gui::findPartAs<rt::gui::ListBox>(window(), orbdesk::kShortcutList)->count(), 0);
    }
}

// The window built with a program as the tree's first entry: the focus the build gives the tree
// marks nothing, so the add button stays off and the path bar empty until the user marks an entry
// (here with the Down key).
TEST_P(WindowTest, TheFocusGivenAtTheBuildMarksNoEntry) {
    addMenu({"0_", "050", false, false, "", "FIRST.EXE", "P1", "First", "Erste", "一"});
    openSession("ADMIN");
    rt::vars().set("ZDM_ACC", Value(false));
    orbdesk::LogOnValues values{"admin", "x", "0"};
    orbdesk::BuildMainWindow(oDlg(), values);
    auto tree = rt::gui::findPartAs<rt::gui::TreeView>(window(), orbdesk::kTree);
    ASSERT_NE(tree, nullptr);
    ASSERT_FALSE(tree->rootItem()->children().empty());
    auto pathBar = rt::gui::findPartAs<rt::gui::TextBox>(window(), orbdesk::kPathBar);
    const auto runQueued = [] {
        QApplication::processEvents();
        for (rt::gui::Event e = rt::gui::nextEvent(0); e; e = rt::gui::nextEvent(0))
            varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent",
                                {Value(e.code), e.mp1, e.mp2, rt::gui::toValue(e.source)});
    };
    // The focus arrives as it does when the window is shown and activated.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(tree->widget(), &focusIn);
    runQueued();
    EXPECT_EQ(tree->markedItem(), nullptr);
    EXPECT_FALSE(findPart(window(), orbdesk::kButtonAdd)->isEnabled());
    EXPECT_EQ(pathBar->text(), "");

    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(tree->widget(), &down);
    runQueued();
    ASSERT_NE(tree->markedItem(), nullptr);
    EXPECT_EQ(pathBar->text(), "First(P1)");
    EXPECT_TRUE(findPart(window(), orbdesk::kButtonAdd)->isEnabled());
}

// ---- event loop -------------------------------------------------------------------------------

TEST_P(WindowTest, OnlyTheExactQuitRequestEndsTheLoop) {
    for (const std::string cargo : {"QUIT", "quit", "QUIT ", ""}) {
        SCOPED_TRACE("cargo '" + cargo + "'");
        window()->clear();
        varnik::quitChannel()->setCargo(cargo);
        rt::gui::postEvent(rt::gui::kUserEvent);
        // A second pass only comes when the first did not end the program.
        bool secondPass = false;
        QTimer next;
        next.setSingleShot(true);
        QObject::connect(&next, &QTimer::timeout, [&] {
            secondPass = true;
            varnik::quitChannel()->setCargo("QUIT");
            rt::gui::postEvent(rt::gui::kUserEvent);
        });
        next.start(0);
        EXPECT_TRUE(runMain(adminArgs));
        EXPECT_EQ(secondPass, cargo != "QUIT");
        EXPECT_EQ(rt::vars().text("ZZUSER"), "ADMIN");
        EXPECT_NE(findPart(window(), orbdesk::kTree), nullptr);
        EXPECT_EQ(rt::vars().text("cGetLangName"), "English");
    }
}

TEST_P(WindowTest, AnIdleLoopStillSeesAQuitRequest) {
    // The request comes from another thread with no event behind it.
    std::thread requester;
    QTimer request;
    request.setSingleShot(true);
    QObject::connect(&request, &QTimer::timeout,
                     [&] { requester = std::thread([] { varnik::quitChannel()->setCargo("QUIT"); }); });
    request.start(0);
    // Should the loop wait for events only, this wakes it after all, and the test fails.
    bool woken = false;
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [&] {
        woken = true;
        rt::gui::postEvent(rt::gui::kUserEvent);
    });
    fallback.start(5000);
    EXPECT_TRUE(runMain(adminArgs));
    requester.join();
    EXPECT_FALSE(woken);
}

TEST_P(WindowTest, DateLabelFollowsTheClockAcrossMidnight) {
    const rt::Date day = rt::Date::fromYmd(2026, 12, 16);  // a Wednesday
    struct Case {
        orbdesk::ClockReading later;  // the clock when the first event arrives
        std::string label;
    };
    const std::vector<Case> cases = {
        {{rt::Date::fromDays(day.days() + 1), 1}, "2026-12-17 (Thursday)"},
        // The seconds did not move: no refresh, whatever the date.
        {{rt::Date::fromDays(day.days() + 1), 86399}, "2026-12-16 (Wednesday)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        window()->clear();
        orbdesk::ClockReading now{day, 86399};
        orbdesk::setClock([&now] { return now; });
        QTimer next;
        next.setSingleShot(true);
        QObject::connect(&next, &QTimer::timeout, [&] {
            now = c.later;
            varnik::quitChannel()->setCargo("QUIT");
            rt::gui::postEvent(rt::gui::kUserEvent);
        });
        next.start(0);
        EXPECT_TRUE(runMain(adminArgs));
        EXPECT_EQ(rt::gui::findPartAs<rt::gui::Label>(window(), orbdesk::kDateLabel)->text(), c.label);
        varnik::quitChannel()->setCargo("");
    }
}

TEST_P(WindowTest, ConfirmedLogOffLogsOnAgainAndRebuildsAtTheNextPass) {
    std::shared_ptr<rt::gui::Part> firstTree;
    QTimer press;
    press.setSingleShot(true);
    QObject::connect(&press, &QTimer::timeout, [&] {
        firstTree = findPart(window(), orbdesk::kTree);
        rt::gui::postEvent(rt::gui::kActivate, {}, {}, findPart(window(), orbdesk::kButtonLogOff));
    });
    press.start(0);
    LogOnDriver driver("clerk", "Clerk#2026!");
    driver.after = [] {
        varnik::quitChannel()->setCargo("QUIT");
        rt::gui::postEvent(rt::gui::kUserEvent);
    };
    EXPECT_TRUE(runMain(adminArgs));
    EXPECT_EQ(driver.seen(), 1);
    EXPECT_TRUE(wasShown(varnik::SLL("L004954A")));
    ASSERT_NE(firstTree, nullptr);
    EXPECT_TRUE(firstTree->isDestroyed());
    EXPECT_NE(findPart(window(), orbdesk::kTree), nullptr);
    EXPECT_NE(findPart(window(), orbdesk::kButtonLogOff), nullptr);
    EXPECT_EQ(rt::vars().text("ZZUSER"), "CLERK");
    // Two log-ons registered; the first was closed by the log-off.
    auto reg = engine().open("LOGONREG", false, 1);
    std::vector<std::pair<std::string, bool>> rows;
    for (reg->goTop(); !reg->eof(); reg->skip(1))
        rows.emplace_back(rt::text::trim(reg->get("USERID").text()),
                          !rt::text::trim(reg->get("LOGOFF").text()).empty());
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{{"ADMIN", true}, {"CLERK", false}}));
}

TEST_P(WindowTest, ClosingTheWindowAsksAndNoKeepsTheSession) {
    answerYes_ = false;
    QTimer close;
    close.setSingleShot(true);
    QObject::connect(&close, &QTimer::timeout, [&] {
        rt::gui::postEvent(rt::gui::kCloseRequest, {}, {}, window());
        // After the question the loop goes on; then the quit request ends it.
        QTimer::singleShot(0, [] {
            varnik::quitChannel()->setCargo("QUIT");
            rt::gui::postEvent(rt::gui::kUserEvent);
        });
    });
    close.start(0);
    EXPECT_TRUE(runMain(adminArgs));
    EXPECT_EQ(questions_, 1);
    EXPECT_TRUE(wasShown(varnik::SLL("L004952A")));
    EXPECT_NE(findPart(window(), orbdesk::kTree), nullptr);
}

// ---- session commands -------------------------------------------------------------------------

TEST_P(WindowTest, SessionCommandsDoWhatTheAnswerSays) {
    struct Case {
        std::string name;
        std::function<Value()> command;
        bool answerYes;
        bool runnerPresent;
        std::string question;  // message id asked, "" for none
        bool expectQuit;
        std::string startedForm;  // "" when the runner must not start
        bool expectModuleNotFd;
        bool expectControlsKept;
        Value expectResult;
        bool expectLoggedOff;
    };
    const auto quit = [] { return orbdesk::MyAppQuit(); };
    const auto logOff = [] { return Value(orbdesk::AppLogOff(oDlg())); };
    const auto changePwd = [] { return Value(orbdesk::ChangePWD(oDlg())); };
    const auto upgrade = [] { return Value(orbdesk::SysUpgrade()); };
    const std::vector<Case> cases = {
        {"quit no", quit, false, true, "L004952A", false, "", false, true, Value(), false},
        {"quit yes", quit, true, true, "L004952A", true, "", false, true, Value(), true},
        {"log off no", logOff, false, true, "L004954A", false, "", false, true, Value(false), false},
        {"log off yes", logOff, true, true, "L004954A", false, "", false, false, Value(true), true},
        {"change password", changePwd, false, true, "", false, "FRM0238 USRMENU", false, true, Value(true), false},
        {"change password, runner missing", changePwd, true, false, "", false, "", true, true, Value(true), false},
        {"upgrade no", upgrade, false, true, "L004664A", false, "", false, true, Value(true), false},
        {"upgrade yes, runner missing", upgrade, true, false, "L004664A", false, "", true, true, Value(true), false},
        {"upgrade yes", upgrade, true, true, "L004664A", true, "FRM0240 UPGMENU", false, true, Value(), false},
    };
    openSession("ADMIN");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        varnik::setSessionPassword("Session#Pw1");  // as the log-on before the window build sets it
        window()->clear();
        orbdesk::LogOnValues values{"admin", "", "0"};
        orbdesk::BuildMainWindow(oDlg(), values);
        const std::string logId = "LOG-" + std::to_string(++n);
        rt::vars().set("ZZLOGID", Value(logId));
        varnik::APP_ENTER("host", "ORBDESK", "ADMIN", logId);
        fs::remove(dir_ / "QUICKHOP.EXE");
        if (c.runnerPresent) fs::create_symlink(ORBDESK_helper_module, dir_ / "QUICKHOP.EXE");
        const fs::path out = dir_ / ("out" + std::to_string(n) + ".txt");
        setenv("ORB_TEST_OUT", out.c_str(), 1);
        answerYes_ = c.answerYes;
        shown_.clear();
        questions_ = 0;

        bool quitted = false;
        Value result;
        try {
            result = c.command();
        } catch (const rt::QuitApp&) {
            quitted = true;
        }
        EXPECT_EQ(quitted, c.expectQuit);
        if (!quitted) {
            EXPECT_TRUE(result.same(c.expectResult)) << result.toText();
        }
        EXPECT_EQ(questions_, c.question.empty() ? 0 : 1);
        if (!c.question.empty()) {
            EXPECT_TRUE(wasShown(varnik::SLL(c.question)));
        }
        EXPECT_EQ(wasShown(message("ModuleNotFd")), c.expectModuleNotFd);
        EXPECT_EQ(findPart(window(), orbdesk::kTree) != nullptr, c.expectControlsKept);
        if (!c.expectControlsKept) {
            EXPECT_EQ(window()->title(), "Orbdesk Test");
            // The log-off leaves no password behind: the next log-on brings the next one.
            EXPECT_EQ(varnik::GETPASSWORD(), "");
        } else if (!quitted) {
            EXPECT_EQ(varnik::GETPASSWORD(), "Session#Pw1");
        }

        auto reg = engine().open("LOGONREG", false, 1);
        bool loggedOff = false;
        for (reg->goTop(); !reg->eof(); reg->skip(1))
            if (rt::text::trim(reg->get("LOGINID").text()) == logId)
                loggedOff = !rt::text::trim(reg->get("LOGOFF").text()).empty();
        EXPECT_EQ(loggedOff, c.expectLoggedOff);

        if (c.startedForm.empty()) {
            if (c.runnerPresent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_FALSE(fs::exists(out));
            }
            continue;
        }
        const std::string form = c.startedForm.substr(0, 7), mainCode = c.startedForm.substr(8);
        EXPECT_EQ(waitForFile(out), "argc=7\narg1=" + logId + "\narg2=ADMIN\narg3=\narg4=0\narg5=" + form +
                                        "\narg6=" + mainCode + "\nsecret=Session#Pw1\n");
    }
}

// The runner's change-password form, filled in and confirmed in the started runner: after a change
// the launcher's session goes on with the new password (its module starts, a second change and
// the upgrade hand that one on); a change refused in the runner leaves it as it was.
TEST_P(WindowTest, TheSessionGoesOnWithThePasswordChangedInTheRunner) {
    struct Case {
        std::string name;
        std::string oldTyped;  // "" types the one the runner was started with
        bool changes;
    };
    const std::vector<Case> cases = {
        {"old password wrong", "not-the-password", false},
        {"changed", "", true},
    };
    const std::string before = "Admin#2026!", after = "Changed#2027!";
    openSession("ADMIN");
    varnik::setSessionPassword(before);
    fs::create_symlink(QUICKHOP_helper_runner, dir_ / "QUICKHOP.EXE");
    setenv("ORB_TEST_NEW_PASSWORD", after.c_str(), 1);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.oldTyped.empty())
            unsetenv("ORB_TEST_OLD_PASSWORD");
        else
            setenv("ORB_TEST_OLD_PASSWORD", c.oldTyped.c_str(), 1);
        const fs::path out = dir_ / ("record" + std::to_string(++n) + ".txt");
        setenv("ORB_TEST_OUT", out.c_str(), 1);
        ASSERT_TRUE(orbdesk::ChangePWD(oDlg()));
        const std::string record = waitForFile(out);
        ASSERT_NE(record.find("result=T"), std::string::npos) << record;
        EXPECT_NE(record.find(c.changes ? "changed=T" : "changed=F"), std::string::npos) << record;
        EXPECT_EQ(varnik::GETPASSWORD(), c.changes ? after : before);
    }
    unsetenv("ORB_TEST_NEW_PASSWORD");
    unsetenv("ORB_TEST_OLD_PASSWORD");
}

}  // namespace
}  // namespace orbtest
