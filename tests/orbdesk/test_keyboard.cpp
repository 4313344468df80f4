// The launcher from the keyboard alone: the whole session of a user who never touches the mouse,
// typed into the real launcher (MAIN with its event loop, its questions and its log-on dialog),
// and the access keys of the main window's buttons in every language.
#include <QAbstractItemView>
#include <QDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <set>

#include "keyboard_steps.h"
#include "orbdesk_fixture.h"

namespace orbtest {
namespace {

using rt::gui::findPart;

class KeyboardTest : public OrbdeskEngineTest {
protected:
    std::vector<std::string> pathShown_;  // the path bar each time Return was typed in the tree

    void SetUp() override {
        OrbdeskEngineTest::SetUp();
        if (IsSkipped()) return;
        addUser("TESTER", "Tester#2026!");
        addRight("TESTER", "M1", 2);
        addUser("ADMIN", "Admin#2026!");
        addRight("ADMIN", "UPGMENU", 5);
        addLevel("FRM0240", 5);
        addMenu({"0_", "100", true, false, "M1", "", "", "Folder 1", "Ordner 1", "文件夹1"});
        addMenu({"100", "10", false, false, "M1", "HELPER.EXE", "HLP", "Helper", "Helfer", "帮手"});
        fs::create_symlink(ORBDESK_helper_module, dir_ / "HELPER.EXE");
    }
};
ORB_ON_BOTH_ENGINES(KeyboardTest);

// Everything the mouse does in the launcher, done with keys only: move in the tree, start an
// entry, add a shortcut, open the list's context menu with Shift+F10 and start the shortcut in
// another language, remove it with Delete, log off and on again through the log-on dialog, quit.
// The questions are the real Yes/No boxes, answered with Tab and Space.
TEST_P(KeyboardTest, EverythingTheMouseDoesTheKeyboardDoesToo) {
    rt::gui::setDialogHook([this](const rt::gui::DialogRequest& r) -> std::optional<Value> {
        shown_.push_back(r.text);
        if (r.kind == rt::gui::DialogKind::Confirm) ++questions_;
        return std::nullopt;  // the real dialog shows
    });
    auto part = [](int id) { return findPart(window(), id); };
    auto widgetOf = [](int id) -> QWidget* {
        auto p = findPart(window(), id);
        return p ? p->widget() : nullptr;
    };
    auto list = [] { return rt::gui::findPartAs<rt::gui::ListBox>(window(), orbdesk::kShortcutList); };
    auto pathBar = [] { return rt::gui::findPartAs<rt::gui::TextBox>(window(), orbdesk::kPathBar); };
    auto focusIs = [&](int id) { return QApplication::focusWidget() && QApplication::focusWidget() == widgetOf(id); };
    auto outFile = [this](int n) { return dir_ / ("started" + std::to_string(n) + ".txt"); };
    // Names the file the next module started writes.
    auto nextStartWrites = [&](int n) { setenv("ORB_TEST_OUT", outFile(n).c_str(), 1); };
    auto started = [&](int n, const std::string& lang) {
        const fs::path out = outFile(n);
        if (!fs::exists(out)) return false;
        const std::string text = testutil::readFile(out);
        return text.find("arg2=TESTER\n") != std::string::npos && text.find("arg4=" + lang + "\n") != std::string::npos;
    };
    std::shared_ptr<rt::gui::Part> firstTree;
    QRect menuLine;  // the list's current line when its menu opened, and where the menu showed
    QPoint menuAt;

    auto logOnDialog = [] {
        QWidget* w = QApplication::activeModalWidget();
        return w && w->objectName() == "LogOnDialog" ? w : nullptr;
    };
    auto field = [logOnDialog](const char* name) -> QWidget* {
        QWidget* d = logOnDialog();
        return d ? d->findChild<QLineEdit*>(name) : nullptr;
    };

    std::vector<Step> steps = inTurn({
        {
            waitFor("the window is built and active, the tree has the focus",
                    [&] {
                        if (!part(orbdesk::kTree)) return false;
                        if (QApplication::activeWindow() != window()->widget()) window()->widget()->activateWindow();
                        firstTree = part(orbdesk::kTree);
                        return QApplication::activeWindow() == window()->widget() && focusIs(orbdesk::kTree);
                    }),
            press("Down marks the folder, Right opens it, Down marks the program",
                  {{Qt::Key_Down, kNone}, {Qt::Key_Right, kNone}, {Qt::Key_Down, kNone}}),
            waitFor("the path bar shows the program and Add is on",
                    [&] {
                        return pathBar()->text() == "Folder 1\\Helper(HLP)" && part(orbdesk::kButtonAdd)->isEnabled();
                    }),
            {"Return starts the marked entry",
             [&] {
                 nextStartWrites(1);
                 return type({{Qt::Key_Return, kNone}});
             }},
            waitFor("the module runs in the session language", [&] { return started(1, "0"); }),
            tabTo("Tab to Add", [&] { return widgetOf(orbdesk::kButtonAdd); }),
            press("Space presses Add", {{Qt::Key_Space, kNone}}),
            waitFor("the shortcut is listed", [&] { return list()->count() == 1; }),
            press("Ctrl+U asks for the list", {{Qt::Key_U, Qt::ControlModifier}}),
            waitFor("the list has the focus", [&] { return focusIs(orbdesk::kShortcutList); }),
            // The list's focus makes its first line the current one; Space selects it.
            press("Down, Space select the line", {{Qt::Key_Down, kNone}, {Qt::Key_Space, kNone}}),
            waitFor("the line is selected and Remove is on",
                    [&] { return list()->selectedPosition() == 1 && part(orbdesk::kButtonRemove)->isEnabled(); }),
            {"Shift+F10 opens the list's menu",
             [&] {
                 nextStartWrites(2);
                 return type({{Qt::Key_F10, Qt::ShiftModifier}});
             }},
            waitFor("the menu shows at the selected line",
                    [&] {
                        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                        if (!menu || !menu->isVisible()) return false;
                        QListWidget* lw = list()->listWidget();
                        const QRect r = lw->visualRect(lw->currentIndex());
                        menuLine = QRect(lw->viewport()->mapToGlobal(r.topLeft()), r.size());
                        menuAt = menu->pos();
                        return true;
                    }),
            press("Down, Down marks the second language", {{Qt::Key_Down, kNone}, {Qt::Key_Down, kNone}}),
            waitFor("Deutsch is marked",
                    [&] {
                        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                        return menu && menu->activeAction() && menu->activeAction()->text() == "Deutsch";
                    }),
            press("Return chooses it", {{Qt::Key_Return, kNone}}),
            waitFor("the shortcut's module runs in German", [&] { return started(2, "1"); }),
            {"Delete in the list asks to remove the shortcut",
             [&] {
                 return focusIs(orbdesk::kShortcutList) && type({{Qt::Key_Delete, kNone}});
             }},
        },
        answerYes("remove"),
        {
            waitFor("the line is gone and Remove is off",
                    [&] { return list()->count() == 0 && !part(orbdesk::kButtonRemove)->isEnabled(); }),
            press("Alt+L logs off", {{Qt::Key_L, Qt::AltModifier}}),
        },
        answerYes("log off"),
        {
            tabTo("Tab to the user id", [field] { return field("user"); }),
            // Ctrl+A first: whatever the box held goes.
            {"type the user id",
             [] {
                 return type({{Qt::Key_A, Qt::ControlModifier}}) && typeText("tester");
             }},
            tabTo("Tab to the password", [field] { return field("password"); }),
            {"type the password, Return",
             [] {
                 return typeText("Tester#2026!") && type({{Qt::Key_Return, kNone}});
             }},
            waitFor("the window is built again and active",
                    [&] {
                        auto tree = part(orbdesk::kTree);
                        if (!tree || tree == firstTree) return false;
                        if (QApplication::activeWindow() != window()->widget()) window()->widget()->activateWindow();
                        return QApplication::activeWindow() == window()->widget() && focusIs(orbdesk::kTree);
                    }),
            press("Alt+Q quits", {{Qt::Key_Q, Qt::AltModifier}}),
        },
        answerYes("quit"),
    });

    const StepsRun run = runSteps(steps, [&] {
        EXPECT_TRUE(runMain({Value("tester"), Value("Tester#2026!"), Value("0")}));
    });
    EXPECT_EQ(run.stuck, "") << "the session stopped at this step, after: " << ::testing::PrintToString(run.done);
    EXPECT_EQ(run.at, steps.size());

    // The menu showed at the selected line: just below it, past its left edge.
    EXPECT_NEAR(menuAt.y(), menuLine.bottom(), 2);
    EXPECT_GE(menuAt.x(), menuLine.left());
    EXPECT_LE(menuAt.x(), menuLine.right());
    // Three questions, each the launcher's own: remove, log off, quit.
    EXPECT_EQ(questions_, 3);
    for (const char* question : {"L000399A", "L004954A", "L004952A"}) EXPECT_TRUE(wasShown(message(question)));
    // The shortcut added from the keyboard was removed from the keyboard: its record is marked.
    auto t = engine().open("USERMENU", false, 1);
    int records = 0, deleted = 0;
    for (int64_t n = 1; n <= t->lastRec(); ++n) {
        t->goTo(n);
        if (t->eof()) continue;
        ++records;
        deleted += t->deleted() ? 1 : 0;
    }
    EXPECT_EQ(records, 1);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(rt::vars().text("ZZUSER"), "TESTER");
}

// Tab rounds through the search field leave the tree's mark alone: with a recent entry that the
// empty field would list first, the path bar still shows the entry the user marked, and Return in
// the tree starts that one, after one round and after a second that stops in the result list.
TEST_P(KeyboardTest, TabThroughTheSearchKeepsWhatReturnStarts) {
    addMenu({"100", "20", false, false, "M1", "HELPER.EXE", "HL2", "Second", "Zweites", "第二"});
    auto widgetOf = [](int id) -> QWidget* {
        auto p = findPart(window(), id);
        return p ? p->widget() : nullptr;
    };
    auto pathBar = [] { return rt::gui::findPartAs<rt::gui::TextBox>(window(), orbdesk::kPathBar); };
    auto focusIs = [&](int id) { return QApplication::focusWidget() && QApplication::focusWidget() == widgetOf(id); };
    auto outFile = [this](int n) { return dir_ / ("tab" + std::to_string(n) + ".txt"); };
    auto startedCode = [&](int n) -> std::string {
        const fs::path out = outFile(n);
        if (!fs::exists(out)) return "";
        const std::string text = testutil::readFile(out);
        const size_t at = text.find("arg5=");
        return at == std::string::npos ? "" : rt::text::trim(text.substr(at + 5, text.find('\n', at) - at - 5));
    };
    auto returnStarts = [&](int n) -> Step {
        return {"Return in the tree starts the marked entry (" + std::to_string(n) + ")", [&, n] {
                    if (!focusIs(orbdesk::kTree)) return false;
                    pathShown_.push_back(pathBar()->text());
                    setenv("ORB_TEST_OUT", outFile(n).c_str(), 1);
                    return type({{Qt::Key_Return, kNone}});
                }};
    };
    auto ran = [&](int n) { return waitFor("a module ran", [&, n] { return !startedCode(n).empty(); }); };
    const std::string second = "Folder 1\\Second(HL2)";
    std::vector<Step> steps = inTurn({
        {
            waitFor("the window is built and active, the tree has the focus",
                    [&] {
                        if (!findPart(window(), orbdesk::kTree)) return false;
                        if (QApplication::activeWindow() != window()->widget()) window()->widget()->activateWindow();
                        return QApplication::activeWindow() == window()->widget() && focusIs(orbdesk::kTree);
                    }),
            press("mark the first program", {{Qt::Key_Down, kNone}, {Qt::Key_Right, kNone}, {Qt::Key_Down, kNone}}),
            waitFor("the path bar shows it", [&] { return pathBar()->text() == "Folder 1\\Helper(HLP)"; }),
            returnStarts(1),
            ran(1),  // now the recent entry the empty search field lists first
            press("Down marks the second program", {{Qt::Key_Down, kNone}}),
            waitFor("the path bar shows it", [&] { return pathBar()->text() == second; }),
            tabTo("Tab into the search field", [&] { return widgetOf(orbdesk::kSearchField); }),
            waitFor("its list is open", [&] { return widgetOf(orbdesk::kSearchList)->isVisible(); }),
            tabTo("Tab round to the tree", [&] { return widgetOf(orbdesk::kTree); }),
            returnStarts(2),
            ran(2),
            tabTo("Tab into the result list", [&] { return widgetOf(orbdesk::kSearchList); }),
            tabTo("Tab round to the tree again", [&] { return widgetOf(orbdesk::kTree); }),
            returnStarts(3),
            ran(3),
            press("Alt+Q quits", {{Qt::Key_Q, Qt::AltModifier}}),
        },
        answerYes("quit"),
    });
    const StepsRun run = runSteps(steps, [&] {
        EXPECT_TRUE(runMain({Value("tester"), Value("Tester#2026!"), Value("0")}));
    });
    EXPECT_EQ(run.stuck, "") << "the session stopped at this step, after: " << ::testing::PrintToString(run.done);
    EXPECT_EQ(startedCode(1), "HLP");
    EXPECT_EQ(startedCode(2), "HL2");
    EXPECT_EQ(startedCode(3), "HL2");
    EXPECT_EQ(pathShown_, (std::vector<std::string>{"Folder 1\\Helper(HLP)", second, second}));
}

// Every button of the main window has an access key in every language, each a different letter,
// and Alt with that letter presses the button; the text shown is the catalogue's text without the
// mark.
TEST_P(KeyboardTest, EveryButtonHasItsOwnAccessKeyInEveryLanguage) {
    openSession("ADMIN");
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()->widget()));
    const std::vector<std::pair<int, const char*>> buttons = {
        {orbdesk::kButtonAdd, "L000043A"},
        {orbdesk::kButtonRemove, "L000040A"},
        {orbdesk::kButtonKvex0011, "L003679A"},
        {orbdesk::kButtonUpgrade, "L004663A"},
        {orbdesk::kButtonChangePassword, "L004624A"},
        {orbdesk::kButtonLogOff, "L002054A"},
        {orbdesk::kButtonQuit, "L003112A"},
    };
    for (int lang : {0, 1, 2}) {
        SCOPED_TRACE("language " + std::to_string(lang));
        rt::vars().set("ZZLANG", Value(lang));
        rt::vars().set("ZDM_ACC", Value(false));
        window()->clear();
        orbdesk::LogOnValues values{"admin", "x", std::to_string(lang)};
        orbdesk::BuildMainWindow(oDlg(), values);
        std::set<int> letters;
        for (const auto& [id, textId] : buttons) {
            SCOPED_TRACE(id);
            auto button = rt::gui::findPartAs<rt::gui::PushButton>(window(), id);
            ASSERT_NE(button, nullptr);
            const QString text = button->button()->text();
            EXPECT_EQ(text.toStdString(), varnik::SLL(textId));
            const QKeySequence key = QKeySequence::mnemonic(text);
            ASSERT_FALSE(key.isEmpty()) << text.toStdString();
            EXPECT_TRUE(letters.insert(key[0].key()).second) << "the letter of " << text.toStdString() << " again";
            const std::string shown = varnik::withoutAccessKey(text.toStdString());
            EXPECT_EQ(shown.find('&'), std::string::npos);
            EXPECT_LT(shown.size(), text.toStdString().size());

            // Alt and the letter press it.
            button->setEnabled(true);
            rt::gui::discardEvents();
            QTest::keyClick(static_cast<QWidget*>(nullptr), key[0].key(), Qt::AltModifier);
            bool pressed = false;
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                 !pressed && std::chrono::steady_clock::now() < until;)
                if (rt::gui::Event e = rt::gui::nextEvent(20))
                    pressed = e.code == rt::gui::kActivate && e.source == button;
            EXPECT_TRUE(pressed);
        }
    }
}

}  // namespace
}  // namespace orbtest
