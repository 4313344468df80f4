// The launcher's entry: start-up and the table set, the log-on ways, the main window build, the
// event loop with its idle duties, and the session commands.
#include "orbdesk.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "contracts/engine_ops.h"
#include "contracts/varnik.h"
#include "gui/app.h"
#include "gui/gui.h"
#include "os/os.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

using namespace rt::gui;
namespace tbl = rt::table;

namespace {


// Element 2 of a plug-in call's result: the called function's result.
bool pluginTrue(const Value& result) {
    return result.isArray() && result.items().size() >= 2 && rt::isTrue(result.items()[1]);
}


Value closureOf(std::function<void()> fn) {
    return rt::makeClosure([fn = std::move(fn)](Args) {
        fn();
        return Value();
    });
}

std::string textOfArg(Args args, size_t i) {
    const Value& v = rt::arg(args, i);
    return v.isText() ? v.text() : std::string();
}

std::function<ClockReading()>& clockSlot() {
    static std::function<ClockReading()> clock;
    return clock;
}

// One row of the table set.
struct TableRow {
    int area;
    std::string file;
    std::string alias;  // passed to _NET_USE only for the menu table
    int retry;
    std::string checkName;  // empty: attach only
    std::string keyExpr;
    std::string indexName;
};

bool netUse(const std::string& file, int retry, const std::string& alias) {
    std::vector<Value> a = {Value(file), Value(false), Value(retry)};
    if (!alias.empty()) a.emplace_back(alias);
    return rt::isTrue(tbl::callSessionEngineOp(contracts::kNetUse, Args(a.data(), a.size())));
}

// The index of the table just opened: built when _CheckIndex refuses it (unless attach only),
// then attached.
void prepareIndex(const std::string& checkName, const std::string& keyExpr, const std::string& indexName) {
    if (!checkName.empty()) {
        const Value c[] = {Value(checkName)};
        if (!rt::isTrue(tbl::callSessionEngineOp(contracts::kCheckIndex, Args(c, 1)))) {
            const Value b[] = {Value(keyExpr), Value(indexName)};
            tbl::callAreaEngineOp(contracts::kCrtNtxFile, Args(b, 2));
        }
    }
    const Value s[] = {Value::array({Value(indexName)})};
    tbl::callAreaEngineOp(contracts::kSetNtxFile, Args(s, 1));
}

// The database gone from under the launcher (its file removed or replaced, the server ending the
// connection or not answering within its bound): every change from now on would be lost, so say
// so and end, writing nothing more.
void EndIfDatabaseLost() {
    if (const tbl::Engine* engine = tbl::findEngine(rt::vars().text("ZZDBE_NAME")); engine && !engine->connected()) {
        varnik::SHOWMESS("DbLost");
        varnik::QUITAPP();
    }
}

void addOne(const char* counter) { rt::vars().set(counter, Value(rt::vars().number(counter) + 1)); }

std::shared_ptr<AppWindow> windowOf(const Value& oDlg) {
    auto w = partAs<AppWindow>(oDlg);
    return w ? w : appWindow();
}

}  // namespace

// ---- clock ------------------------------------------------------------------------------------

void setClock(std::function<ClockReading()> clock) { clockSlot() = std::move(clock); }

ClockReading clockNow() {
    if (clockSlot()) return clockSlot()();
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    ClockReading r;
    r.today = rt::Date::fromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    r.secondsOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return r;
}

