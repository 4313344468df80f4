// Keystead's entry, its window and event loop, and the connection entries of the client
// configuration (CFG_SAVE, CFG_RESTORE, Set_Defa_User).
#include "keystead.h"

#include <chrono>
#include <memory>

#include "contracts/varnik.h"
#include "gui/gui.h"
#include "symbols/symbols.h"

namespace keystead {

using rt::Value;

namespace {

constexpr double kSecondsPerDay = 86400;

IdleClock& idleClock() {
    static IdleClock clock;
    return clock;
}

double realSeconds() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return static_cast<double>(ms % 86'400'000) / 1000.0;
}

// The trimmed text of a box of the window ("" for a box that is missing or holds no text).
std::string boxText(const Value& oDlg, int id) {
    const Value v = varnik::GETDATAXBP(oDlg, Value(id));
    return v.isText() ? rt::text::trim(v.text()) : std::string();
}

// Switches default-user mode on (boxes 313 and 314 show the client configuration's system user
// and are disabled) or off (the boxes are enabled and keep what they show). Returns true.
bool Set_Defa_User(const Value& oDlg, const Value& lIsDfault) {
    if (isOn(lIsDfault)) {
        const Value oUser = varnik::GETOBJECTXBP(oDlg, Value(kBoxUser));
        varnik::SETDATAOBJ(oUser, Value(varnik::DECODE(varnik::GETCFG("SYSUSER_UID"), 4)));
        varnik::ENABLEXBP(oDlg, Value(kBoxUser), false);
        const Value oPwd = varnik::GETOBJECTXBP(oDlg, Value(kBoxPassword));
        varnik::SETDATAOBJ(oPwd, Value(varnik::DECODE(varnik::GETCFG("SYSUSER_PWD"), 2)));
        varnik::ENABLEXBP(oDlg, Value(kBoxPassword), false);
    } else {
        varnik::ENABLEXBP(oDlg, Value(kBoxUser), true);
        varnik::ENABLEXBP(oDlg, Value(kBoxPassword), true);
    }
    return true;
}

// The start-up hooks have the quit signals (SIGTERM, SIGINT) set the cargo of ZZUSERTRD to "QUIT"
// instead of ending the process: the tool ends then as its close button ends it.
void ObeyQuitRequest() {
    const Value trd = rt::vars().get("ZZUSERTRD");
    if (!trd.isObject()) return;
    const auto channel = std::dynamic_pointer_cast<varnik::QuitChannel>(trd.object());
    if (channel && rt::text::trim(channel->cargo()) == "QUIT") MyAppQuit(Value(1));
}

Value pos(double x, double y) { return Value::array({Value(x), Value(y)}); }
Value size(double w, double h) { return Value::array({Value(w), Value(h)}); }

// The controls of the window, in the order of their creation, on the builder context opened by
// NEWXBPBEGIN. Vertical positions count down from nH, the top of the drawing area less 5.
void BuildControls(const Value& oDlg) {
    const double nH = rt::vars().number("nH");
    varnik::NEWLABEL({}, pos(45, nH - 70), size(80, 20), Value(varnik::SLL("L005243A")));
    varnik::NEWLABEL({}, pos(45, nH - 100), size(80, 20), Value(varnik::SLL("L005244A")));
    varnik::NEWLABEL({}, pos(45, nH - 130), size(80, 20), Value(varnik::SLL("L005246A")));
    varnik::NEWLABEL({}, pos(45, nH - 160), size(80, 20), Value(varnik::SLL("L005247A")));
    varnik::NEWTEXTBOX(Value(kBoxHost), pos(165, nH - 70), size(150, 20), Value(40));
    varnik::NEWTEXTBOX(Value(kBoxSource), pos(165, nH - 100), size(300, 20), Value(80));
    varnik::NEWTEXTBOX(Value(kBoxUser), pos(165, nH - 130), size(150, 20), Value(80));
    varnik::NEWPASSWORD(Value(kBoxPassword), pos(165, nH - 160), size(150, 20), Value(80));
    varnik::NEWCHECKBOX(Value(kCheckDefaultUser), pos(350, nH - 130), size(170, 20), Value(varnik::SLL("L003951A")),
                        rt::makeClosure([oDlg](rt::Args) {
                            // The box's own state, as the user has just left it.
                            const Value oCheck = varnik::GETOBJECTXBP(oDlg, Value(kCheckDefaultUser));
                            const auto part = rt::gui::partOf(oCheck);
                            Set_Defa_User(oDlg, part ? part->value() : Value(false));
                            return Value();
                        }));
    varnik::NEWBUTTON(Value(kButtonSave), pos(30, nH - 310), size(60, 22), Value(varnik::SLL("L003515A")),
                      rt::makeClosure([oDlg](rt::Args) {
                          if (CFG_SAVE(oDlg))
                              varnik::SHOWMESS("*UD*" + varnik::SLL("L001070A"));
                          else
                              varnik::SHOWMESS("CfgSaveErr", varnik::MessageKind::Error,
                                               varnik::CLIENTPATH("SysCFG.Dat"));
                          return Value();
                      }));
    varnik::NEWBUTTON(Value(kButtonImport), pos(100, nH - 310), size(60, 22), Value(varnik::SLL("L004652A")),
                      rt::makeClosure([oDlg](rt::Args) {
                          CFG_IMPORT(oDlg);
                          return Value();
                      }));
    varnik::NEWBUTTON(Value(kButtonExport), pos(170, nH - 310), size(60, 22), Value(varnik::SLL("L004653A")),
                      rt::makeClosure([oDlg](rt::Args) {
                          CFG_EXPORT(oDlg);
                          return Value();
                      }));
    varnik::NEWBUTTON(Value(kButtonQuit), pos(240, nH - 310), size(60, 22), Value(varnik::SLL("L000738A")),
                      rt::makeClosure([](rt::Args) {
                          MyAppQuit(Value(1));
                          return Value();
                      }));
}

}  // namespace

