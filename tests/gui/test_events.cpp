// The event queue: Qt input becomes runtime events, nextEvent hands them out, handleEvent runs the
// part's handler; keyboard events; close requests; waking from another thread; QuitApp.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <future>
#include <thread>

#include "expr/expr.h"
#include "gui/gui.h"
#include "symbols/symbols.h"

using namespace rt::gui;

namespace {

// A closure that remembers the arguments of every call.
struct Recorder : rt::Closure {
    mutable std::vector<rt::ValueList> calls;
    rt::Value call(rt::Args args) const override {
        calls.emplace_back(args.begin(), args.end());
        return {};
    }
};

rt::Value asValue(const std::shared_ptr<Recorder>& r) { return rt::Value(std::shared_ptr<const rt::Closure>(r)); }

std::vector<Event> drain() {
    std::vector<Event> all;
    while (Event e = nextEvent(0)) all.push_back(e);
    return all;
}

std::vector<Event> withCode(const std::vector<Event>& events, int code) {
    std::vector<Event> found;
    for (const Event& e : events)
        if (e.code == code) found.push_back(e);
    return found;
}

std::shared_ptr<TreeItem> itemOf(const rt::Value& v) {
    return v.isObject() ? std::dynamic_pointer_cast<TreeItem>(v.object()) : nullptr;
}

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = appWindow();
        window->clear();
        window->setBorder(AppWindow::Border::Sizeable);
        window->setMinimumSize({0, 0});
        window->setMaximumSize({QWIDGETSIZE_MAX, QWIDGETSIZE_MAX});
        window->setSize(500, 360);
        window->show();
        discardEvents();
    }
    void TearDown() override {
        window->clear();
        window->clearHandler(kCloseRequest);
        discardEvents();
    }
    std::shared_ptr<AppWindow> window;
};

// ---- buttons, check boxes ----------------------------------------------------------------------

TEST_F(EventsTest, ButtonClickIsQueuedAndItsHandlerRunsOnlyWhenDispatched) {
    auto quit = PushButton::create(window, 213, {240, 20, 60, 22}, "Quit");
    auto save = PushButton::create(window, 210, {30, 20, 60, 22}, "Save");
    auto recorder = std::make_shared<Recorder>();
    quit->setClosure(kActivate, asValue(recorder));
    int saveRuns = 0;
    save->setHandler(kActivate, [&](const Event&) { ++saveRuns; });

    QTest::mouseClick(quit->button(), Qt::LeftButton);
    EXPECT_TRUE(recorder->calls.empty()) << "a handler ran inside Qt's dispatch";
    Event e = nextEvent(0);
    EXPECT_EQ(e.code, kActivate);
    EXPECT_EQ(e.source, quit);
    EXPECT_TRUE(e.mp1.isNil());

    EXPECT_TRUE(dispatchEvent(e));
    ASSERT_EQ(recorder->calls.size(), 1u);
    ASSERT_EQ(recorder->calls[0].size(), 3u);
    EXPECT_TRUE(recorder->calls[0][0].isNil());
    EXPECT_TRUE(recorder->calls[0][1].isNil());
    EXPECT_EQ(partOf(recorder->calls[0][2]), quit);
    EXPECT_EQ(saveRuns, 0);
    EXPECT_FALSE(nextEvent(0));

    save->setEnabled(false);
    QTest::mouseClick(save->button(), Qt::LeftButton);
    EXPECT_FALSE(nextEvent(0));
}

TEST_F(EventsTest, CheckBoxTogglePassesTheNewState) {
    auto check = CheckBox::create(window, 315, {350, 200, 170, 20}, "Default user");
    check->setClosure(kSelection, rt::expr::compileBlock("{|lState| lDefaUserSeen := lState}"));
    const QPoint indicator(8, check->widget()->height() / 2);
    for (bool expected : {true, false, true}) {
        SCOPED_TRACE(expected);
        QTest::mouseClick(check->checkBox(), Qt::LeftButton, Qt::KeyboardModifiers(), indicator);
        Event e = nextEvent(0);
        ASSERT_EQ(e.code, kSelection);
        EXPECT_EQ(e.source, check);
        EXPECT_EQ(e.mp1.logical(), expected);
        ASSERT_TRUE(dispatchEvent(e));
        EXPECT_EQ(rt::vars().get("lDefaUserSeen").logical(), expected);
    }
    rt::vars().erase("lDefaUserSeen");
}

