// The control builders and access functions on the real application window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "client.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "symbols/symbols.h"
#include "client_dir.h"

namespace fs = std::filesystem;
using rt::Value;
using namespace rt::gui;

namespace {


class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testutil::makeClientDir("builders", {"Messages.Dat"});
        ASSERT_FALSE(dir_.empty());
        varnik::init();
        window_ = appWindow();
        window_->setGeometry({0, 0, 800, 600});
        window_->show();
        win_ = toValue(window_);
        controls1_ = Value::array();
        controls2_ = Value::array();
        varnik::NEWXBPBEGIN(win_, controls1_, controls2_);
    }
    void TearDown() override {
        varnik::NEWXBPEND();
        varnik::DELCHILDLIST(win_);
        discardEvents();
        unsetenv(varnik::kClientDirVariable);
        fs::remove_all(dir_);
    }
    // Runs the queued events through their handlers, as a program's loop does.
    void pump() {
        for (Event e = nextEvent(0); e; e = nextEvent(0)) dispatchEvent(e);
    }
    fs::path dir_;
    std::shared_ptr<AppWindow> window_;
    Value win_, controls1_, controls2_;
};

TEST_F(BuilderTest, ControlsStandWhereTheCoordinatesSayAndAreFoundById) {
    const double nW = window_->drawingArea()->geometry().w;
    struct Case {
        std::function<Value()> make;
        int id;
        Rect rect;
    };
    const std::vector<Case> cases = {
        {[&] { return varnik::NEWTEXTBOX(Value(200), rt::pairOf(90, 570), rt::pairOf(nW / 2 - 125, 20), Value(200)); },
         200,
         {90, 570, nW / 2 - 125, 20}},
        {[&] {
             return varnik::NEWTREEVIEW(Value(201), rt::pairOf(15, 15), rt::pairOf(nW / 2 - 50.5, 545), Value(),
                                        Value(true));
         },
         201,
         {15, 15, nW / 2 - 50.5, 545}},
        {[&] { return varnik::NEWLISTBOX(Value(202), rt::pairOf(nW / 2 + 35.5, 95), rt::pairOf(100, 400), Value()); },
         202,
         {nW / 2 + 35.5, 95, 100, 400}},
        {[&] {
             return varnik::NEWLABEL(Value(312), rt::pairOf(nW - 200, 570), rt::pairOf(170, 20), Value("today"),
                                     Value(2));
         },
         312,
         {nW - 200, 570, 170, 20}},
        {[&] { return varnik::NEWPASSWORD(Value(314), rt::pairOf(165, 100.25), rt::pairOf(150, 20), Value(80)); },
         314,
         {165, 100.25, 150, 20}},
    };
    for (const Case& c : cases) {
        const Value made = c.make();
        auto part = partOf(made);
        ASSERT_TRUE(part) << c.id;
        EXPECT_EQ(part->geometry(), c.rect) << c.id;
        EXPECT_EQ(part->widget()->geometry(), toQtRect(c.rect, window_->drawingArea()->geometry().h)) << c.id;
        EXPECT_EQ(partOf(varnik::GETOBJECTXBP(win_, Value(c.id))), part) << c.id;
    }
    EXPECT_EQ(controls1_.items().size(), cases.size());
    EXPECT_EQ(controls2_.items()[1].number(), 201);
    EXPECT_TRUE(varnik::GETOBJECTXBP(win_, Value(999)).isNil());
    EXPECT_TRUE(varnik::GETDATAXBP(win_, Value(999)).isNil());
    varnik::SETDATAXBP(win_, Value(999), Value("x"));  // harmless
    EXPECT_TRUE(varnik::GETOBJECTXBP(Value(), Value(200)).isNil());
}

TEST_F(BuilderTest, ValuesAreReadAndWrittenByWindowAndId) {
    varnik::NEWTEXTBOX(Value(311), rt::pairOf(165, 290), rt::pairOf(150, 20), Value(40));
    varnik::NEWCHECKBOX(Value(315), rt::pairOf(350, 230), rt::pairOf(170, 20), Value("default user"), Value());
    varnik::NEWLISTBOX(Value(202), rt::pairOf(400, 95), rt::pairOf(200, 300), Value());
    varnik::NEWTREEVIEW(Value(201), rt::pairOf(15, 15), rt::pairOf(300, 300), Value(), Value(true));
    varnik::SETDATAXBP(win_, Value(311), Value("  db.local  "));
    EXPECT_EQ(varnik::GETDATAXBP(win_, Value(311)).text(), "  db.local  ");
    varnik::SETDATAXBP(win_, Value(311), Value(std::string(60, 'x')));  // cut to the length of 40
    EXPECT_EQ(varnik::GETDATAXBP(win_, Value(311)).text().size(), 40u);
    // The control itself with its own id, as callers that hold the control pass it.
    const Value box = varnik::GETOBJECTXBP(win_, Value(311));
    varnik::SETDATAXBP(box, Value(311), Value("path"));
    EXPECT_EQ(varnik::GETDATAXBP(win_, Value(311)).text(), "path");
    varnik::SETDATAOBJ(varnik::GETOBJECTXBP(win_, Value(315)), Value(true));
    EXPECT_TRUE(varnik::GETDATAXBP(win_, Value(315)).logical());

    auto list = findPartAs<ListBox>(window_, 202);
    list->append(" 01 - A");
    list->append(" 02 - B");
    EXPECT_EQ(varnik::GETDATAXBP(win_, Value(202)).number(), 0);
    list->select(2);
    EXPECT_EQ(varnik::GETDATAXBP(win_, Value(202)).number(), 2);

    auto tree = findPartAs<TreeView>(window_, 201);
    EXPECT_TRUE(varnik::GETDATAXBP(win_, Value(201)).isNil());
    auto item = tree->addItem(tree->rootItem(), "Orders", {104, 104, 104}, Value("        17"));
    item->mark();
    const Value marked = varnik::GETDATAXBP(win_, Value(201));
    ASSERT_TRUE(marked.isObject());
    EXPECT_EQ(std::dynamic_pointer_cast<TreeItem>(marked.object())->data().text(), "        17");

    varnik::ENABLEXBP(win_, Value(311), false);
    EXPECT_FALSE(findPart(window_, 311)->isEnabled());
    varnik::ENABLEXBP(win_, Value(311), true);
    varnik::SETFOCUSXBP(win_, Value(311));
    QApplication::processEvents();
    EXPECT_TRUE(findPart(window_, 311)->hasFocus());
}