// ---- idle clock -----------------------------------------------------------------------------

void setIdleClock(IdleClock clock) { idleClock() = std::move(clock); }

double Seconds() { return idleClock() ? idleClock()() : realSeconds(); }

double idleSeconds(double now, double last) {
    double passed = now - last;
    // The counter starts again at 0 at midnight: the difference then falls short by one day.
    if (passed < 0) passed += kSecondsPerDay;
    return passed;
}

// ---- entry and window -----------------------------------------------------------------------

Value BuildCfgWindow() {
    auto& v = rt::vars();
    const std::shared_ptr<rt::gui::AppWindow> window = rt::gui::appWindow();
    const Value oDlg = rt::gui::toValue(window);
    v.set("aControl1", Value::array());
    v.set("aControl2", Value::array());
    v.set("nWidth", Value(kWindowWidth));
    v.set("nHeight", Value(kWindowHeight));

    // The new size, centred on the rectangle the window had.
    const rt::gui::Rect old = window->geometry();
    const double nWidth = v.number("nWidth"), nHeight = v.number("nHeight");
    window->setGeometry({old.x + (old.w - nWidth) / 2, old.y + (old.h - nHeight) / 2, nWidth, nHeight});

    // No maximise button, minimum = maximum = the current size, border style 1 (a fixed frame):
    // the runtime's fixed border keeps that size. The window's key mapping (DoMapKey 9) needs
    // nothing here: the runtime already turns every key pressed in the window into a keyboard
    // event. Showing the window applies the settings.
    window->setMaximizeButton(false);
    window->setMinimumSize(window->size());
    window->setMaximumSize(window->size());
    window->setBorder(rt::gui::AppWindow::Border::Fixed);
    window->show();
    window->setTitle(kLoadingTitle);

    // The settings only, without the database: this is the tool that mends a broken connection.
    const Value loaded = varnik::CALLDLLFUNC("KVEX0010", "InitAppSetting", {Value(false)});
    const bool ok =
        loaded.isArray() && loaded.items().size() >= 2 && loaded.items()[1].isLogical() && loaded.items()[1].logical();
    if (!ok) varnik::QUITAPP();

    v.set("cTitle", Value(varnik::SLL("L005245A")));
    window->setTitle(v.text("cTitle"));
    window->setCloseHandler([](const rt::gui::Event&) { MyAppQuit(Value(1)); });

    v.set("cFont", Value(varnik::SLL("L000039A")));
    window->drawingArea()->setFont(v.text("cFont"));

    const rt::gui::Size area = window->drawingArea()->size();
    v.set("nW", Value(area.w));
    v.set("nH", Value(area.h - 5));

    varnik::NEWXBPBEGIN(oDlg, v.get("aControl1"), v.get("aControl2"));
    varnik::DRAW_BOX(v.number("nW"), v.number("nH"), 0, Value::array({Value(270)}));
    BuildControls(oDlg);
    varnik::NEWXBPEND();

    CFG_RESTORE(oDlg);
    return oDlg;
}