// ---- tree view ---------------------------------------------------------------------------------

TEST_F(EventsTest, TreeReportsMarkingAndSelectionWithTheItem) {
    auto tree = TreeView::create(window, 201, {15, 15, 200, 300});
    auto folder = tree->addItem(nullptr, "Sales", {kIconClosedFolder, kIconClosedFolder, kIconOpenFolder}, "1");
    folder->addItem("Invoices", {kIconForm, kIconForm, kIconForm}, "2");
    auto stock = tree->addItem(nullptr, "Stock", {kIconForm, kIconForm, kIconForm}, "3");
    QTreeWidget* w = tree->treeWidget();
    auto centreOf = [&](const std::shared_ptr<TreeItem>& item) { return w->visualItemRect(item->qtItem()).center(); };

    struct Case {
        const char* what;
        std::function<void()> act;
        int code;
        std::shared_ptr<TreeItem> item;
    };
    const std::vector<Case> cases = {
        {"marked by the program", [&] { folder->mark(); }, kItemMarked, folder},
        {"down arrow marks the next row", [&] { QTest::keyClick(w, Qt::Key_Down); }, kItemMarked, stock},
        {"Enter selects the marked item", [&] { QTest::keyClick(w, Qt::Key_Return); }, kItemSelected, stock},
        {"a click marks",
         [&] { QTest::mouseClick(w->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(), centreOf(folder)); },
         kItemMarked, folder},
        {"a double-click selects",
         [&] {
             QTest::mouseClick(w->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(), centreOf(stock));
             QTest::mouseDClick(w->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(), centreOf(stock));
         },
         kItemSelected, stock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        discardEvents();
        c.act();
        std::vector<Event> found = withCode(drain(), c.code);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].source, tree);
        EXPECT_EQ(itemOf(found[0].mp1), c.item);
    }

    // The handler gets the item as its first argument.
    auto recorder = std::make_shared<Recorder>();
    tree->setClosure(kItemSelected, asValue(recorder));
    QTest::keyClick(w, Qt::Key_Enter);
    std::vector<Event> selected = withCode(drain(), kItemSelected);
    ASSERT_EQ(selected.size(), 1u);
    dispatchEvent(selected[0]);
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(itemOf(recorder->calls[0][0]), stock);
    EXPECT_EQ(itemOf(recorder->calls[0][0])->data().text(), "3");
}

// ---- list box ----------------------------------------------------------------------------------

TEST_F(EventsTest, ListBoxReportsChoiceAndSelectionChange) {
    auto list = ListBox::create(window, 202, {250, 95, 200, 200});
    for (const char* line : {" 01 - A (P1)", " 02 - B (P2)", " 03 - C (P3)"}) list->append(line);
    QListWidget* w = list->listWidget();
    auto centreOf = [&](int position) { return w->visualItemRect(w->item(position - 1)).center(); };

    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<int> chosen;  // kSelection positions
        std::vector<int> marked;  // kItemMarked positions
    };
    const std::vector<Case> cases = {
        {"Enter without a selection chooses nothing", [&] { QTest::keyClick(w, Qt::Key_Return); }, {}, {}},
        {"the program selects", [&] { list->select(3); }, {}, {3}},
        {"a click selects",
         [&] { QTest::mouseClick(w->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(), centreOf(1)); },
         {},
         {1}},
        {"a double-click chooses",
         [&] {
             QTest::mouseClick(w->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(), centreOf(2));
             QTest::mouseDClick(w->viewport(), Qt::LeftButton, Qt::KeyboardModifiers(), centreOf(2));
         },
         {2},
         {2}},
        {"Enter chooses the selected line", [&] { QTest::keyClick(w, Qt::Key_Enter); }, {2}, {}},
        {"removing the selected line selects the one that moves up", [&] { list->remove(2); }, {}, {2}},
        {"clearing the selection", [&] { list->select(0); }, {}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        discardEvents();
        c.act();
        std::vector<Event> events = drain();
        std::vector<int> chosen, marked;
        for (const Event& e : withCode(events, kSelection)) chosen.push_back(static_cast<int>(e.mp1.number()));
        for (const Event& e : withCode(events, kItemMarked)) marked.push_back(static_cast<int>(e.mp1.number()));
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(marked, c.marked);
    }
    EXPECT_EQ(list->lines(), (std::vector<std::string>{" 01 - A (P1)", " 03 - C (P3)"}));
}

