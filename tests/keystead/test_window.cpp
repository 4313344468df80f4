// Keystead's start-up, window, event loop with its idle rule, quit, and the routines it offers by
// name.
#include <QAbstractButton>
#include <QComboBox>
#include <QKeySequence>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <set>

#include "keystead_fixture.h"

namespace keystead_test {
namespace {

using keystead::kBoxHost;
using keystead::kBoxSource;
using keystead::kButtonImport;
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
        // Buttons and the check box carry their access key ("&" before its letter).
        {315, "checkbox", {350, 225, 170, 20}, "&Use the system's default user", 0},
        {210, "pushbutton", {30, 45, 60, 22}, "&Save", 0},
        {212, "pushbutton", {100, 45, 60, 22}, "&Import", 0},
        {211, "pushbutton", {170, 45, 60, 22}, "&Export", 0},
        {213, "pushbutton", {240, 45, 60, 22}, "&Quit", 0},
        // The window's own additions, in the free room between the password row and the buttons.
        {214, "pushbutton", {165, 160, 150, 22}, "&Test connection", 0},
        {0, "label", {45, 121, 80, 20}, "Language", 0},
        {316, "combobox", {165, 120, 150, 22}, "", 0},
        // The server link: verified TLS beside the host, the authority's file above the line.
        {317, "checkbox", {350, 285, 190, 20}, "Encrypted link, &verify server", 0},
        {0, "label", {45, 90, 80, 20}, "CA file", 0},
        {318, "textbox", {165, 90, 300, 20}, "", 255},
        // The warning of an unverified link (this configuration names a server without FS_TLS),
        // wrapped in the free room right of the Test connection button and the language list.
        {319, "label", {330, 115, 210, 100}, varnik::SLL("CfgLinkNotVerified"), 0},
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
        } else if (auto list = std::dynamic_pointer_cast<rt::gui::ComboBox>(p)) {
            EXPECT_EQ(list->count(), 3);
            EXPECT_EQ(list->entry(list->selectedPosition()), "English");
        } else if (c.id != 0) {
            EXPECT_EQ(p->value().toText(), c.text) << c.id;
        }
    }
    // In the order of creation, after the line drawn across the area 270 below the top line nH.
    std::vector<int> ids;
    for (const Value& id : rt::vars().get("aControl2").items()) ids.push_back(static_cast<int>(id.number()));
    EXPECT_EQ(ids,
              (std::vector<int>{0, 0, 0, 0, 0, 311, 312, 313, 314, 315, 317, 319, 0, 318, 210, 212, 211, 213, 214, 0}));
    auto line = std::dynamic_pointer_cast<rt::gui::GroupBox>(window->drawingArea()->children().front());
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isLine());
    // nH is 355: the line lies between the password row (195 to 215) and the buttons (45 to 67).
    EXPECT_EQ(line->geometry().y, 355 - 270);

    // Filled from the client configuration, the focus in the host box.
    EXPECT_EQ(text(kBoxHost), "db.example");
    EXPECT_EQ(window->widget()->focusWidget(), part(kBoxHost)->widget());
}

// The buttons and the check box have an access key in every language, each a different letter,
// and Alt with the letter presses the button or ticks the box.
TEST_F(KeysteadTest, EveryButtonHasItsOwnAccessKeyInEveryLanguage) {
    writeTypicalClientCfg();
    for (int lang : {0, 1, 2}) {
        SCOPED_TRACE("language " + std::to_string(lang));
        rt::vars().set("ZZLANG", Value(lang));
        rt::gui::appWindow()->clear();
        build();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rt::gui::appWindow()->widget()));
        std::set<int> letters;
        for (int id : {210, 212, 211, 213, 315}) {
            SCOPED_TRACE(id);
            auto* button = qobject_cast<QAbstractButton*>(part(id)->widget());
            ASSERT_NE(button, nullptr);
            const QKeySequence key = QKeySequence::mnemonic(button->text());
            ASSERT_FALSE(key.isEmpty()) << button->text().toStdString();
            EXPECT_TRUE(letters.insert(key[0].key()).second) << "the letter of " << button->text().toStdString();
            rt::gui::discardEvents();
            QTest::keyClick(static_cast<QWidget*>(nullptr), key[0].key(), Qt::AltModifier);
            bool pressed = false;
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                 !pressed && std::chrono::steady_clock::now() < until;)
                if (rt::gui::Event e = rt::gui::nextEvent(20))
                    pressed = (e.code == rt::gui::kActivate || e.code == rt::gui::kSelection) && e.source == part(id);
            EXPECT_TRUE(pressed);
        }
    }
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

