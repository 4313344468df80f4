// The main window built after a log-on: the path bar, the menu tree, the shortcut list with its
// add and remove buttons, the date label, the two button groups, the right-click menus, and the
// password of the log-on wiped once the build is done.
#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "gui/app.h"
#include "orbdesk.h"
#include "orbdesk_internal.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"

namespace orbdesk {

using namespace rt::gui;

namespace {

// The search field above the tree: its height, and the room it takes from the tree (with the gap
// between them).
constexpr double kSearchHeight = 22;
constexpr double kSearchRoom = kSearchHeight + 5;

}  // namespace

void BuildMainWindow(const Value& oDlg, LogOnValues& values) {
    auto& v = rt::vars();
    auto window = windowOf(oDlg);
    window->setTitle(varnik::SLL(varnik::msg::kBuildingMenu));
    const Size area = window->drawingArea()->size();
    v.set("aSize", rt::pairOf(area.w, area.h));
    const double nW = area.w;
    const double nH = area.h - 5;
    v.set("nW", Value(nW));
    v.set("nH", Value(nH));

    varnik::NEWXBPBEGIN(oDlg, v.get("aControl1"), v.get("aControl2"));
    varnik::DRAW_BOX(nW, nH, 0, Value::array({Value(0)}));
    varnik::NEWLABEL({}, rt::pairOf(20, nH - 30), rt::pairOf(60, 20), Value(varnik::SLL(varnik::msg::kPath)));
    varnik::NEWTEXTBOX(Value(kPathBar), rt::pairOf(90, nH - 30), rt::pairOf(nW / 2 - 125, 20), Value(200));
    // The search field takes its room from the top of the tree's.
    const Rect treeRect{15, 15, nW / 2 - 50, nH - 50 - kSearchRoom};
    const Rect fieldRect{15, nH - 35 - kSearchHeight, nW / 2 - 50, kSearchHeight};
    const Value oTree =
        varnik::NEWTREEVIEW(Value(kTree), rt::pairOf(treeRect.x, treeRect.y), rt::pairOf(treeRect.w, treeRect.h),
                            closureOf([oDlg] { TreeSelected(oDlg); }), Value(true));
    varnik::NEWLABEL({}, rt::pairOf(nW / 2 + 40, nH - 30), rt::pairOf(100, 20),
                     Value(varnik::SLL(varnik::msg::kMyShortcuts)), Value(1));
    const Value oList =
        varnik::NEWLISTBOX(Value(kShortcutList), rt::pairOf(nW / 2 + 35, 95), rt::pairOf(nW / 2 - 50, nH - 130),
                           closureOf([oDlg] { ShortcutSelected(oDlg); }));
    varnik::NEWBUTTON(Value(kButtonAdd), rt::pairOf(nW / 2 - 30, nH / 2 + 40), rt::pairOf(60, 22),
                      Value(varnik::SLL(varnik::msg::kAdd)), closureOf([oDlg] { ZA_BTN_ADD(oDlg); }));
    varnik::NEWBUTTON(Value(kButtonRemove), rt::pairOf(nW / 2 - 30, nH / 2 - 40), rt::pairOf(60, 22),
                      Value(varnik::SLL(varnik::msg::kRemove)), closureOf([oDlg] { ZA_BTN_DEL(oDlg); }));
    varnik::NEWLABEL(Value(kDateLabel), rt::pairOf(nW - 200, nH - 30), rt::pairOf(170, 20), Value(DateText()),
                     Value(2));
    BuildSearch(oDlg, fieldRect, treeRect);

    OpenPrgCtl();

    auto button = [](int id, double w, const char* text, Value handler) {
        return Value::array({Value(id), rt::pairOf(w, 30), Value(varnik::SLL(text)), std::move(handler)});
    };
    Value aButtons1 = Value::array(
        {button(kButtonKvex0011, 50, varnik::msg::kInfo, closureOf([oDlg] { varnik::CALLKVEX("KVEX0011", oDlg); }))});
    if (CheckUserRightUPG(v.text(rt::session::kUser), "UPGMENU"))
        aButtons1.items().push_back(button(kButtonUpgrade, 70, varnik::msg::kUpgrade, closureOf([] { SysUpgrade(); })));
    Value aButtons2;
    double buttons2 = 0;
    if (v.logical("ZDM_ACC")) {
        v.set("ZDM_ACC", Value(false));
        aButtons2 = Value::array({button(kButtonQuit, 70, varnik::msg::kQuit, closureOf([] { MyAppQuit(); }))});
        buttons2 = nW - 160 + 70;
    } else {
        aButtons1.items().push_back(
            button(kButtonChangePassword, 120, varnik::msg::kChangePassword, closureOf([oDlg] { ChangePWD(oDlg); })));
        aButtons2 = Value::array({
            button(kButtonLogOff, 70, varnik::msg::kLogOff,
                   closureOf([oDlg] { rt::vars().set("IsLogOn", Value(AppLogOff(oDlg))); })),
            button(kButtonQuit, 70, varnik::msg::kQuit, closureOf([] { MyAppQuit(); })),
        });
        buttons2 = nW - 160;
    }
    v.set("aButtons1", aButtons1);
    v.set("aButtons2", aButtons2);
    v.set("Buttons2", Value(buttons2));
    varnik::NEWGROUPBUTTONS(aButtons1, rt::pairOf(nW / 2 - 30, 35));
    varnik::NEWGROUPBUTTONS(aButtons2, rt::pairOf(buttons2, 35));
    varnik::NEWGROUPBOX({}, rt::pairOf(nW / 2 - 30, 80), rt::pairOf(nW / 2 + 10, 3));

    if (auto pathBar = partAs<TextBox>(varnik::GETOBJECTXBP(oDlg, Value(kPathBar)))) pathBar->setReadOnly(true);
    auto tree = partOf(oTree);
    auto list = partOf(oList);
    if (tree) tree->suspendRedraw();
    if (list) list->suspendRedraw();
    BuildTreeRoot(oTree);
    if (tree) tree->setClosure(kItemMarked, closureOf([oDlg] { SetPath(oDlg); }));
    BuildUserMenu(oList);
    SearchShortcutsChanged();
    if (list) {
        list->setClosure(kItemMarked, closureOf([oDlg] { ShortcutMarked(oDlg); }));
        list->setHandler(kKeyboard, [oDlg](const Event& e) { ShortcutKey(oDlg, e.mp1); });
    }
    for (const auto& part : {tree, list}) {
        if (!part) continue;
        part->resumeRedraw();
        part->repaint();
    }
    CreateStdMenu(oDlg, varnik::GETOBJECTXBP(oDlg, Value(kTree)), 1);
    CreateStdMenu(oDlg, varnik::GETOBJECTXBP(oDlg, Value(kShortcutList)), 2);
    const std::string zzMenu = v.text(rt::session::kMenu);
    varnik::CREATECONTEXTMENU(oDlg, varnik::GETOBJECTXBP(oDlg, Value(kTree)), zzMenu, "TREE_MENU");
    varnik::CREATECONTEXTMENU(oDlg, varnik::GETOBJECTXBP(oDlg, Value(kShortcutList)), zzMenu, "USER_MENU");
    varnik::CREATECONTEXTMENU(oDlg, varnik::GETOBJECTXBP(oDlg, Value(kButtonLogOff)), zzMenu, "LOGOFF_BTN");
    varnik::NEWXBPEND();
    ClosePrgCtl();
    varnik::ENABLEXBP(oDlg, Value(kButtonAdd), false);
    // The remove button likewise waits for a line of the list to be selected.
    ShortcutMarked(oDlg);
    // Nothing is marked until the user marks an entry: the tree is told so before it takes the
    // focus, or the view marks its first item on its own (and the path bar and the add button
    // would follow).
    if (auto view = partAs<TreeView>(oTree)) view->setMarkedItem(nullptr);
    varnik::SETFOCUSXBP(oDlg, Value(kTree));
    v.set("nLast_sec", Value(clockNow().secondsOfDay));
    // The password given for this log-on is no longer needed: the session keeps its own copy.
    rt::wipe(values.cPass);
    rt::gui::wipeSecretArguments();
    v.set("cTitle", Value(v.text(rt::session::kSystemTitle)));
    window->setTitle(varnik::TITLEFORMAT(v.text("cTitle")));
}

}  // namespace orbdesk