// ---- the window's close request ----------------------------------------------------------------

TEST_F(EventsTest, CloseRequestIsRefusedAndQueued) {
    auto recorder = std::make_shared<Recorder>();
    window->setClosure(kCloseRequest, asValue(recorder));
    EXPECT_FALSE(window->widget()->close());
    EXPECT_TRUE(window->widget()->isVisible());
    EXPECT_TRUE(recorder->calls.empty());

    Event e = nextEvent(0);
    EXPECT_EQ(e.code, kCloseRequest);
    EXPECT_EQ(e.source, window);
    EXPECT_TRUE(dispatchEvent(e));
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(partOf(recorder->calls[0][2]), window);
    EXPECT_TRUE(window->isVisible());
}

// ---- the queue ---------------------------------------------------------------------------------

TEST_F(EventsTest, EmptyQueueGivesNoEventAfterTheWait) {
    for (int timeout : {0, 50}) {
        SCOPED_TRACE(timeout);
        Event e = nextEvent(timeout);
        EXPECT_EQ(e.code, kNoEvent);
        EXPECT_FALSE(e.source);
    }
}

TEST_F(EventsTest, EventsComeOutInTheOrderPosted) {
    auto label = Label::create(window, 5, {0, 0, 10, 10});
    postEvent(kUserEvent + 1, 1);
    postEvent(kUserEvent + 2, "two", 2.5, label);
    postEvent(Event{kUserEvent + 3, {}, {}, {}});
    EXPECT_EQ(pendingEvents(), 3u);
    Event first = nextEvent(-1);
    Event second = nextEvent(-1);
    Event third = nextEvent(50);
    EXPECT_EQ(first.code, kUserEvent + 1);
    EXPECT_EQ(first.mp1.number(), 1);
    EXPECT_EQ(second.code, kUserEvent + 2);
    EXPECT_EQ(second.mp1.text(), "two");
    EXPECT_EQ(second.mp2.number(), 2.5);
    EXPECT_EQ(second.source, label);
    EXPECT_EQ(third.code, kUserEvent + 3);
    EXPECT_EQ(pendingEvents(), 0u);
    EXPECT_FALSE(dispatchEvent(third));   // no source
    EXPECT_FALSE(dispatchEvent(second));  // no handler
}

TEST_F(EventsTest, PostFromAnotherThreadWakesAWaitingNextEvent) {
    constexpr int kWatchdog = kUserEvent + 99;
    std::promise<void> waiting;
    std::future<void> waitingNow = waiting.get_future();
    // Runs inside nextEvent's wait: from then on the waiter depends on being woken.
    QTimer::singleShot(0, [&] { waiting.set_value(); });
    // Ends the test instead of hanging if the wake never comes.
    bool woken = true;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        woken = false;
        postEvent(kWatchdog);
    });
    watchdog.start(10000);

    std::thread poster([&] {
        waitingNow.wait();
        // Give the GUI thread a moment to block in its wait again (a post before that proves less).
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        postEvent(kUserEvent + 7, "from a thread");
    });
    Event e = nextEvent(-1);
    poster.join();
    EXPECT_TRUE(woken) << "the post did not end the wait";
    EXPECT_EQ(e.code, kUserEvent + 7);
    EXPECT_EQ(e.mp1.text(), "from a thread");
}

