// The launcher's entry Main (the window set up, the session settings, the table set, the log-on
// values, then the event loop) and the routines it offers for calls by name.
#include "orbdesk.h"

#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "gui/app.h"
#include "orbdesk_internal.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"

namespace orbdesk {

using namespace rt::gui;

namespace {

std::string textOfArg(Args args, size_t i) {
    const Value& v = rt::arg(args, i);
    return v.isText() ? v.text() : std::string();
}

}  // namespace

bool OpenTableSet() {
    if (openTables()) return true;
    EndIfDatabaseLost();
    varnik::SHOWMESS("FileErr", varnik::MessageKind::Error);
    return false;
}

Value Main(Args args) {
    auto& v = rt::vars();
    auto window = appWindow();
    const Value oDlg = toValue(window);
    v.set("aControl1", Value::array());
    v.set("aControl2", Value::array());
    v.set("aUserMenu", Value::array());

    const Size desktop = desktopSize();
    window->setMinimumSize(desktop);
    window->setMaximumSize(desktop);
    window->setMaximized(true);
    v.set("oDraw", toValue(window->drawingArea()));
    const Size area = window->drawingArea()->size();
    v.set("aSize", rt::pairOf(area.w, area.h));
    const Rect at = window->geometry();
    v.set("aPos", rt::pairOf(at.x, at.y));

    varnik::CALLKVEX("KVEX0017", Value("BEFORE_INIT"));
    if (!pluginTrue(varnik::CALLDLLFUNC("KVEX0010", "InitAppSetting", {Value(true)}))) varnik::QUITAPP();

    std::string cFont = varnik::GETSKINSSET("ORBDESK_FONTSIZE");
    if (rt::text::trim(cFont).empty()) cFont = varnik::SLL(varnik::msg::kFont);
    v.set("cFont", Value(cFont));
    window->drawingArea()->setFont(cFont);

    v.set(rt::session::kMenu, Value("ORBDESK"));
    v.set(rt::session::kProgram, Value("ORBDESK"));
    v.set("cTitle", Value(v.text(rt::session::kSystemTitle)));
    window->setTitle(v.text("cTitle"));
    window->show();
    window->setCloseHandler([](const Event&) { MyAppQuit(); });

    if (!OpenTableSet()) return {};

    LogOnValues values{textOfArg(args, 0), textOfArg(args, 1), textOfArg(args, 2)};
    // Started again after a system upgrade, the password's place is empty and the password comes
    // through the private channel, as the launcher hands it to the programs it starts.
    if (!values.cUser.empty() && values.cPass.empty()) values.cPass = varnik::inheritedPassword();
    v.set("IsLogOn", Value(true));
    v.set("ZDM_ACC", Value(false));
    if (rt::arg(args, 0).isNil() && rt::arg(args, 1).isNil() && rt::arg(args, 2).isNil()) AutoLogOn(values);
    EventLoop(oDlg, values);
}

void registerRoutines() {
    auto& r = rt::routines();
    r.add("MAIN", [](Args a) { return Main(a); });
    r.add("APPSYS", [](Args a) { return AppSys(a); });
    r.add("DBESYS", [](Args a) { return dbeSys(a); });
    r.add("BUILDTREEROOT", [](Args a) { return BuildTreeRoot(rt::arg(a, 0)); });
    r.add("BUILDTREE", [](Args a) {
        const Value& key = rt::arg(a, 1);
        BuildTree(rt::arg(a, 0), key.isText() ? key.text() : std::string(), rt::arg(a, 2).toNumber());
        return Value();
    });
    r.add("TREESELECTED", [](Args a) {
        TreeSelected(rt::arg(a, 0), rt::arg(a, 1));
        return Value();
    });
    r.add("MYAPPQUIT", [](Args a) { return MyAppQuit(a); });
    r.add("APPLOGOFF", [](Args a) { return Value(AppLogOff(rt::arg(a, 0))); });
    r.add("GETPATHSTR", [](Args a) { return Value(GetPathStr(rt::arg(a, 0))); });
    r.add("SHORTCUTSELECTED", [](Args a) {
        ShortcutSelected(rt::arg(a, 0), rt::arg(a, 1));
        return Value();
    });
    r.add("EXMODULEEXIST", [](Args a) {
        const Value& m = rt::arg(a, 0);
        return Value(ExModuleExist(m.isText() ? m.text() : std::string()));
    });
}

}  // namespace orbdesk