// Closing the window and the quit button end the program at once while the window shows what was
// loaded or last saved. With unsaved settings they ask first: Yes ends without writing, No keeps
// the window and the edits. A quit request of the system (SIGTERM, SIGINT) never asks.
TEST_F(KeysteadTest, QuitAndCloseAskFirstOnlyWhenSettingsAreUnsaved) {
    enum class Before { Nothing, Edit, EditAndSave, Import };
    struct Case {
        std::string name;
        std::function<void()> act;
        Before before;
        bool answerYes;
        bool asks, ends;
    };
    const auto close = [] { rt::gui::appWindow()->widget()->close(); };
    const auto quit = [this] { qobject_cast<QAbstractButton*>(part(kButtonQuit)->widget())->click(); };
    const auto request = [] { varnik::quitChannel()->setCargo("QUIT"); };
    const std::vector<Case> cases = {
        {"close, nothing changed", close, Before::Nothing, false, false, true},
        {"quit, nothing changed", quit, Before::Nothing, false, false, true},
        {"close, edited, yes", close, Before::Edit, true, true, true},
        {"close, edited, no", close, Before::Edit, false, true, false},
        {"quit, edited, yes", quit, Before::Edit, true, true, true},
        {"quit, edited, no", quit, Before::Edit, false, true, false},
        {"quit, edited and saved", quit, Before::EditAndSave, false, false, true},
        {"quit after an import", quit, Before::Import, false, true, false},
        {"quit request, edited", request, Before::Edit, false, false, true},
    };
    QTemporaryDir other;
    const fs::path imported = fs::path(other.path().toStdString()) / "other.ini";
    writeCfg({{"FS_HOST", varnik::ENCODE("other.host", 4)}, {"DEFA_FSUSER_YN", "0"}}, imported);
    // Should the program not end, the window is closed after a number of idle polls with the
    // answer Yes, so that the test goes on.
    int polls = 0, questions = 0;
    bool stillRunning = false;
    keystead::setIdleClock([&] {
        if (++polls > 20 && !stillRunning) {
            stillRunning = true;
            questions = asked(rt::gui::DialogKind::Confirm);
            answerYes_ = true;
            rt::gui::appWindow()->widget()->close();
        }
        return now_;
    });
    for (const Case& c : cases) {
        polls = 0;
        stillRunning = false;
        answerYes_ = c.answerYes;
        fs::remove(clientFile());
        writeTypicalClientCfg();
        asked_.clear();
        QTimer::singleShot(0, [&] {
            if (c.before == Before::Edit || c.before == Before::EditAndSave) {
                // The user edits the data source.
                auto* edit = qobject_cast<QLineEdit*>(part(kBoxSource)->widget());
                ASSERT_NE(edit, nullptr);
                edit->setFocus();
                QTest::keyClicks(edit, "X");
            }
            if (c.before == Before::EditAndSave) qobject_cast<QAbstractButton*>(part(kButtonSave)->widget())->click();
            if (c.before == Before::Import) {
                files_ = {imported.string()};
                qobject_cast<QAbstractButton*>(part(kButtonImport)->widget())->click();
            }
            QTimer::singleShot(0, c.act);
        });
        const std::string before = readFile(clientFile());
        EXPECT_EQ(runMain({Value("a"), Value("b"), Value("c"), Value("d"), Value("e")}), 0) << c.name;
        EXPECT_EQ(stillRunning, !c.ends) << c.name;
        EXPECT_EQ(stillRunning ? questions : asked(rt::gui::DialogKind::Confirm), c.asks ? 1 : 0) << c.name;
        if (c.asks) {
            const auto question = std::find_if(asked_.begin(), asked_.end(), [](const rt::gui::DialogRequest& r) {
                return r.kind == rt::gui::DialogKind::Confirm;
            });
            EXPECT_EQ(question->text, varnik::SLL("CfgUnsaved")) << c.name;
        }
        if (c.before == Before::Edit) {
            EXPECT_EQ(text(kBoxSource), "ERPDATAX") << c.name << ": the edit stays in the window";
            EXPECT_EQ(readFile(clientFile()), before) << c.name << ": nothing is written";
        }
        rt::gui::appWindow()->clear();
        varnik::quitChannel()->setCargo("");
    }
}

