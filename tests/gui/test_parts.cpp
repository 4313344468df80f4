// Parts on the application window: placement from the bottom-left, lookup by id, destruction,
// values, tree items, list lines, redraw suspension, and the window's own settings.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <functional>

#include "gui/gui.h"
#include "layout_check.h"

using namespace rt::gui;

namespace {

class PartsTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = appWindow();
        window->clear();
        window->setBorder(AppWindow::Border::Sizeable);
        window->setMinimumSize({0, 0});
        window->setMaximumSize({QWIDGETSIZE_MAX, QWIDGETSIZE_MAX});
        window->setMaximized(false);
        window->setSize(400, 300);
        window->show();
        discardEvents();
    }
    void TearDown() override {
        window->clear();
        window->setBackgroundPicture("");
        discardEvents();
    }
    std::shared_ptr<AppWindow> window;
};

// ---- placement ---------------------------------------------------------------------------------

TEST_F(PartsTest, PlacesFromTheBottomLeftAndKeepsTheGivenValues) {
    struct Case {
        const char* what;
        Size parent;
        Rect rect;
        QRect qt;
    };
    const std::vector<Case> cases = {
        {"whole numbers", {400, 300}, {10, 20, 100, 30}, QRect(10, 250, 100, 30)},
        {"fills the area", {400, 300}, {0, 0, 400, 300}, QRect(0, 0, 400, 300)},
        {"half pixels round away from zero", {401, 300}, {212.5, 10.5, 60, 20}, QRect(213, 270, 60, 20)},
        {"fractions round to nearest", {400, 300}, {15.4, 15.6, 99.5, 20.4}, QRect(15, 264, 100, 20)},
        {"odd width halves", {641, 475}, {641 / 2.0 - 30, 470 / 2.0 + 40, 60, 22}, QRect(291, 178, 60, 22)},
        {"over the top and left edges", {400, 295}, {-5.5, 280, 50, 30}, QRect(-6, -15, 50, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->setSize(c.parent.w, c.parent.h);
        auto label = Label::create(window, 0, c.rect, "x");
        EXPECT_EQ(label->widget()->geometry(), c.qt);
        EXPECT_EQ(label->geometry(), c.rect);
        EXPECT_EQ(label->parent(), window->drawingArea());
        label->destroy();
    }
}

TEST_F(PartsTest, PlacesInsideAGroupBoxFromItsBottomLeft) {
    auto group = GroupBox::create(nullptr, 10, {10, 10, 200, 100}, "Group");
    auto inner = PushButton::create(group, 11, {5, 5, 50, 20}, "OK");
    EXPECT_EQ(group->widget()->geometry(), QRect(10, 190, 200, 100));
    EXPECT_EQ(inner->widget()->parentWidget(), group->widget());
    EXPECT_EQ(inner->widget()->geometry(), QRect(5, 75, 50, 20));
}

TEST_F(PartsTest, ResizingTheParentKeepsTheBottomLeftDistances) {
    auto label = Label::create(window, 1, {10, 20, 100, 30});
    auto group = GroupBox::create(window, 2, {50, 50, 200, 100}, "G");
    auto inner = Label::create(group, 3, {5, 10, 40, 20});
    ASSERT_EQ(label->widget()->geometry(), QRect(10, 250, 100, 30));

    window->setSize(500, 450);
    EXPECT_EQ(window->drawingArea()->size(), (Size{500, 450}));
    EXPECT_EQ(label->widget()->geometry(), QRect(10, 400, 100, 30));
    EXPECT_EQ(group->widget()->geometry(), QRect(50, 300, 200, 100));

    group->setSize(200, 160);  // the group grows upwards; its child keeps its place above the bottom
    EXPECT_EQ(group->widget()->geometry(), QRect(50, 240, 200, 160));
    EXPECT_EQ(inner->widget()->geometry(), QRect(5, 130, 40, 20));
    EXPECT_EQ(label->geometry(), (Rect{10, 20, 100, 30}));
}

TEST_F(PartsTest, FrameResizeOfAShownWindowMovesTheParts) {
    auto button = PushButton::create(window, 7, {10, 10, 60, 22});
    window->widget()->resize(400, 350);  // as the window system would, not through the part
    EXPECT_EQ(window->drawingArea()->widget()->size(), QSize(400, 350));
    EXPECT_EQ(button->widget()->geometry(), QRect(10, 318, 60, 22));
}

// ---- fitting to the text -----------------------------------------------------------------------

// The widget's rectangle, for comparing with the rectangle the program gave.
QRect shown(const std::shared_ptr<Part>& part) { return part->widget()->geometry(); }
int rightOf(const QRect& r) { return r.x() + r.width(); }

TEST_F(PartsTest, ATextThatNeedsMoreRoomWidensItsPartToTheRight) {
    const std::string longText = "A caption far longer than the room the program gave";
    struct Case {
        const char* what;
        std::function<std::shared_ptr<Part>(const Rect&, const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"label", [](const Rect& r, const std::string& t) { return Label::create(nullptr, 1, r, t); }},
        {"push button", [](const Rect& r, const std::string& t) { return PushButton::create(nullptr, 1, r, t); }},
        {"push button with an access key",
         [](const Rect& r, const std::string& t) { return PushButton::create(nullptr, 1, r, "&" + t); }},
        {"check box", [](const Rect& r, const std::string& t) { return CheckBox::create(nullptr, 1, r, t); }},
        {"group box", [](const Rect& r, const std::string& t) { return GroupBox::create(nullptr, 1, r, t); }},
    };
    const Rect given{10, 20, 60, 30};
    const QRect qt = toQtRect(given, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto part = c.make(given, "Ok");
        EXPECT_EQ(shown(part), qt) << "a text that fits leaves the part as given";
        part->destroy();

        part = c.make(given, longText);
        EXPECT_EQ(part->geometry(), given);
        EXPECT_EQ(shown(part).topLeft(), qt.topLeft());
        EXPECT_EQ(shown(part).height(), qt.height());
        EXPECT_GT(shown(part).width(), 200);
        EXPECT_EQ(testutil::layoutFaults(window->widget()), std::vector<std::string>{});
        part->destroy();
    }
}

TEST_F(PartsTest, ANeighbourThatGrowsPushesTheNextPartOrTakesWidthFromABox) {
    // Buttons of a group 5 pixels apart: the next one moves along and keeps the 5 pixels.
    auto first = PushButton::create(nullptr, 1, {10, 20, 40, 22}, "A caption longer than forty pixels");
    auto second = PushButton::create(nullptr, 2, {55, 20, 40, 22}, "B");
    auto third = PushButton::create(nullptr, 3, {100, 20, 40, 22}, "C");
    EXPECT_EQ(shown(second).x(), rightOf(shown(first)) + 5);
    EXPECT_EQ(shown(third).x(), rightOf(shown(second)) + 5);
    EXPECT_EQ(second->geometry(), (Rect{55, 20, 40, 22}));
    // A part far enough away stays where it was, a part on another row too.
    auto far = Label::create(nullptr, 4, {380, 20, 15, 22}, "");
    auto above = PushButton::create(nullptr, 5, {55, 60, 40, 22}, "D");
    EXPECT_EQ(shown(far), toQtRect({380, 20, 15, 22}, 300));
    EXPECT_EQ(shown(above), toQtRect({55, 60, 40, 22}, 300));

    // A box beside a label keeps at most 10 pixels from it and its right edge.
    auto label = Label::create(nullptr, 6, {10, 200, 40, 20}, "A label longer than its forty pixels");
    auto box = TextBox::create(nullptr, 7, {70, 200, 300, 20});
    EXPECT_EQ(shown(box).x(), rightOf(shown(label)) + 10);
    EXPECT_EQ(rightOf(shown(box)), 370);

    // Taking the first button away (or shortening its text) gives the others their place back.
    first->destroy();
    EXPECT_EQ(shown(second), toQtRect({55, 20, 40, 22}, 300));
    label->setText("L");
    EXPECT_EQ(shown(box), toQtRect({70, 200, 300, 20}, 300));
    EXPECT_EQ(shown(label), toQtRect({10, 200, 40, 20}, 300));
}

TEST_F(PartsTest, ACaptionMovesWithItsPartAndAPartAtTheEdgeGrowsToTheLeft) {
    // A list pushed by a button on its row, and the label right above it, aligned with it.
    auto list = ListBox::create(nullptr, 1, {200, 20, 150, 100});
    auto caption = Label::create(nullptr, 2, {205, 125, 60, 20}, "Caption");
    auto button = PushButton::create(nullptr, 3, {135, 60, 60, 22}, "A much longer caption");
    const int moved = shown(list).x() - 200;
    EXPECT_GT(moved, 0);
    EXPECT_EQ(shown(caption).x(), 205 + moved);
    EXPECT_EQ(rightOf(shown(list)), 350);
    button->destroy();
    list->destroy();
    caption->destroy();

    // A check box near the right edge (20 pixels from it) keeps 10 and grows to the left.
    auto check = CheckBox::create(nullptr, 4, {300, 200, 80, 20}, "A check box with a long caption");
    EXPECT_EQ(rightOf(shown(check)), 390);
    EXPECT_LT(shown(check).x(), 300);
    EXPECT_EQ(testutil::layoutFaults(window->widget()), std::vector<std::string>{});
}

TEST_F(PartsTest, PartsAreFittedAgainWhenATextAFontOrTheWindowChanges) {
    auto button = PushButton::create(nullptr, 1, {10, 20, 60, 22}, "Go");
    auto next = PushButton::create(nullptr, 2, {75, 20, 60, 22}, "Next");
    ASSERT_EQ(shown(button).width(), 60);
    button->setCaption("A caption that needs much more room");
    EXPECT_GT(shown(button).width(), 60);
    EXPECT_EQ(shown(next).x(), rightOf(shown(button)) + 5);
    button->setValue(rt::Value("Go"));
    EXPECT_EQ(shown(button).width(), 60);

    // A larger font on the drawing area reaches its parts.
    ASSERT_TRUE(window->drawingArea()->setFont("40"));
    EXPECT_GT(shown(button).width(), 60);
    EXPECT_EQ(shown(next).x(), rightOf(shown(button)) + 5);
    EXPECT_EQ(testutil::layoutFaults(window->widget()), std::vector<std::string>{});

    // A new size of the window keeps the bottom-left distances and the fit.
    const int width = shown(button).width();
    window->setSize(500, 450);
    EXPECT_EQ(shown(button), QRect(10, 450 - 20 - 22, width, 22));
    window->drawingArea()->widget()->setFont(QFont());  // the inherited font again
}

// ---- lookup and destruction --------------------------------------------------------------------

TEST_F(PartsTest, FindsPartsByIdThroughTheTree) {
    auto path = TextBox::create(window, 200, {90, 250, 100, 20}, 200);
    auto group = GroupBox::create(window, 50, {10, 10, 300, 200}, "G");
    auto deep = GroupBox::create(group, 51, {10, 10, 200, 100}, "H");
    auto button = PushButton::create(deep, 301, {5, 5, 60, 22}, "Add");
    auto unnamed = Label::create(window, 0, {0, 0, 10, 10});
    auto menu = PopupMenu::create(button, "menu");

    struct Case {
        const char* what;
        std::shared_ptr<Part> where;
        int id;
        std::shared_ptr<Part> expected;
    };
    const std::vector<Case> cases = {
        {"top level from the window", window, 200, path},
        {"nested two deep from the window", window, 301, button},
        {"nested from the drawing area", window->drawingArea(), 301, button},
        {"nested from its group", group, 301, button},
        {"nullptr means the application window", nullptr, 51, deep},
        {"the part itself", deep, 51, deep},
        {"not below the given part", deep, 200, nullptr},
        {"unknown id", window, 999, nullptr},
        {"id 0 is no id", window, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findPart(c.where, c.id), c.expected);
    }
    EXPECT_EQ(findPartAs<PushButton>(window, 301), button);
    EXPECT_EQ(findPartAs<ListBox>(window, 301), nullptr);
    EXPECT_EQ(menu->parent(), button);
}

TEST_F(PartsTest, DestroyRemovesThePartItsChildrenAndItsWidget) {
    auto group = GroupBox::create(window, 20, {10, 10, 200, 100}, "G");
    auto inner = CheckBox::create(group, 21, {5, 5, 80, 20}, "c");
    auto other = Label::create(window, 22, {250, 10, 50, 20});
    QPointer<QWidget> groupWidget = group->widget();
    QPointer<QWidget> innerWidget = inner->widget();
    bool ran = false;
    inner->setHandler(kSelection, [&](const Event&) { ran = true; });

    group->destroy();
    EXPECT_TRUE(groupWidget.isNull());
    EXPECT_TRUE(innerWidget.isNull());
    EXPECT_TRUE(inner->isDestroyed());
    EXPECT_EQ(findPart(window, 20), nullptr);
    EXPECT_EQ(findPart(window, 21), nullptr);
    EXPECT_EQ(findPart(window, 22), other);
    EXPECT_EQ(window->drawingArea()->children(), std::vector<std::shared_ptr<Part>>{other});
    // A handle kept by the program is harmless.
    EXPECT_FALSE(inner->handleEvent(kSelection, true));
    EXPECT_FALSE(ran);
    inner->setValue(true);
    EXPECT_EQ(inner->value().type(), rt::Value::Type::Logical);
    EXPECT_THROW(Label::create(group, 23, {0, 0, 1, 1}), rt::Error);

    window->clear();
    EXPECT_TRUE(window->drawingArea()->children().empty());
    EXPECT_TRUE(other->isDestroyed());
    EXPECT_FALSE(window->isDestroyed());
}

TEST_F(PartsTest, PartsTravelAsValues) {
    auto box = TextBox::create(window, 311, {0, 0, 100, 20}, 40);
    rt::Value v = toValue(box);
    EXPECT_TRUE(v.isObject());
    EXPECT_EQ(v.toText(), "textbox");
    EXPECT_EQ(partOf(v), box);
    EXPECT_EQ(partAs<TextBox>(v), box);
    EXPECT_EQ(partAs<ListBox>(v), nullptr);
    EXPECT_EQ(partOf(rt::Value("text")), nullptr);
    EXPECT_TRUE(toValue(nullptr).isNil());
}

// ---- values of the kinds -----------------------------------------------------------------------

TEST_F(PartsTest, TextBoxesHonourLengthLimitAndReadOnly) {
    auto box = TextBox::create(window, 311, {0, 0, 150, 20}, 4);
    auto password = PasswordBox::create(window, 314, {0, 30, 150, 20}, 80);
    box->setValue("abcdef");
    EXPECT_EQ(box->value().text(), "abcd");
    EXPECT_EQ(box->maxLength(), 4);

    QTest::keyClicks(password->lineEdit(), "s3cret");
    EXPECT_EQ(password->value().text(), "s3cret");
    EXPECT_NE(password->lineEdit()->displayText(), "s3cret");

    box->setReadOnly(true);
    QTest::keyClicks(box->lineEdit(), "zz");
    EXPECT_EQ(box->text(), "abcd");
    box->setText("");  // the program still writes it
    EXPECT_EQ(box->value().text(), "");
    box->setValue(rt::Value());
    EXPECT_EQ(box->text(), "");
}

TEST_F(PartsTest, CheckBoxTakesLogicalValuesOnly) {
    auto check = CheckBox::create(window, 315, {0, 0, 170, 20}, "Default user");
    struct Case {
        rt::Value in;
        bool checked;
    };
    for (const Case& c : std::vector<Case>{{true, true}, {false, false}, {1, true}, {rt::Value(), false}}) {
        SCOPED_TRACE(c.in.toText());
        check->setValue(c.in);
        EXPECT_EQ(check->isChecked(), c.checked);
        EXPECT_EQ(check->value().logical(), c.checked);
    }
    EXPECT_THROW(check->setValue("yes"), rt::Error);
    // Set by the program, not toggled by the user: no event.
    EXPECT_EQ(pendingEvents(), 0u);
}

TEST_F(PartsTest, GroupBoxIsAFrameOrASeparatorLine) {
    auto frame = GroupBox::create(window, 0, {10, 100, 200, 80}, "Settings");
    auto line = GroupBox::create(window, 0, {10, 80, 200, 3});
    auto forced = GroupBox::create(window, 0, {10, 60, 200, 10}, "", GroupBox::Style::Line);
    EXPECT_FALSE(frame->isLine());
    EXPECT_NE(qobject_cast<QGroupBox*>(frame->widget()), nullptr);
    EXPECT_EQ(frame->value().text(), "Settings");
    EXPECT_TRUE(line->isLine());
    EXPECT_EQ(qobject_cast<QFrame*>(line->widget())->frameShape(), QFrame::HLine);
    EXPECT_EQ(line->widget()->geometry(), QRect(10, 217, 200, 3));
    EXPECT_TRUE(forced->isLine());
}

TEST_F(PartsTest, ListBoxLinesCountFromOne) {
    auto list = ListBox::create(window, 202, {200, 95, 180, 150});
    EXPECT_EQ(list->append(" 01 - Orders (P1)*"), 1);
    EXPECT_EQ(list->append(" 02 - Stock (P2)"), 2);
    EXPECT_EQ(list->append(" *** -Sales (P3)"), 3);
    EXPECT_EQ(list->selectedPosition(), 0);
    EXPECT_EQ(list->value().number(), 0);

    list->setValue(2);
    EXPECT_EQ(list->selectedPosition(), 2);
    EXPECT_EQ(list->line(2), " 02 - Stock (P2)");
    EXPECT_TRUE(list->remove(1));
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->lines(), (std::vector<std::string>{" 02 - Stock (P2)", " *** -Sales (P3)"}));
    EXPECT_EQ(list->selectedPosition(), 1);  // the selected line moved up

    EXPECT_FALSE(list->remove(0));
    EXPECT_FALSE(list->remove(3));
    EXPECT_EQ(list->line(3), "");
    list->select(0);
    EXPECT_EQ(list->selectedPosition(), 0);
}

// ---- tree view ---------------------------------------------------------------------------------

TEST_F(PartsTest, TreeItemsCarryCaptionIconsDataAndParent) {
    auto tree = TreeView::create(window, 201, {15, 15, 150, 250});
    auto root = tree->rootItem();
    auto folder = tree->addItem(nullptr, "Sales", {kIconClosedFolder, kIconClosedFolder, kIconOpenFolder}, "12");
    auto sub = folder->addItem("Invoices", {kIconClosedFolder, kIconClosedFolder, kIconOpenFolder}, "13");
    auto entry = sub->addItem("Print*", {kIconForm, kIconForm, kIconForm}, "14");
    auto second = tree->addItem(root, "Stock", {kIconForm, kIconForm, kIconForm}, "20");

    EXPECT_TRUE(root->isRoot());
    EXPECT_EQ(root->parent(), nullptr);
    EXPECT_EQ(folder->parent(), root);  // a top-level item's parent is the invisible root
    EXPECT_FALSE(folder->parent()->parent());
    EXPECT_EQ(entry->parent(), sub);
    EXPECT_EQ(sub->parent(), folder);
    EXPECT_EQ(root->children(), (std::vector<std::shared_ptr<TreeItem>>{folder, second}));
    EXPECT_EQ(entry->caption(), "Print*");
    EXPECT_EQ(entry->data().text(), "14");
    EXPECT_EQ(folder->icons().expanded, kIconOpenFolder);
    EXPECT_EQ(tree->itemFor(entry->qtItem()), entry);
    EXPECT_EQ(tree->treeWidget()->topLevelItem(0)->child(0)->child(0)->text(0), "Print*");

    // Items travel as values: the tree's value is the marked item.
    EXPECT_TRUE(tree->value().isNil());
    tree->setValue(rt::Value(std::static_pointer_cast<rt::Object>(second)));
    EXPECT_EQ(tree->markedItem(), second);
    EXPECT_TRUE(second->isMarked());
    EXPECT_EQ(std::dynamic_pointer_cast<TreeItem>(tree->value().object()), second);
    EXPECT_EQ(tree->value().toText(), "treeitem");
    EXPECT_THROW(tree->setValue(1), rt::Error);

    auto otherTree = TreeView::create(window, 0, {200, 15, 100, 100});
    EXPECT_THROW(otherTree->setMarkedItem(second), rt::Error);
}

TEST_F(PartsTest, TreeItemShowsTheIconOfItsState) {
    registerIcon(9001, QApplication::style()->standardIcon(QStyle::SP_DialogOkButton));
    registerIcon(9002, QApplication::style()->standardIcon(QStyle::SP_DialogCancelButton));
    registerIcon(9003, QApplication::style()->standardIcon(QStyle::SP_DialogHelpButton));
    auto tree = TreeView::create(window, 201, {15, 15, 150, 250});
    auto folder = tree->addItem(nullptr, "Folder", {kIconClosedFolder, kIconClosedFolder, kIconOpenFolder});
    auto custom = folder->addItem("Custom", {9001, 9002, 9003});
    custom->addItem("leaf", {kIconForm, 0, 0});
    auto other = tree->addItem(nullptr, "Other", {kIconForm, kIconForm, kIconForm});

    struct Step {
        const char* what;
        std::function<void()> act;
        std::shared_ptr<TreeItem> item;
        int shown;
    };
    const std::vector<Step> steps = {
        {"folder plain", [] {}, folder, kIconClosedFolder},
        {"folder expanded", [&] { folder->expand(); }, folder, kIconOpenFolder},
        {"custom plain", [] {}, custom, 9001},
        {"custom marked", [&] { custom->mark(); }, custom, 9002},
        {"custom expanded while marked", [&] { custom->expand(); }, custom, 9003},
        {"custom collapsed, still marked", [&] { custom->expand(false); }, custom, 9002},
        {"custom unmarked", [&] { other->mark(); }, custom, 9001},
        {"folder collapsed by the user", [&] { tree->treeWidget()->collapseItem(folder->qtItem()); }, folder,
         kIconClosedFolder},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(s.item->shownIcon(), s.shown);
        EXPECT_EQ(s.item->qtItem()->icon(0).cacheKey(), iconFor(s.shown).cacheKey());
    }
    EXPECT_TRUE(hasIcon(kIconForm));
    EXPECT_TRUE(iconFor(12345).isNull());
}

TEST_F(PartsTest, ClearingATreeInvalidatesItsItems) {
    auto tree = TreeView::create(window, 201, {15, 15, 150, 250});
    auto item = tree->addItem(nullptr, "A", {}, "1");
    item->mark();
    discardEvents();
    tree->clear();
    EXPECT_FALSE(item->isValid());
    EXPECT_EQ(item->parent(), nullptr);
    EXPECT_EQ(item->addItem("B"), nullptr);
    EXPECT_TRUE(tree->rootItem()->children().empty());
    EXPECT_EQ(tree->markedItem(), nullptr);
    EXPECT_EQ(pendingEvents(), 0u);
    auto again = tree->addItem(nullptr, "C");
    EXPECT_EQ(again->parent(), tree->rootItem());

    tree->destroy();
    EXPECT_FALSE(again->isValid());
    EXPECT_FALSE(tree->rootItem() && tree->rootItem()->isValid());
}

// ---- redraw, font ------------------------------------------------------------------------------

TEST_F(PartsTest, RedrawSuspensionReachesTheViewport) {
    auto tree = TreeView::create(window, 201, {15, 15, 150, 250});
    auto list = ListBox::create(window, 202, {200, 15, 150, 250});
    for (const std::shared_ptr<Part>& part : std::vector<std::shared_ptr<Part>>{tree, list}) {
        SCOPED_TRACE(part->typeName());
        auto* view = qobject_cast<QAbstractItemView*>(part->widget());
        part->suspendRedraw();
        EXPECT_TRUE(part->redrawSuspended());
        EXPECT_FALSE(view->viewport()->updatesEnabled());
        part->resumeRedraw();
        part->repaint();
        EXPECT_FALSE(part->redrawSuspended());
        EXPECT_TRUE(view->viewport()->updatesEnabled());
    }
}

TEST_F(PartsTest, FontTextNamesSizeAndFace) {
    struct Case {
        const char* text;
        bool valid;
        double size;
        const char* face;
    };
    const std::vector<Case> cases = {
        {"10.Arial", true, 10, "Arial"},
        {"9.WenQuanYi Micro Hei", true, 9, "WenQuanYi Micro Hei"},
        {"12", true, 12, ""},
        {"8.Courier New.Bold", true, 8, "Courier New.Bold"},
        {"Arial", false, 0, ""},
        {"", false, 0, ""},
        {"0.Arial", false, 0, ""},
        {"10Arial", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<FontSpec> spec = parseFontSpec(c.text);
        ASSERT_EQ(spec.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(spec->pointSize, c.size);
        EXPECT_EQ(spec->face, c.face);
    }

    auto label = Label::create(window, 0, {0, 0, 50, 20}, "x");
    ASSERT_TRUE(window->drawingArea()->setFont("9.WenQuanYi Micro Hei"));
    EXPECT_EQ(window->drawingArea()->font(), "9.WenQuanYi Micro Hei");
    EXPECT_EQ(label->widget()->font().family(), "WenQuanYi Micro Hei");  // inherited
    EXPECT_EQ(label->widget()->font().pointSizeF(), 9);
    EXPECT_FALSE(label->setFont("big"));
    EXPECT_EQ(label->widget()->font().pointSizeF(), 9);
}

// ---- the window --------------------------------------------------------------------------------

TEST_F(PartsTest, WindowSizeLimitsAndBorder) {
    window->setTitle("ERP - Loading System Setting ....");
    EXPECT_EQ(window->title(), "ERP - Loading System Setting ....");
    EXPECT_EQ(window->widget()->windowTitle(), "ERP - Loading System Setting ....");

    window->setMinimumSize({300, 200});
    window->setSize(100, 100);
    EXPECT_EQ(window->size(), (Size{300, 200}));
    window->setMaximumSize({350, 250});
    window->setSize(1000, 1000);
    EXPECT_EQ(window->size(), (Size{350, 250}));
    EXPECT_EQ(window->drawingArea()->geometry(), (Rect{0, 0, 350, 250}));

    window->setBorder(AppWindow::Border::Fixed);
    EXPECT_EQ(window->minimumSize(), window->size());
    EXPECT_EQ(window->maximumSize(), window->size());
    window->setBorder(AppWindow::Border::Sizeable);
    EXPECT_EQ(window->minimumSize(), (Size{300, 200}));
    EXPECT_EQ(window->maximumSize(), (Size{350, 250}));

    window->setMaximumSize({QWIDGETSIZE_MAX, QWIDGETSIZE_MAX});
    window->setFixedSize({550, 360});
    EXPECT_EQ(window->size(), (Size{550, 360}));
    EXPECT_EQ(window->minimumSize(), (Size{550, 360}));
    EXPECT_EQ(window->maximumSize(), (Size{550, 360}));

    Size desktop = desktopSize();
    EXPECT_GT(desktop.w, 0);
    EXPECT_GT(desktop.h, 0);

    window->setMaximizeButton(false);
    EXPECT_FALSE(window->hasMaximizeButton());
    EXPECT_TRUE(window->widget()->isVisible());
    window->setMaximizeButton(true);
    EXPECT_TRUE(window->hasMaximizeButton());

    window->setMaximized(true);
    EXPECT_TRUE(window->isMaximized());
    window->setMaximized(false);
    EXPECT_FALSE(window->isMaximized());
}

TEST_F(PartsTest, WindowCentresOnARectangle) {
    window->setSize(200, 100);
    struct Case {
        Rect on;
        Rect result;
    };
    const std::vector<Case> cases = {
        {{100, 50, 600, 400}, {300, 200, 200, 100}},
        {{0, 0, 200, 100}, {0, 0, 200, 100}},
        {{10, 20, 301, 151}, {61, 45, 200, 100}},  // 60.5, 45.5: rounded where Qt is told
    };
    for (const Case& c : cases) {
        window->centreOn(c.on);
        EXPECT_EQ(window->geometry(), c.result);
    }
}

TEST_F(PartsTest, BackgroundPictureIsOptionalAndHarmlessWhenMissing) {
    QTemporaryDir dir;
    QString file = dir.filePath("bg.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(file));

    EXPECT_TRUE(window->setBackgroundPicture(file.toStdString()));
    EXPECT_EQ(window->backgroundPicture(), file.toStdString());
    QImage shot = window->drawingArea()->widget()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::blue));

    EXPECT_FALSE(window->setBackgroundPicture(dir.filePath("missing.png").toStdString()));
    EXPECT_EQ(window->backgroundPicture(), "");
    EXPECT_TRUE(window->setBackgroundPicture(file.toStdString()));
    EXPECT_FALSE(window->setBackgroundPicture(""));
    EXPECT_EQ(window->backgroundPicture(), "");
    shot = window->drawingArea()->widget()->grab().toImage();
    EXPECT_NE(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::blue));
}

TEST_F(PartsTest, PopupMenuNumbersEntriesWithoutSeparatorsAndShowsAtAPosition) {
    auto list = ListBox::create(window, 202, {200, 100, 150, 150});
    auto menu = PopupMenu::create(list, "Extension User Menu(RightClick)");
    EXPECT_EQ(menu->title(), "Extension User Menu(RightClick)");
    EXPECT_EQ(menu->addEntry("English", {}), 1);
    EXPECT_EQ(menu->addEntry("Deutsch", {}), 2);
    menu->addSeparator();
    EXPECT_EQ(menu->addClosureEntry("Remove", rt::Value()), 3);
    EXPECT_EQ(menu->entryCount(), 3);
    EXPECT_EQ(menu->entryCaption(3), "Remove");
    EXPECT_EQ(menu->entryCaption(4), "");
    EXPECT_EQ(menu->menu()->actions().size(), 4);
    EXPECT_THROW(menu->addClosureEntry("bad", rt::Value(5)), rt::Error);
    EXPECT_FALSE(menu->isVisible());

    menu->popup(list, 10, 140);
    EXPECT_TRUE(menu->isShown());
    EXPECT_EQ(menu->menu()->pos(), list->widget()->mapToGlobal(QPoint(10, 10)));
    menu->menu()->hide();

    list->destroy();  // the menu goes with its owner
    EXPECT_TRUE(menu->isDestroyed());
    EXPECT_EQ(menu->menu(), nullptr);
}

}  // namespace
