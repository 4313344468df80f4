// Keystead's entry, its window and event loop, and the connection entries of the client
// configuration (CFG_SAVE, CFG_RESTORE, Set_Defa_User).
#include "keystead.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "symbols/session_globals.h"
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

// The text of a box of the window as it stands ("" for a box that is missing or holds no text).
std::string rawBoxText(const Value& oDlg, int id) {
    const Value v = varnik::GETDATAXBP(oDlg, Value(id));
    return v.isText() ? v.text() : std::string();
}

// The trimmed text of a box of the window.
std::string boxText(const Value& oDlg, int id) { return rt::text::trim(rawBoxText(oDlg, id)); }

// What the window keeps besides its controls: the parts whose text comes from the message
// catalogue (so that a change of language reaches them), the settings as last loaded or saved,
// and the own user's id and password while default-user mode shows the system user's instead.
struct WindowMemo {
    std::vector<std::pair<std::weak_ptr<rt::gui::Part>, std::string>> texts;
    std::optional<std::vector<std::string>> saved;
    std::optional<std::pair<std::string, std::string>> ownUser;

    void forgetOwnUser() {
        if (ownUser) {
            rt::wipe(ownUser->first);
            rt::wipe(ownUser->second);
        }
        ownUser.reset();
    }
    void forgetSaved() {
        if (saved)
            for (std::string& value : *saved) rt::wipe(value);
        saved.reset();
    }
};

WindowMemo& memo() {
    static WindowMemo m;
    return m;
}

// The settings the window shows, as a save would take them: the four boxes trimmed, the flag.
std::vector<std::string> shownSettings(const Value& oDlg) {
    return {boxText(oDlg, kBoxHost),
            boxText(oDlg, kBoxSource),
            boxText(oDlg, kBoxUser),
            boxText(oDlg, kBoxPassword),
            isOn(varnik::GETDATAXBP(oDlg, Value(kCheckDefaultUser))) ? "1" : "0",
            isOn(varnik::GETDATAXBP(oDlg, Value(kCheckTls))) ? "1" : "0",
            boxText(oDlg, kBoxTlsCa)};
}

void rememberSaved(const Value& oDlg) {
    memo().forgetSaved();
    memo().saved = shownSettings(oDlg);
}

