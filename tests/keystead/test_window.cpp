// Keystead's start-up, window, event loop with its idle rule, quit, and the routines it offers by
// name.
#include <QTest>
#include <QTimer>

#include "keystead_fixture.h"

namespace keystead_test {
namespace {

using keystead::kBoxHost;
using keystead::kBoxSource;
using keystead::kButtonQuit;
using keystead::kButtonSave;

// Runs MAIN as the runtime does; the exit code of its end through QUITAPP, -1 when it returned.
int runMain(std::vector<Value> args = {}) {
    try {
        rt::routines().call("MAIN", rt::Args(args.data(), args.size()));
    } catch (const rt::QuitApp& quit) {
        return quit.exitCode();
    }
    return -1;
}

TEST_F(KeysteadTest, WindowIsFixedCentredAndHoldsEveryControlInPlace) {
    writeTypicalClientCfg();
    build();
    auto window = rt::gui::appWindow();

    const rt::gui::Rect g = window->geometry();
    EXPECT_EQ(g, (rt::gui::Rect{kOldRect.x + 45, kOldRect.y + 60, 550, 360}));
    EXPECT_EQ(window->minimumSize(), (rt::gui::Size{550, 360}));
    EXPECT_EQ(window->maximumSize(), (rt::gui::Size{550, 360}));
    EXPECT_EQ(window->border(), rt::gui::AppWindow::Border::Fixed);
    EXPECT_FALSE(window->hasMaximizeButton());
    EXPECT_EQ(window->title(), "Client configuration");
    EXPECT_EQ(window->drawingArea()->font(), "10.DejaVu Sans");
    EXPECT_EQ(rt::vars().number("nW"), 550);
    EXPECT_EQ(rt::vars().number("nH"), 355);

    struct Control {
        int id;  // 0: a label, found by its text
        std::string kind;
        rt::gui::Rect rect;
        std::string text;  // label text, caption, or "" for entry boxes
        int maxLength;
    };
    const std::vector<Control> controls = {
        {0, "label", {45, 285, 80, 20}, "Host", 0},
        {0, "label", {45, 255, 80, 20}, "Data source", 0},
        {0, "label", {45, 225, 80, 20}, "User id", 0},
        {0, "label", {45, 195, 80, 20}, "Password", 0},
        {311, "textbox", {165, 285, 150, 20}, "", 40},
        {312, "textbox", {165, 255, 300, 20}, "", 80},
        {313, "textbox", {165, 225, 150, 20}, "", 80},
        {314, "passwordbox", {165, 195, 150, 20}, "", 80},
        {315, "checkbox", {350, 225, 170, 20}, "Use the system's default user", 0},
        {210, "pushbutton", {30, 45, 60, 22}, "Save", 0},
        {212, "pushbutton", {100, 45, 60, 22}, "Import", 0},
        {211, "pushbutton", {170, 45, 60, 22}, "Export", 0},
        {213, "pushbutton", {240, 45, 60, 22}, "Quit", 0},
    };
    for (const Control& c : controls) {
        std::shared_ptr<rt::gui::Part> p;
        if (c.id != 0) {
            p = part(c.id);
        } else {
            for (const auto& child : window->drawingArea()->children())
                if (child->typeName() == "label" && child->value().toText() == c.text) p = child;
        }
        ASSERT_NE(p, nullptr) << c.id << " " << c.text;
        EXPECT_EQ(p->typeName(), c.kind) << c.id << " " << c.text;
        EXPECT_EQ(p->geometry(), c.rect) << c.id << " " << c.text;
        if (auto box = std::dynamic_pointer_cast<rt::gui::TextBox>(p)) {
            EXPECT_EQ(box->maxLength(), c.maxLength) << c.id;
        } else if (auto check = std::dynamic_pointer_cast<rt::gui::CheckBox>(p)) {
            EXPECT_EQ(check->caption(), c.text);
        } else if (c.id != 0) {
            EXPECT_EQ(p->value().toText(), c.text) << c.id;
        }
    }
    // In the order of creation, after the line drawn across the area 270 below the top line nH.
    std::vector<int> ids;
    for (const Value& id : rt::vars().get("aControl2").items()) ids.push_back(static_cast<int>(id.number()));
    EXPECT_EQ(ids, (std::vector<int>{0, 0, 0, 0, 0, 311, 312, 313, 314, 315, 210, 212, 211, 213}));
    auto line = std::dynamic_pointer_cast<rt::gui::GroupBox>(window->drawingArea()->children().front());
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isLine());
    // nH is 355: the line lies between the password row (195 to 215) and the buttons (45 to 67).
    EXPECT_EQ(line->geometry().y, 355 - 270);