// ---- keyboard ----------------------------------------------------------------------------------

TEST_F(EventsTest, EveryKeyPressBecomesOneKeyboardEvent) {
    // A label takes no keys: Qt passes each press on to the drawing area and the window, and it
    // must still count once.
    auto label = Label::create(window, 312, {300, 300, 170, 20}, "date");
    QWidget* w = label->widget();
    struct Case {
        const char* what;
        std::function<void()> press;
        int code;
    };
    const std::vector<Case> cases = {
        {"Ctrl+T", [&] { QTest::keyClick(w, Qt::Key_T, Qt::ControlModifier); }, 20},
        {"Ctrl+U", [&] { QTest::keyClick(w, Qt::Key_U, Qt::ControlModifier); }, 21},
        {"Ctrl+A", [&] { QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier); }, 1},
        {"Ctrl+Shift+T", [&] { QTest::keyClick(w, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier); }, 20},
        {"a", [&] { QTest::keyClick(w, 'a'); }, 'a'},
        {"A", [&] { QTest::keyClick(w, 'A'); }, 'A'},
        {"digit", [&] { QTest::keyClick(w, '7'); }, '7'},
        {"Return", [&] { QTest::keyClick(w, Qt::Key_Return); }, kKeyReturn},
        {"keypad Enter", [&] { QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier); }, kKeyReturn},
        {"Escape", [&] { QTest::keyClick(w, Qt::Key_Escape); }, kKeyEscape},
        {"Backspace", [&] { QTest::keyClick(w, Qt::Key_Backspace); }, kKeyBackspace},
        {"F1", [&] { QTest::keyClick(w, Qt::Key_F1); }, Qt::Key_F1},
        {"Delete", [&] { QTest::keyClick(w, Qt::Key_Delete); }, Qt::Key_Delete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        discardEvents();
        c.press();
        std::vector<Event> events = drain();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].code, kKeyboard);
        EXPECT_EQ(events[0].mp1.number(), c.code);
        EXPECT_TRUE(events[0].mp2.isNil());
        EXPECT_EQ(events[0].source, label);
    }
    EXPECT_EQ(ctrlKey('T'), 20);
    EXPECT_EQ(ctrlKey('u'), 21);
}

TEST_F(EventsTest, KeyStillReachesTheFocusedWidget) {
    auto box = TextBox::create(window, 311, {165, 290, 150, 20}, 40);
    auto tree = TreeView::create(window, 201, {15, 15, 200, 200});
    tree->addItem(nullptr, "A");
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->widget()));
    box->setFocus();
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), box->widget());

    QTest::keyClick(box->lineEdit(), Qt::Key_A);
    std::vector<Event> events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kKeyboard);
    EXPECT_EQ(events[0].mp1.number(), 'a');
    EXPECT_EQ(events[0].source, box);
    EXPECT_EQ(box->text(), "a");

    tree->setFocus();
    EXPECT_TRUE(tree->hasFocus());
    EXPECT_FALSE(box->hasFocus());
    QTest::keyClick(tree->treeWidget(), Qt::Key_U, Qt::ControlModifier);
    events = withCode(drain(), kKeyboard);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mp1.number(), 21);
    EXPECT_EQ(events[0].source, tree);

    // Keys of the drawing area itself come from the window.
    QTest::keyClick(window->drawingArea()->widget(), Qt::Key_X);
    events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, window);
}

TEST_F(EventsTest, KeysOutsideTheWindowMakeNoEvents) {
    QWidget elsewhere;
    QLineEdit edit(&elsewhere);
    elsewhere.show();
    QTest::keyClick(&edit, Qt::Key_B);
    EXPECT_EQ(edit.text(), "b");
    EXPECT_FALSE(nextEvent(0));
}

// ---- right-click and popup menus ---------------------------------------------------------------