// The session language is chosen in the window: the title, every label, the check box and the
// buttons take it at once, and so do the messages that follow. Nothing is written.
TEST_F(KeysteadTest, TheLanguageChosenInTheWindowRelabelsItAtOnce) {
    writeTypicalClientCfg();
    std::string before = readFile(clientFile());
    build();
    auto window = rt::gui::appWindow();
    auto list = rt::gui::findPartAs<rt::gui::ComboBox>(window, keystead::kComboLanguage);
    ASSERT_TRUE(list);
    const std::vector<int> captioned = {kButtonSave, keystead::kButtonImport, keystead::kButtonExport, kButtonQuit,
                                        keystead::kButtonTest};
    for (int language : {1, 2, 0}) {
        SCOPED_TRACE(language);
        // Chosen as the user chooses: the list reports the entry picked.
        list->comboBox()->setCurrentIndex(language);
        emit list->comboBox()->activated(language);
        ASSERT_TRUE(keystead::EventLoopPass(rt::gui::toValue(window)));
        EXPECT_EQ(rt::vars().number("ZZLANG"), language);
        EXPECT_EQ(readFile(clientFile()), before);
        auto sll = [](const char* id) { return varnik::SLL(id); };
        EXPECT_EQ(window->title(), sll("L005245A"));
        EXPECT_EQ(window->drawingArea()->font(), sll("L000039A"));
        std::set<std::string> labels;
        for (const auto& child : window->drawingArea()->children())
            if (child->typeName() == "label") labels.insert(child->value().text());
        EXPECT_EQ(labels,
                  (std::set<std::string>{sll("L005243A"), sll("L005244A"), sll("L005246A"), sll("L005247A"),
                                         sll("LanguageLabel"), sll("CfgTlsCaLabel"), sll("CfgLinkNotVerified")}));
        EXPECT_EQ(std::dynamic_pointer_cast<rt::gui::CheckBox>(part(keystead::kCheckDefaultUser))->caption(),
                  sll("L003951A"));
        EXPECT_EQ(std::dynamic_pointer_cast<rt::gui::CheckBox>(part(keystead::kCheckTls))->caption(),
                  sll("CfgTlsCheck"));
        const std::vector<std::string> ids = {"L003515A", "L004652A", "L004653A", "L000738A", "CfgTestButton"};
        for (size_t i = 0; i < captioned.size(); ++i) EXPECT_EQ(text(captioned[i]), sll(ids[i].c_str()));
        EXPECT_EQ(list->selectedPosition(), language + 1);
        asked_.clear();
        click(kButtonSave);
        EXPECT_EQ(messages(), std::vector<std::string>{sll("L001070A") + "\n" + clientFile().string()});
        before = readFile(clientFile());
    }
    EXPECT_EQ(text(kButtonSave), "&Save");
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