    // Filled from the client configuration, the focus in the host box.
    EXPECT_EQ(text(kBoxHost), "db.example");
    EXPECT_EQ(window->widget()->focusWidget(), part(kBoxHost)->widget());
}

TEST_F(KeysteadTest, IdleRuleClearsTheDataSourceAfter600SecondsAlsoAcrossMidnight) {
    struct Case {
        double lastEvent, now;
        bool cleared;
    };
    const std::vector<Case> cases = {
        {1000, 1000.5, false},
        {1000, 1599.9, false},
        {1000, 1600, true},
        {1000, 50000, true},
        // Midnight: the seconds counter starts again at 0, the idle time counts on.
        {86100, 86399, false},
        {86100, 299, false},
        {86100, 300, true},
        {86399.5, 599.4, false},
        {86399.5, 599.5, true},
        {86399.5, 3000, true},
    };
    writeTypicalClientCfg();
    const Value oDlg = build();
    for (const Case& c : cases) {
        setBox(kBoxSource, "ERPDATA");
        now_ = c.lastEvent;
        rt::gui::postEvent(rt::gui::kUserEvent);  // any event counts as activity
        ASSERT_TRUE(keystead::EventLoopPass(oDlg));
        now_ = c.now;
        ASSERT_FALSE(keystead::EventLoopPass(oDlg));  // a timeout
        EXPECT_EQ(text(kBoxSource), c.cleared ? "" : "ERPDATA") << c.lastEvent << " -> " << c.now;
        EXPECT_EQ(text(kBoxHost), "db.example");
    }
    // A save after the box was cleared stores the empty data source.
    setBox(kBoxSource, "");
    click(kButtonSave);
    EXPECT_EQ(raw("FS_SOURCE").substr(0, 2), "4:");
    EXPECT_EQ(decoded("FS_SOURCE", 4), "");
}

TEST_F(KeysteadTest, IdleClockStartsWhenTheLoopIsEntered) {
    writeTypicalClientCfg();
    // The clock's reads: the loop's start, then one per timeout. The program runs unattended
    // until the fourth read, which closes the window.
    int reads = 0;
    std::vector<std::string> seen;
    keystead::setIdleClock([&]() -> double {
        ++reads;
        if (reads == 1) return 5000;
        if (reads == 2) return 5599;
        seen.push_back(text(kBoxSource));
        if (reads == 4) rt::gui::appWindow()->widget()->close();
        return 5600;
    });
    EXPECT_EQ(runMain(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"ERPDATA", ""}));
}

TEST_F(KeysteadTest, QuitAndCloseEndAtOnceWithoutAQuestionAndWriteNothing) {
    struct Case {
        std::string name;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"close from the frame", [] { rt::gui::appWindow()->widget()->close(); }},
        {"quit button", [this] { qobject_cast<QAbstractButton*>(part(kButtonQuit)->widget())->click(); }},
        // What SIGTERM and SIGINT do once the start-up hooks have run.
        {"quit request", [] { varnik::quitChannel()->setCargo("QUIT"); }},
    };
    // Should the program not end, the window is closed after a number of idle polls, so that the
    // test reports it instead of waiting for ever.
    int polls = 0;
    bool stillRunning = false;
    keystead::setIdleClock([&] {
        if (++polls > 20 && !stillRunning) {
            stillRunning = true;
            rt::gui::appWindow()->widget()->close();
        }
        return now_;
    });
    for (const Case& c : cases) {
        polls = 0;
        stillRunning = false;
        // A server this installation cannot reach: the tool starts all the same.
        fs::remove(clientFile());
        writeTypicalClientCfg();
        const std::string before = readFile(clientFile());
        asked_.clear();
        QTimer::singleShot(0, [&] {
            // The user edits the data source, then leaves without saving.
            auto* edit = qobject_cast<QLineEdit*>(part(kBoxSource)->widget());
            ASSERT_NE(edit, nullptr);
            edit->setFocus();
            QTest::keyClicks(edit, "X");
            c.act();
        });
        EXPECT_EQ(runMain({Value("a"), Value("b"), Value("c"), Value("d"), Value("e")}), 0) << c.name;
        EXPECT_FALSE(stillRunning) << c.name;
        EXPECT_EQ(text(kBoxSource), "ERPDATAX") << c.name;
        EXPECT_EQ(rt::gui::appWindow()->title(), "Client configuration") << c.name;
        EXPECT_EQ(asked(rt::gui::DialogKind::Confirm), 0) << c.name;
        EXPECT_EQ(asked(rt::gui::DialogKind::Message), 0) << c.name;
        EXPECT_EQ(readFile(clientFile()), before) << c.name;
        rt::gui::appWindow()->clear();
        varnik::quitChannel()->setCargo("");
    }
}