TEST_F(EventsTest, RightClickGivesThePositionAndTheMenuRunsTheChosenEntry) {
    auto list = ListBox::create(window, 202, {250, 95, 200, 200});
    QWidget* viewport = list->listWidget()->viewport();
    auto rightClick = [&](QPoint at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
    };

    rightClick(QPoint(20, 30));
    EXPECT_FALSE(nextEvent(0)) << "no right-click handler, no event";

    auto menu = PopupMenu::create(list, "Extension User Menu(RightClick)");
    std::vector<int> ran;
    menu->addEntry("English", [&] { ran.push_back(0); });
    menu->addEntry("Deutsch", [&] { ran.push_back(1); });
    menu->addSeparator();
    menu->addClosureEntry("Remove", rt::expr::compileBlock("{|| nMenuRemoved := 1}"));
    list->setHandler(kRightClick, [&](const Event& e) {
        menu->popup(e.source, e.mp1.items()[0].number(), e.mp1.items()[1].number());
    });

    rightClick(QPoint(20, 30));
    Event e = nextEvent(0);
    ASSERT_EQ(e.code, kRightClick);
    EXPECT_EQ(e.source, list);
    QPoint inList = viewport->mapTo(list->widget(), QPoint(20, 30));
    ASSERT_TRUE(e.mp1.isArray());
    EXPECT_EQ(e.mp1.items()[0].number(), inList.x());
    EXPECT_EQ(e.mp1.items()[1].number(), list->widget()->height() - inList.y());
    EXPECT_FALSE(menu->isShown());

    ASSERT_TRUE(dispatchEvent(e));
    EXPECT_TRUE(menu->isShown());
    EXPECT_EQ(menu->menu()->pos(), viewport->mapToGlobal(QPoint(20, 30)));

    struct Case {
        int entry;
        std::vector<int> ran;
    };
    for (const Case& c : std::vector<Case>{{2, {1}}, {1, {1, 0}}, {3, {1, 0}}}) {
        SCOPED_TRACE(c.entry);
        menu->entryAction(c.entry)->trigger();
        Event chosen = nextEvent(0);
        ASSERT_EQ(chosen.code, kMenuChosen);
        EXPECT_EQ(chosen.source, menu);
        EXPECT_EQ(chosen.mp1.number(), c.entry);
        EXPECT_TRUE(dispatchEvent(chosen));
        EXPECT_EQ(ran, c.ran);
    }
    EXPECT_EQ(rt::vars().get("nMenuRemoved").number(), 1);
    rt::vars().erase("nMenuRemoved");
    EXPECT_FALSE(menu->handleEvent(kMenuChosen, 9));
}