Value Main(rt::Args args) {
    (void)args;  // up to five command-line values, ignored
    const Value oDlg = BuildCfgWindow();
    EventLoop(oDlg);
}

void EventLoop(const Value& oDlg) {
    rt::vars().set("nLast_ACT", Value(Seconds()));
    for (;;) EventLoopPass(oDlg);
}

bool EventLoopPass(const Value& oDlg) {
    auto& v = rt::vars();
    const rt::gui::Event event = rt::gui::nextEvent(kEventWaitMs);
    v.set("nEvent", Value(event.code));
    v.set("mp1", event.mp1);
    v.set("mp2", event.mp2);
    v.set("oXbp", rt::gui::toValue(event.source));
    if (!event) {
        if (idleSeconds(Seconds(), v.number("nLast_ACT")) >= kIdleLimit) {
            varnik::SETDATAXBP(oDlg, Value(kBoxSource), Value(""));
            varnik::SETDATAXBP(oDlg, Value(kIdleExtraId), Value(""));
        }
    } else {
        // Every event counts as activity, whatever its kind and whether a handler takes it.
        rt::gui::dispatchEvent(event);
        v.set("nLast_ACT", Value(Seconds()));
    }
    ObeyQuitRequest();
    return static_cast<bool>(event);
}

// ---- configuration keys ---------------------------------------------------------------------

bool CFG_SAVE(const Value& oDlg, const Value& cIniFile) {
    const std::string cUID = boxText(oDlg, kBoxUser);
    const std::string cHost_Name = boxText(oDlg, kBoxHost);
    const std::string cDataBase = boxText(oDlg, kBoxSource);
    const std::string cPwd = boxText(oDlg, kBoxPassword);
    const bool nDefa_User_YN = isOn(varnik::GETDATAXBP(oDlg, Value(kCheckDefaultUser)));

    Value list = Value::array();
    try {
        list.items() = {
            Value::array({Value("FS_HOST"), Value(varnik::ENCODE(cHost_Name, 4))}),
            Value::array({Value("FS_SOURCE"), Value(varnik::ENCODE(cDataBase, 4))}),
            Value::array({Value("FS_UID"), Value(varnik::ENCODE(cUID, 4))}),
            Value::array({Value("FS_PWD"), Value(varnik::ENCODE(cPwd, 2))}),
            Value::array({Value("DEFA_FSUSER_YN"), Value(nDefa_User_YN ? "1" : "0")}),
        };
    } catch (const rt::Error&) {
        // The site key could not be made or read: nothing can be stored safely, so nothing is.
        return false;
    }
    return varnik::SAVECFG(list, cIniFile);
}

void CFG_RESTORE(const Value& oDlg, const Value& cIniFile) {
    const bool nDefa_User_YN = rt::text::leadingNumber(varnik::GETCFG("DEFA_FSUSER_YN", cIniFile)) == 1;
    varnik::SETDATAXBP(oDlg, Value(kBoxHost), Value(varnik::DECODE(varnik::GETCFG("FS_HOST", cIniFile), 4)));
    varnik::SETDATAXBP(oDlg, Value(kBoxSource), Value(varnik::DECODE(varnik::GETCFG("FS_SOURCE", cIniFile), 4)));
    varnik::SETDATAXBP(oDlg, Value(kCheckDefaultUser), Value(nDefa_User_YN));
    if (nDefa_User_YN) {
        Set_Defa_User(oDlg, Value(true));
    } else {
        varnik::SETDATAXBP(oDlg, Value(kBoxUser), Value(varnik::DECODE(varnik::GETCFG("FS_UID", cIniFile), 4)));
        varnik::SETDATAXBP(oDlg, Value(kBoxPassword), Value(varnik::DECODE(varnik::GETCFG("FS_PWD", cIniFile), 2)));
        // A cleared check box never leaves the two boxes locked (also after an import made while
        // default-user mode was on).
        Set_Defa_User(oDlg, Value(false));
    }
    varnik::SETFOCUSXBP(oDlg, Value(kBoxHost));
}

}  // namespace keystead