TEST_F(BuilderTest, HandlersRunFromTheQueueWithTheEventsValues) {
    std::vector<std::string> log;
    const Value onSave = rt::makeClosure([&](rt::Args) {
        log.push_back("save");
        return Value();
    });
    const Value onToggle = rt::makeClosure([&](rt::Args a) {
        log.push_back("toggle " + rt::arg(a, 0).toText());
        return Value();
    });
    varnik::NEWBUTTON(Value(210), rt::pairOf(30, 20), rt::pairOf(60, 22), Value("Save"), onSave);
    varnik::NEWCHECKBOX(Value(315), rt::pairOf(350, 230), rt::pairOf(170, 20), Value("default"), onToggle);
    QTest::mouseClick(findPart(window_, 210)->widget(), Qt::LeftButton);
    QTest::mouseClick(findPart(window_, 315)->widget(), Qt::LeftButton, {}, QPoint(5, 10));
    pump();
    EXPECT_EQ(log, (std::vector<std::string>{"save", "toggle .T."}));
}

TEST_F(BuilderTest, ButtonGroupsStandSideBySide) {
    const Value none;
    const Value buttons = Value::array({
        Value::array({Value(208), rt::pairOf(50, 30), Value("Info"), none}),
        Value::array({Value(210), rt::pairOf(70, 30), Value("Upgrade"), none}),
        Value::array({Value(212), rt::pairOf(120, 30), Value("Password"), none}),
    });
    const Value made = varnik::NEWGROUPBUTTONS(buttons, rt::pairOf(369.5, 35));
    ASSERT_EQ(made.items().size(), 3u);
    const std::vector<std::pair<int, Rect>> want = {{208, {369.5, 35, 50, 30}},
                                                    {210, {424.5, 35, 70, 30}},
                                                    {212, {499.5, 35, 120, 30}}};
    for (const auto& [id, rect] : want) EXPECT_EQ(findPart(window_, id)->geometry(), rect) << id;
}

TEST_F(BuilderTest, SeparatorsAndBoxesAndRemovingEveryControl) {
    varnik::DRAW_BOX(800, 575, 0, Value::array({Value(0)}));
    EXPECT_EQ(controls1_.items().size(), 0u);  // 0 draws nothing
    varnik::DRAW_BOX(800, 575, 0, Value::array({Value(270)}));
    ASSERT_EQ(controls1_.items().size(), 1u);
    EXPECT_EQ(partOf(controls1_.items()[0])->geometry(), (Rect{5, 575 - 270, 790, 3}));  // 270 below the top line
    varnik::NEWGROUPBOX(Value(), rt::pairOf(369.5, 80), rt::pairOf(410.5, 3));
    varnik::NEWTEXTBOX(Value(200), rt::pairOf(90, 500), rt::pairOf(100, 20), Value(10));
    EXPECT_FALSE(window_->drawingArea()->children().empty());
    varnik::DELCHILDLIST(win_);
    EXPECT_TRUE(window_->drawingArea()->children().empty());
    EXPECT_TRUE(varnik::GETOBJECTXBP(win_, Value(200)).isNil());
}

TEST_F(BuilderTest, SiteContextMenusAreAttachedByProgramAndMenuName) {
    std::ofstream(dir_ / "CtxMenus.Dat") << "# program\tmenu\tcaption\tcommand\n"
                                         << "ORBDESK\tTREE_MENU\tL000043A\tEXP:TESTCTX('tree')\n"
                                         << "KEYSTEAD\tTREE_MENU\tL000040A\tEXP:TESTCTX('other')\n";
    const Value tree = varnik::NEWTREEVIEW(Value(201), rt::pairOf(15, 15), rt::pairOf(300, 300), Value());
    const Value list = varnik::NEWLISTBOX(Value(202), rt::pairOf(400, 95), rt::pairOf(200, 300), Value());
    EXPECT_TRUE(varnik::CREATECONTEXTMENU(win_, tree, "ORBDESK", "TREE_MENU"));
    EXPECT_FALSE(varnik::CREATECONTEXTMENU(win_, list, "ORBDESK", "USER_MENU"));      // none defined
    EXPECT_FALSE(varnik::CREATECONTEXTMENU(win_, Value(), "ORBDESK", "LOGOFF_BTN"));  // no control
    const auto entries = varnik::contextEntriesOf(partOf(tree));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].caption, "&Add");  // a menu shows the access key of the text too
    EXPECT_TRUE(partOf(tree)->hasHandler(kRightClick));
    EXPECT_FALSE(partOf(list)->hasHandler(kRightClick));
}

}  // namespace