// Shift+F10 and the Menu key, typed while a list or tree with a right-click handler has the focus,
// report a right-click at the current line (past its icon, just below it), so its menu shows at
// that line; with no current line at the top-left corner of the view. The keyboard's own context
// menu request of some platforms is dropped (the key was reported already), a part without a
// right-click handler reports nothing and other keys no right-click.
TEST_F(EventsTest, ContextMenuKeysReportARightClickAtTheCurrentLine) {
    auto list = ListBox::create(window, 202, {250, 95, 200, 200});
    for (const char* line : {"one", "two", "three"}) list->append(line);
    auto tree = TreeView::create(window, 201, {15, 15, 200, 300});
    auto folder = tree->addItem(nullptr, "Folder", {kIconClosedFolder});
    tree->addItem(folder, "Child", {kIconForm});
    folder->expand();
    auto box = TextBox::create(window, 200, {250, 320, 100, 20});
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->widget()));
    for (const auto& part : std::vector<std::shared_ptr<Part>>{list, tree})
        part->setHandler(kRightClick, [](const Event&) {});

    // The expected point of a view's current line, in the part's coordinates (origin bottom-left).
    auto pointOf = [](QAbstractItemView* view, const QModelIndex& index) {
        QPoint at(0, 0);
        if (index.isValid()) {
            const QRect r = view->visualRect(index);
            at = QPoint(r.left() + r.height(), r.bottom());
        }
        at = view->viewport()->mapTo(view, at);
        return std::pair<double, double>(at.x(), view->height() - at.y());
    };
    QListWidget* lw = list->listWidget();
    QTreeWidget* tw = tree->treeWidget();
    struct Case {
        std::string name;
        std::function<void()> prepare;
        QWidget* typedIn;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::shared_ptr<Part> expectSource;  // nullptr: no right-click
        std::function<QModelIndex()> line;
    };
    const std::vector<Case> cases = {
        {"Shift+F10 on the list's second line", [&] { list->select(2); }, lw, Qt::Key_F10, Qt::ShiftModifier, list,
         [&] { return lw->model()->index(1, 0); }},
        {"Menu key on the list's third line", [&] { list->select(3); }, lw, Qt::Key_Menu, Qt::NoModifier, list,
         [&] { return lw->model()->index(2, 0); }},
        {"Menu key on the list without a current line", [&] { list->select(0); }, lw, Qt::Key_Menu, Qt::NoModifier,
         list, [] { return QModelIndex(); }},
        {"Shift+F10 on the tree's child", [&] { tree->setMarkedItem(folder->children().front()); }, tw, Qt::Key_F10,
         Qt::ShiftModifier, tree, [&] { return tw->currentIndex(); }},
        {"F10 alone", [] {}, tw, Qt::Key_F10, Qt::NoModifier, nullptr, {}},
        {"Ctrl+F10", [] {}, lw, Qt::Key_F10, Qt::ControlModifier, nullptr, {}},
        {"a text box has no right-click handler", [] {}, box->lineEdit(), Qt::Key_Menu, Qt::NoModifier, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        c.typedIn->setFocus();
        discardEvents();
        QTest::keyClick(c.typedIn, c.key, c.modifiers);
        const std::vector<Event> clicks = withCode(drain(), kRightClick);
        if (!c.expectSource) {
            EXPECT_TRUE(clicks.empty());
            continue;
        }
        ASSERT_EQ(clicks.size(), 1u);
        EXPECT_EQ(clicks[0].source, c.expectSource);
        ASSERT_TRUE(clicks[0].mp1.isArray());
        auto* view = static_cast<QAbstractItemView*>(c.typedIn);
        const auto [x, y] = pointOf(view, c.line());
        EXPECT_EQ(clicks[0].mp1.items()[0].number(), x);
        EXPECT_EQ(clicks[0].mp1.items()[1].number(), y);
    }

    // The platform's keyboard request for the same key is not a second right-click.
    lw->setFocus();
    discardEvents();
    QContextMenuEvent fromKeyboard(QContextMenuEvent::Keyboard, QPoint(3, 3), lw->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(lw, &fromKeyboard);
    EXPECT_TRUE(withCode(drain(), kRightClick).empty());
}

// The control with the focus shows a ring in the highlight colour around it: on a push button, a
// list, a text box; the ring follows the focus and goes when the focus leaves the controls.
TEST_F(EventsTest, TheFocusedControlShowsAFocusRing) {
    auto add = PushButton::create(window, 301, {20, 300, 60, 22}, "&Add");
    auto remove = PushButton::create(window, 303, {20, 250, 60, 22}, "&Remove");
    auto list = ListBox::create(window, 202, {250, 95, 200, 200});
    auto box = TextBox::create(window, 200, {120, 320, 100, 20});
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->widget()));
    QWidget* area = window->drawingArea()->widget();
    auto ring = [&]() -> QWidget* {
        for (QWidget* w : window->widget()->findChildren<QWidget*>(kFocusFrameName))
            if (w->isVisible()) return w;
        return nullptr;
    };
    // Every pixel of the 2-pixel band just outside the control has the highlight colour.
    auto ringDrawnAround = [&](QWidget* control) {
        const QImage shot = area->grab().toImage();
        const QColor want = control->palette().color(QPalette::Active, QPalette::Highlight);
        const QRect g = control->geometry();
        const QRect outer = g.adjusted(-2, -2, 2, 2);
        int wrong = 0, checked = 0;
        for (int x = outer.left(); x <= outer.right(); ++x)
            for (int y = outer.top(); y <= outer.bottom(); ++y) {
                if (g.contains(x, y) || !shot.rect().contains(x, y)) continue;
                ++checked;
                if (shot.pixelColor(x, y).rgb() != want.rgb()) ++wrong;
            }
        return checked > 0 && wrong == 0;
    };
    for (const auto& part : std::vector<std::shared_ptr<Part>>{add, list, box, remove}) {
        SCOPED_TRACE(part->typeName() + " " + std::to_string(part->id()));
        part->setFocus();
        QApplication::processEvents();
        ASSERT_NE(ring(), nullptr);
        EXPECT_TRUE(ringDrawnAround(part->widget()));
    }
    // Tab moves it on, as the focus goes.
    add->setFocus();
    QTest::keyClick(add->widget(), Qt::Key_Tab);
    QApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), add->widget());
    EXPECT_TRUE(ringDrawnAround(QApplication::focusWidget()));
    EXPECT_FALSE(ringDrawnAround(add->widget()));
    // A control without the focus has none; nothing with the focus, no ring.
    window->drawingArea()->widget()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(ring(), nullptr);
}