// A control made by a builder whose text is the catalogue's text of `textId`.
Value withText(const Value& control, const std::string& textId) {
    if (auto part = rt::gui::partOf(control)) memo().texts.emplace_back(part, textId);
    return control;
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
// instead of ending the process: the tool ends then, as QUITAPP ends it.
void ObeyQuitRequest() {
    const Value trd = rt::vars().get(rt::session::kUserThread);
    if (!trd.isObject()) return;
    const auto channel = std::dynamic_pointer_cast<varnik::QuitChannel>(trd.object());
    // The system asks the program to end: no question, also with unsaved settings.
    if (channel && rt::text::trim(channel->cargo()) == "QUIT") varnik::QUITAPP();
}

Value pos(double x, double y) { return Value::array({Value(x), Value(y)}); }
Value size(double w, double h) { return Value::array({Value(w), Value(h)}); }

// The controls of the window, in the order of their creation, on the builder context opened by
// NEWXBPBEGIN. Vertical positions count down from nH, the top of the drawing area less 5.
void BuildControls(const Value& oDlg) {
    const double nH = rt::vars().number("nH");
    auto label = [](double y, const char* textId) {
        withText(varnik::NEWLABEL({}, pos(45, y), size(80, 20), Value(varnik::SLL(textId))), textId);
    };
    label(nH - 70, varnik::msg::kHost);
    label(nH - 100, varnik::msg::kDataSource);
    label(nH - 130, varnik::msg::kUserId);
    label(nH - 160, varnik::msg::kPassword);
    varnik::NEWTEXTBOX(Value(kBoxHost), pos(165, nH - 70), size(150, 20), Value(40));
    varnik::NEWTEXTBOX(Value(kBoxSource), pos(165, nH - 100), size(300, 20), Value(80));
    varnik::NEWTEXTBOX(Value(kBoxUser), pos(165, nH - 130), size(150, 20), Value(80));
    varnik::NEWPASSWORD(Value(kBoxPassword), pos(165, nH - 160), size(150, 20), Value(80));
    withText(varnik::NEWCHECKBOX(Value(kCheckDefaultUser), pos(350, nH - 130), size(170, 20),
                                 Value(varnik::SLL(varnik::msg::kUseDefaultUser)), rt::makeClosure([oDlg](rt::Args) {
                                     // The box's own state, as the user has just left it.
                                     const Value oCheck = varnik::GETOBJECTXBP(oDlg, Value(kCheckDefaultUser));
                                     const auto part = rt::gui::partOf(oCheck);
                                     const bool on = part && isOn(part->value());
                                     // The own user's id and password, as typed, come back when the
                                     // box is cleared again.
                                     if (on) {
                                         memo().forgetOwnUser();
                                         memo().ownUser.emplace(rawBoxText(oDlg, kBoxUser),
                                                                rawBoxText(oDlg, kBoxPassword));
                                     }
                                     Set_Defa_User(oDlg, Value(on));
                                     if (!on && memo().ownUser) {
                                         varnik::SETDATAXBP(oDlg, Value(kBoxUser), Value(memo().ownUser->first));
                                         varnik::SETDATAXBP(oDlg, Value(kBoxPassword), Value(memo().ownUser->second));
                                         memo().forgetOwnUser();
                                     }
                                     return Value();
                                 })),
             varnik::msg::kUseDefaultUser);
    // The server link's protection: beside the host it protects, and the certificate authority's
    // file on a row of its own just above the line over the buttons.
    withText(varnik::NEWCHECKBOX(Value(kCheckTls), pos(350, nH - 70), size(190, 20), Value(varnik::SLL("CfgTlsCheck")),
                                 rt::makeClosure([oDlg](rt::Args) {
                                     ShowLinkWarning(oDlg);
                                     return Value();
                                 })),
             "CfgTlsCheck");
    // The warning of an unverified link, wrapped, in the free room right of the Test connection
    // button and the language list.
    const Value warning = withText(varnik::NEWLABEL(Value(kLabelLinkWarning), pos(330, nH - 240), size(210, 100),
                                                    Value(varnik::SLL("CfgLinkNotVerified"))),
                                   "CfgLinkNotVerified");
    if (auto text = std::dynamic_pointer_cast<rt::gui::Label>(rt::gui::partOf(warning))) {
        text->setWordWrap(true);
        text->hide();
    }
    label(nH - 265, "CfgTlsCaLabel");
    varnik::NEWTEXTBOX(Value(kBoxTlsCa), pos(165, nH - 265), size(300, 20), Value(255));
    auto button = [](int id, double x, const char* textId, std::function<void()> action) {
        withText(varnik::NEWBUTTON(Value(id), pos(x, rt::vars().number("nH") - 310), size(60, 22),
                                   Value(varnik::SLL(textId)), rt::makeClosure([action](rt::Args) {
                                       action();
                                       return Value();
                                   })),
                 textId);
    };
    button(kButtonSave, 30, varnik::msg::kSave, [oDlg] {
        if (CFG_SAVE(oDlg)) {
            rememberSaved(oDlg);
            varnik::SHOWMESS("*UD*" + varnik::SLL(varnik::msg::kSettingsSaved) + "\n" +
                             varnik::CLIENTPATH("SysCFG.Dat"));
        } else {
            varnik::SHOWMESS("CfgSaveErr", varnik::MessageKind::Error, varnik::CLIENTPATH("SysCFG.Dat"));
        }
    });
    button(kButtonImport, 100, varnik::msg::kImport, [oDlg] { CFG_IMPORT(oDlg); });
    button(kButtonExport, 170, varnik::msg::kExport, [oDlg] { CFG_EXPORT(oDlg); });
    button(kButtonQuit, 240, varnik::msg::kConfigQuit, [] { MyAppQuit(Value(1)); });

    // Beyond the settings' own controls, in the free room between the password row and the
    // buttons: trying the connection, and the session language.
    withText(varnik::NEWBUTTON(Value(kButtonTest), pos(165, nH - 195), size(150, 22),
                               Value(varnik::SLL("CfgTestButton")), rt::makeClosure([oDlg](rt::Args) {
                                   CFG_TEST(oDlg);
                                   return Value();
                               })),
             "CfgTestButton");
    label(nH - 234, "LanguageLabel");
    auto languages = rt::gui::ComboBox::create(rt::gui::partOf(oDlg), kComboLanguage, {165, nH - 235, 150, 22});
    const std::string list = varnik::GETLANGLIST();
    for (size_t start = 0; start < list.size();) {
        const size_t comma = list.find(',', start);
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!name.empty()) languages->append(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    languages->select(static_cast<int>(rt::vars().number(rt::session::kLanguage)) + 1);
    languages->setHandler(rt::gui::kSelection, [oDlg](const rt::gui::Event& e) {
        SetLanguage(oDlg, static_cast<int>(e.mp1.toNumber()) - 1);
    });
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

    v.set("cTitle", Value(varnik::SLL(varnik::msg::kClientConfiguration)));
    window->setTitle(v.text("cTitle"));
    window->setCloseHandler([](const rt::gui::Event&) { MyAppQuit(Value(1)); });

    v.set("cFont", Value(varnik::SLL(varnik::msg::kFont)));
    window->drawingArea()->setFont(v.text("cFont"));

    const rt::gui::Size area = window->drawingArea()->size();
    v.set("nW", Value(area.w));
    v.set("nH", Value(area.h - 5));

    memo().texts.clear();
    memo().forgetSaved();
    memo().forgetOwnUser();
    varnik::NEWXBPBEGIN(oDlg, v.get("aControl1"), v.get("aControl2"));
    varnik::DRAW_BOX(v.number("nW"), v.number("nH"), 0, Value::array({Value(270)}));
    BuildControls(oDlg);
    varnik::NEWXBPEND();

    CFG_RESTORE(oDlg);
    rememberSaved(oDlg);
    return oDlg;
}

bool HasUnsavedEdits(const Value& oDlg) {
    if (!memo().saved || varnik::GETOBJECTXBP(oDlg, Value(kBoxHost)).isNil()) return false;
    std::vector<std::string> shown = shownSettings(oDlg);
    const bool changed = shown != *memo().saved;
    for (std::string& value : shown) rt::wipe(value);
    return changed;
}

void SetLanguage(const Value& oDlg, int language) {
    auto& v = rt::vars();
    v.set(rt::session::kLanguage, Value(language));
    v.set(rt::session::kLanguageCodePage, Value(varnik::languageCodePage(language)));
    const auto window = rt::gui::appWindow();
    v.set("cTitle", Value(varnik::SLL(varnik::msg::kClientConfiguration)));
    window->setTitle(v.text("cTitle"));
    v.set("cFont", Value(varnik::SLL(varnik::msg::kFont)));
    window->drawingArea()->setFont(v.text("cFont"));
    for (const auto& [weak, textId] : memo().texts) {
        const auto part = weak.lock();
        if (!part || part->isDestroyed()) continue;
        if (auto check = std::dynamic_pointer_cast<rt::gui::CheckBox>(part))
            check->setCaption(varnik::SLL(textId));
        else
            part->setValue(Value(varnik::SLL(textId)));
    }
    if (auto list = rt::gui::findPartAs<rt::gui::ComboBox>(rt::gui::partOf(oDlg), kComboLanguage))
        list->select(language + 1);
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
    const bool verified = isOn(varnik::GETDATAXBP(oDlg, Value(kCheckTls)));
    const std::string authority = boxText(oDlg, kBoxTlsCa);

    Value list = Value::array();
    try {
        list.items() = {
            Value::array({Value("FS_HOST"), Value(varnik::ENCODE(cHost_Name, 4))}),
            Value::array({Value("FS_SOURCE"), Value(varnik::ENCODE(cDataBase, 4))}),
            Value::array({Value("FS_UID"), Value(varnik::ENCODE(cUID, 4))}),
            Value::array({Value("FS_PWD"), Value(varnik::ENCODE(cPwd, 2))}),
            Value::array({Value("DEFA_FSUSER_YN"), Value(nDefa_User_YN ? "1" : "0")}),
            Value::array({Value("FS_TLS"), Value(verified ? "1" : "0")}),
            Value::array({Value("FS_TLS_CA"), Value(varnik::ENCODE(authority, 4))}),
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
    // No server named yet: a new configuration, whose server link is verified unless the user
    // clears the box. A server named without FS_TLS (a file written before the entry existed):
    // not verified, as the programs connect then (the warning says so).
    const bool namesServer = !rt::text::trim(varnik::DECODE(varnik::GETCFG("FS_HOST", cIniFile), 4)).empty();
    varnik::SETDATAXBP(oDlg, Value(kCheckTls),
                       Value(!namesServer || rt::text::leadingNumber(varnik::GETCFG("FS_TLS", cIniFile)) == 1));
    varnik::SETDATAXBP(oDlg, Value(kBoxTlsCa), Value(varnik::DECODE(varnik::GETCFG("FS_TLS_CA", cIniFile), 4)));
    memo().forgetOwnUser();
    if (nDefa_User_YN) {
        // The file's own user, shown when the user clears the check box.
        memo().ownUser.emplace(varnik::DECODE(varnik::GETCFG("FS_UID", cIniFile), 4),
                               varnik::DECODE(varnik::GETCFG("FS_PWD", cIniFile), 2));
        Set_Defa_User(oDlg, Value(true));
    } else {
        varnik::SETDATAXBP(oDlg, Value(kBoxUser), Value(varnik::DECODE(varnik::GETCFG("FS_UID", cIniFile), 4)));
        varnik::SETDATAXBP(oDlg, Value(kBoxPassword), Value(varnik::DECODE(varnik::GETCFG("FS_PWD", cIniFile), 2)));
        // A cleared check box never leaves the two boxes locked (also after an import made while
        // default-user mode was on).
        Set_Defa_User(oDlg, Value(false));
    }
    ShowLinkWarning(oDlg);
    varnik::SETFOCUSXBP(oDlg, Value(kBoxHost));
}

void ShowLinkWarning(const Value& oDlg) {
    const auto warning = rt::gui::partOf(varnik::GETOBJECTXBP(oDlg, Value(kLabelLinkWarning)));
    if (!warning) return;
    if (!boxText(oDlg, kBoxHost).empty() && !isOn(varnik::GETDATAXBP(oDlg, Value(kCheckTls))))
        warning->show();
    else
        warning->hide();
}

}  // namespace keystead