std::string DateText() {
    const rt::Date d = clockNow().today;
    int y = 0, m = 0, day = 0;
    d.ymd(y, m, day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
    // 1970-01-01 was a Thursday, day 5 when Sunday is 1.
    const int dow = static_cast<int>(((d.days() % 7 + 7 + 4) % 7) + 1);
    return std::string(buf) + " (" + varnik::CURR_WEEK(dow) + ")";
}

// ---- table set --------------------------------------------------------------------------------

std::string AppMenuName() { return rt::text::left(rt::vars().text("ZZAPP_MODE"), 3) + "MENU"; }

bool OpenTableSet() {
    auto& v = rt::vars();
    tbl::callSessionEngineOp(contracts::kDbCloseAll);
    tbl::areas().select(1);
    v.set("ZDUM", Value(0));
    const std::string cAppMenu = AppMenuName();
    const std::vector<TableRow> rows = {
        {1, cAppMenu, "APPMENU", 5, cAppMenu + "1.DBI", "parent+PADL(ALLTRIM(key),10,'0')", cAppMenu + "1"},
        {2, cAppMenu, "SUBMENU", 5, "", "", cAppMenu + "1"},
        {3, "USERMENU", "", 5, "USERMENU1.DBI", "USERID", "USERMENU1"},
        {4, "USERFLM", "", 5, "USERFLM1.DBI", "UPPER(USERID)", "USERFLM1"},
        {5, "SECUREM", "", 3, "SECUREM1.DBI", "UPPER(USERID+PROGRAM)", "SECUREM1"},
    };
    for (const TableRow& row : rows) {
        tbl::areas().select(row.area);
        if (!netUse(row.file, row.retry, row.alias)) continue;
        prepareIndex(row.checkName, row.keyExpr, row.indexName);
        addOne("ZDUM");
    }
    if (v.number("ZDUM") != 5) {
        tbl::callSessionEngineOp(contracts::kDbCloseAll);
        tbl::areas().select(1);
        EndIfDatabaseLost();
        varnik::SHOWMESS("FileErr");
        return false;
    }
    return true;
}

void OpenPrgCtl() {
    if (tbl::areas().areaOf("PRGCTLM") != 0) return;
    tbl::areas().select(tbl::areas().lowestFree());
    if (!netUse("PRGCTLM", 3, "")) return;
    prepareIndex("PRGCTLM1.DBI", "PROGRAM", "PRGCTLM1");
    addOne("ZDUM");
}

void ClosePrgCtl() {
    const int area = tbl::areas().areaOf("PRGCTLM");
    if (area == 0) return;
    const int before = tbl::areas().current();
    tbl::areas().close(area);
    tbl::areas().select(before);
}

// ---- log-on -----------------------------------------------------------------------------------

void AutoLogOn(LogOnValues& values) {
    auto& v = rt::vars();
    const std::string zdmName = rt::text::upper(rt::text::trim(rt::os::accountDomain()));
    const std::string zdmUser = rt::text::upper(rt::text::trim(rt::os::accountName()));
    v.set("ZDM_NAME", Value(zdmName));
    v.set("ZDM_USER", Value(zdmUser));
    bool found = false;
    if (tbl::areas().select("USERFLM")) {
        tbl::Table& users = tbl::areas().table();
        users.goTop();
        found = tbl::locate([&] {
            return rt::text::upper(rt::text::trim(users.get("DM_NAME").text())) == zdmName &&
                   rt::text::upper(rt::text::trim(users.get("DM_USER").text())) == zdmUser;
        });
    }
    v.set("cCMDStr", Value(varnik::CLIENTPATH("ORBDESK.EXE")));
    v.set("cParameter", Value(std::string()));
    if (found) {
        tbl::Table& users = tbl::areas().table();
        if (rt::isTrue(users.get("DM_ACC"))) {
            values.cUser = rt::text::trim(users.get("USERID").text());
            std::string decoded = varnik::ZPWDECODE(users.get("PASSWORD").text());
            values.cPass = rt::text::trim(decoded);
            rt::wipe(decoded);
            values.cLang = rt::text::trim(users.get("LANGUAGE").toText());
            v.set("ZDM_ACC", Value(true));
        }
    }
}

void LogOnStep(const Value& oDlg, LogOnValues& values) {
    auto& v = rt::vars();
    v.set("IsLogOn", Value(false));
    auto enter = [&v] {
        varnik::APP_ENTER(varnik::HOSTNAME(), v.text("ZZMENU"), v.text("ZZUSER"), v.text("ZZLOGID"));
    };
    if (values.cUser.empty() || values.cPass.empty() || values.cLang.empty()) {
        varnik::SETXBPDLGBG(oDlg, varnik::GETSKINSFILE("ORBDESK_BGPICS"));
        if (pluginTrue(varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUser"))) {
            enter();
        } else {
            EndIfDatabaseLost();
            varnik::QUITAPP();
        }
        varnik::SETXBPDLGBG(oDlg, "");
    } else {
        std::vector<Value> credentials = {Value(values.cUser), Value(values.cPass),
                                          Value(rt::text::leadingNumber(values.cLang)), Value(true)};
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd", credentials);
        credentials[1].wipe();
        const bool ok = pluginTrue(r);
        v.set("nRETURN", Value(ok));
        if (ok) {
            enter();
        } else {
            EndIfDatabaseLost();
            varnik::QUITAPP();
        }
    }
    BuildMainWindow(oDlg, values);
}

// ---- main window ------------------------------------------------------------------------------

void BuildMainWindow(const Value& oDlg, LogOnValues& values) {
    auto& v = rt::vars();
    auto window = windowOf(oDlg);
    window->setTitle(varnik::SLL("L001350A"));
    const Size area = window->drawingArea()->size();
    v.set("aSize", rt::pairOf(area.w, area.h));
    const double nW = area.w;
    const double nH = area.h - 5;
    v.set("nW", Value(nW));
    v.set("nH", Value(nH));

    varnik::NEWXBPBEGIN(oDlg, v.get("aControl1"), v.get("aControl2"));
    varnik::DRAW_BOX(nW, nH, 0, Value::array({Value(0)}));
    varnik::NEWLABEL({}, rt::pairOf(20, nH - 30), rt::pairOf(60, 20), Value(varnik::SLL("L002153A")));
    varnik::NEWTEXTBOX(Value(200), rt::pairOf(90, nH - 30), rt::pairOf(nW / 2 - 125, 20), Value(200));
    const Value oTree = varnik::NEWTREEVIEW(Value(201), rt::pairOf(15, 15), rt::pairOf(nW / 2 - 50, nH - 50),
                                            closureOf([oDlg] { TreeSelected(oDlg); }), Value(true));
    varnik::NEWLABEL({}, rt::pairOf(nW / 2 + 40, nH - 30), rt::pairOf(100, 20), Value(varnik::SLL("L002254A")), Value(1));
    const Value oList = varnik::NEWLISTBOX(Value(202), rt::pairOf(nW / 2 + 35, 95), rt::pairOf(nW / 2 - 50, nH - 130),
                                           closureOf([oDlg] { ShortcutSelected(oDlg); }));
    varnik::NEWBUTTON(Value(301), rt::pairOf(nW / 2 - 30, nH / 2 + 40), rt::pairOf(60, 22), Value(varnik::SLL("L000043A")),
                      closureOf([oDlg] { ZA_BTN_ADD(oDlg); }));
    varnik::NEWBUTTON(Value(303), rt::pairOf(nW / 2 - 30, nH / 2 - 40), rt::pairOf(60, 22), Value(varnik::SLL("L000040A")),
                      closureOf([oDlg] { ZA_BTN_DEL(oDlg); }));
    varnik::NEWLABEL(Value(312), rt::pairOf(nW - 200, nH - 30), rt::pairOf(170, 20), Value(DateText()), Value(2));

    OpenPrgCtl();

    auto button = [](int id, double w, const char* text, Value handler) {
        return Value::array({Value(id), rt::pairOf(w, 30), Value(varnik::SLL(text)), std::move(handler)});
    };
    Value aButtons1 = Value::array({button(208, 50, "L003679A", closureOf([oDlg] { varnik::CALLKVEX("KVEX0011", oDlg); }))});
    if (CheckUserRightUPG(v.text("ZZUSER"), "UPGMENU"))
        aButtons1.items().push_back(button(210, 70, "L004663A", closureOf([] { SysUpgrade(); })));
    Value aButtons2;
    double buttons2 = 0;
    if (v.logical("ZDM_ACC")) {
        v.set("ZDM_ACC", Value(false));
        aButtons2 = Value::array({button(213, 70, "L003112A", closureOf([] { MyAppQuit(); }))});
        buttons2 = nW - 160 + 70;
    } else {
        aButtons1.items().push_back(button(212, 120, "L004624A", closureOf([oDlg] { ChangePWD(oDlg); })));
        aButtons2 = Value::array({
            button(211, 70, "L002054A",
                   closureOf([oDlg] { rt::vars().set("IsLogOn", Value(AppLogOff(oDlg))); })),
            button(213, 70, "L003112A", closureOf([] { MyAppQuit(); })),
        });
        buttons2 = nW - 160;
    }
    v.set("aButtons1", aButtons1);
    v.set("aButtons2", aButtons2);
    v.set("Buttons2", Value(buttons2));
    varnik::NEWGROUPBUTTONS(aButtons1, rt::pairOf(nW / 2 - 30, 35));
    varnik::NEWGROUPBUTTONS(aButtons2, rt::pairOf(buttons2, 35));
    varnik::NEWGROUPBOX({}, rt::pairOf(nW / 2 - 30, 80), rt::pairOf(nW / 2 + 10, 3));

    if (auto pathBar = partAs<TextBox>(varnik::GETOBJECTXBP(oDlg, Value(200)))) pathBar->setReadOnly(true);
    auto tree = partOf(oTree);
    auto list = partOf(oList);
    if (tree) tree->suspendRedraw();
    if (list) list->suspendRedraw();
    BuildTreeRoot(oTree);
    if (tree) tree->setClosure(kItemMarked, closureOf([oDlg] { SetPath(oDlg); }));
    BuildUserMenu(oList);
    for (const auto& part : {tree, list}) {
        if (!part) continue;
        part->resumeRedraw();
        part->repaint();
    }
    CreateStdMenu(oDlg, varnik::GETOBJECTXBP(oDlg, Value(201)), 1);
    CreateStdMenu(oDlg, varnik::GETOBJECTXBP(oDlg, Value(202)), 2);
    const std::string zzMenu = v.text("ZZMENU");
    varnik::CREATECONTEXTMENU(oDlg, varnik::GETOBJECTXBP(oDlg, Value(201)), zzMenu, "TREE_MENU");
    varnik::CREATECONTEXTMENU(oDlg, varnik::GETOBJECTXBP(oDlg, Value(202)), zzMenu, "USER_MENU");
    varnik::CREATECONTEXTMENU(oDlg, varnik::GETOBJECTXBP(oDlg, Value(211)), zzMenu, "LOGOFF_BTN");
    varnik::NEWXBPEND();
    ClosePrgCtl();
    varnik::ENABLEXBP(oDlg, Value(301), false);
    // Nothing is marked until the user marks an entry: the tree is told so before it takes the
    // focus, or the view marks its first item on its own (and the path bar and 301 would follow).
    if (auto view = partAs<TreeView>(oTree)) view->setMarkedItem(nullptr);
    varnik::SETFOCUSXBP(oDlg, Value(201));
    v.set("nLast_sec", Value(clockNow().secondsOfDay));
    // The password given for this log-on is no longer needed: the session keeps its own copy.
    rt::wipe(values.cPass);
    rt::gui::wipeSecretArguments();
    v.set("cTitle", Value(v.text("ZZSYSTITLE")));
    window->setTitle(varnik::TITLEFORMAT(v.text("cTitle")));
}

// ---- event loop -------------------------------------------------------------------------------

// The longest wait for an event. A quit request (from another thread, or SIGTERM and SIGINT) and
// the turn of the day come without an event of their own: an idle launcher must still run a pass
// now and then to see them, so the wait is bounded and an empty wait is a pass with code 0.
constexpr int kIdlePassMs = 250;

void EventLoop(const Value& oDlg, LogOnValues& values) {
    auto& v = rt::vars();
    for (;;) try {
        if (v.logical("IsLogOn")) LogOnStep(oDlg, values);
        Event e = nextEvent(kIdlePassMs);
        int nEvent = e.code;
        Value mp1 = e.mp1;
        Value mp2 = e.mp2;
        Value oXbp = toValue(e.source);
        if (nEvent != kNoEvent) {
            FrmShutCut(oDlg, nEvent, mp1, mp2, oXbp);
            varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent", {Value(nEvent), mp1, mp2, oXbp});
            v.set("cGetLangName", Value(varnik::GETLANGNAME(v.get("ZZLANGCP"))));
        }
        const ClockReading now = clockNow();
        if (std::abs(now.secondsOfDay - static_cast<int>(v.number("nLast_sec"))) >= 1) {
            varnik::SETDATAXBP(oDlg, Value(312), Value(DateText()));
            v.set("nLast_sec", Value(now.secondsOfDay));
        }
        const Value trd = v.get("ZZUSERTRD");
        if (trd.isObject()) {
            if (auto channel = std::dynamic_pointer_cast<varnik::QuitChannel>(trd.object())) {
                const std::string cargo = channel->cargo();
                if (!cargo.empty() && cargo == "QUIT") varnik::QUITAPP();
            }
        }
        EndIfDatabaseLost();
    } catch (const rt::Error&) {
        // A failure that the loss of the database caused (a statement the server did not answer
        // in time, in the log-on or the window build) is said as that loss.
        EndIfDatabaseLost();
        throw;
    }
}

// ---- Main -------------------------------------------------------------------------------------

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
    if (rt::text::trim(cFont).empty()) cFont = varnik::SLL("L000039A");
    v.set("cFont", Value(cFont));
    window->drawingArea()->setFont(cFont);

    v.set("ZZMENU", Value("ORBDESK"));
    v.set("ZZPRG", Value("ORBDESK"));
    v.set("cTitle", Value(v.text("ZZSYSTITLE")));
    window->setTitle(v.text("cTitle"));
    window->show();
    window->setCloseHandler([](const Event&) { MyAppQuit(); });

    if (!OpenTableSet()) return {};

    LogOnValues values{textOfArg(args, 0), textOfArg(args, 1), textOfArg(args, 2)};
    v.set("IsLogOn", Value(true));
    v.set("ZDM_ACC", Value(false));
    if (rt::arg(args, 0).isNil() && rt::arg(args, 1).isNil() && rt::arg(args, 2).isNil()) AutoLogOn(values);
    EventLoop(oDlg, values);
}

// ---- session commands -------------------------------------------------------------------------

Value MyAppQuit(Args) {
    if (!confirmYesNo(nullptr, varnik::SLL("L004952A"), varnik::SLL("L005165A"))) return {};
    varnik::APP_EXIT(rt::vars().text("ZZLOGID"));
    varnik::QUITAPP();
}

bool AppLogOff(const Value& oDlg) {
    if (!confirmYesNo(nullptr, varnik::SLL("L004954A"), varnik::SLL("L005165A"))) return false;
    auto& v = rt::vars();
    varnik::APP_EXIT(v.text("ZZLOGID"));
    varnik::setSessionPassword({});  // the next log-on sets the next one
    varnik::DELCHILDLIST(oDlg);
    v.set("cTitle", Value(v.text("ZZSYSTITLE")));
    windowOf(oDlg)->setTitle(v.text("cTitle"));
    return true;
}

namespace {
// Starts the menu runner with a form and its main code; false when the runner is missing. A runner
// that may change the password sends the new one back, and the session goes on with it.
bool startRunner(const std::string& form, const std::string& mainCode, bool passwordComesBack = false) {
    auto& v = rt::vars();
    const std::string cCMDStr = varnik::CLIENTPATH("QUICKHOP.EXE");
    if (!rt::os::fileExists(cCMDStr)) {
        varnik::SHOWMESS("ModuleNotFd");
        return false;
    }
    varnik::OPENMODULEFORM({Value(cCMDStr), v.get("ZZLOGID"), v.get("ZZUSER"), Value(varnik::GETPASSWORD()),
                            v.get("ZZLANG"), Value(form), Value(mainCode)},
                           passwordComesBack);
    return true;
}
}  // namespace

bool ChangePWD(const Value&) {
    startRunner("FRM0238", "USRMENU", true);
    return true;
}

bool SysUpgrade() {
    if (!confirmYesNo(nullptr, varnik::SLL("L004664A"), varnik::SLL("L004662A"))) return true;
    // The log-in id handed to the runner stays registered: no APP_EXIT before the end.
    if (startRunner("FRM0240", "UPGMENU")) varnik::QUITAPP();
    return true;
}

// ---- routines by name -------------------------------------------------------------------------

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