// ---- handlers ----------------------------------------------------------------------------------

TEST_F(EventsTest, QuitAppPassesThroughEveryHandlerPath) {
    auto button = PushButton::create(window, 213, {10, 10, 60, 22}, "Quit");
    auto menu = PopupMenu::create(button);
    menu->addEntry("Quit", [] { throw rt::QuitApp(3); });
    button->setClosure(kActivate, rt::expr::compileBlock("{|| QUITNOW()}"));
    rt::routines().add("QUITNOW", [](rt::Args) -> rt::Value { throw rt::QuitApp(4); });
    window->setHandler(kCloseRequest, [](const Event&) { throw rt::QuitApp(5); });

    struct Case {
        const char* what;
        std::function<void()> cause;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"button closure", [&] { QTest::mouseClick(button->button(), Qt::LeftButton); }, 4},
        {"menu entry", [&] { menu->entryAction(1)->trigger(); }, 3},
        {"close request", [&] { window->widget()->close(); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.cause();
        Event e = nextEvent(0);
        ASSERT_TRUE(e);
        try {
            dispatchEvent(e);
            ADD_FAILURE() << "the handler's QuitApp did not arrive";
        } catch (const rt::QuitApp& quit) {
            EXPECT_EQ(quit.exitCode(), c.exitCode);
        }
    }
    rt::routines().remove("QUITNOW");
}

TEST_F(EventsTest, HandlersAreOnePerKindAndReplaceable) {
    auto button = PushButton::create(window, 1, {10, 10, 60, 22}, "B");
    std::vector<std::string> ran;
    EXPECT_FALSE(button->handleEvent(kActivate));
    button->setHandler(kActivate, [&](const Event&) { ran.push_back("first"); });
    button->setHandler(kActivate, [&](const Event&) { ran.push_back("second"); });
    button->setHandler(kKeyboard, [&](const Event& e) {
        ran.push_back("key " + std::to_string(static_cast<int>(e.mp1.number())));
    });
    EXPECT_TRUE(button->handleEvent(kActivate));
    EXPECT_TRUE(button->handleEvent(kKeyboard, 20));
    EXPECT_EQ(ran, (std::vector<std::string>{"second", "key 20"}));

    EXPECT_THROW(button->setClosure(kActivate, rt::Value("not a block")), rt::Error);
    button->setClosure(kActivate, rt::Value());
    EXPECT_FALSE(button->hasHandler(kActivate));
    EXPECT_FALSE(button->handleEvent(kActivate));

    // A handler may destroy its own part.
    button->setHandler(kActivate, [&](const Event& e) { e.source->destroy(); });
    EXPECT_TRUE(button->handleEvent(kActivate));
    EXPECT_TRUE(button->isDestroyed());
    EXPECT_FALSE(button->handleEvent(kKeyboard, 1));
}

}  // namespace