TEST_F(KeysteadTest, StartWithoutTheSessionSettingsEndsWithTheLoadingTitle) {
    writeTypicalClientCfg();
    fs::remove(dir_ / "KVEX0010.so");
    EXPECT_EQ(runMain(), 0);
    auto window = rt::gui::appWindow();
    EXPECT_EQ(window->title(), "ERP - Loading System Setting ....");
    EXPECT_TRUE(window->drawingArea()->children().empty());
    EXPECT_EQ(window->size(), (rt::gui::Size{550, 360}));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_NE(messages()[0].find("KVEX0010"), std::string::npos) << messages()[0];
}

TEST_F(KeysteadTest, MyAppQuitAsksUnlessToldToQuitAtOnce) {
    struct Case {
        Value lAtuo_Exit;
        bool answerYes;
        bool asks, quits;
    };
    const std::vector<Case> cases = {
        {Value(1), false, false, true}, {Value(0), true, true, true},      {Value(0), false, true, false},
        {Value(), false, true, false},  {Value(true), false, true, false},
    };
    for (const Case& c : cases) {
        asked_.clear();
        answerYes_ = c.answerYes;
        bool quit = false;
        try {
            rt::routines().call("MYAPPQUIT", {c.lAtuo_Exit});
        } catch (const rt::QuitApp&) {
            quit = true;
        }
        const std::string label = c.lAtuo_Exit.toText() + (c.answerYes ? " yes" : " no");
        EXPECT_EQ(quit, c.quits) << label;
        ASSERT_EQ(asked(rt::gui::DialogKind::Confirm), c.asks ? 1 : 0) << label;
        if (c.asks) {
            EXPECT_EQ(asked_[0].text, "Quit the program?");
            EXPECT_EQ(asked_[0].title, "Please confirm");
            EXPECT_EQ(asked_[0].owner, nullptr);
        }
    }
}

TEST_F(KeysteadTest, RoutinesOfferedByName) {
    for (const char* name : {"MAIN", "CFG_SAVE", "CFG_RESTORE", "GETDIRLIST", "EMPTYFUNC", "CFG_IMPORT", "CFG_EXPORT",
                             "MYAPPQUIT", "APPSYS", "DBESYS"})
        EXPECT_TRUE(rt::routines().has(name)) << name;
    for (const char* name : {"SET_DEFA_USER", "LOADFILE", "SAVEAS"}) EXPECT_FALSE(rt::routines().has(name)) << name;
    EXPECT_TRUE(rt::routines().call("EMPTYFUNC").logical());

    const fs::path tree = dir_ / "tree";
    for (const char* d : {"b", "a", ".hidden", "a/inner"}) fs::create_directories(tree / d);
    std::ofstream(tree / "file.ini") << "X=1\n";
    struct Case {
        Value directory;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {Value(tree.string()), {"a", "b"}},        {Value(tree.string() + "/"), {"a", "b"}},
        {Value((tree / "a").string()), {"inner"}}, {Value((tree / "file.ini").string()), {}},
        {Value((dir_ / "missing").string()), {}},  {Value(), {}},
    };
    for (const Case& c : cases) {
        const Value list = rt::routines().call("GETDIRLIST", {c.directory});
        ASSERT_TRUE(list.isArray()) << c.directory.toText();
        std::vector<std::string> names;
        for (const Value& n : list.items()) names.push_back(n.text());
        EXPECT_EQ(names, c.names) << c.directory.toText();
    }
}

}  // namespace
}  // namespace keystead_test
