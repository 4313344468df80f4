// The menu runner: one menu method in a process of its own. Varnik logs the user on and starts
// the method; the runner registers the log-on and hands every event to KVEX0008 until the
// method's forms are gone (ZZMENUMODE 0) or the start window is hidden.
#include "quickhop.h"

#include "contracts/varnik.h"
#include "gui/app.h"
#include "gui/gui.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "value/quit.h"
#include "value/stack_wipe.h"

namespace quickhop {

namespace {
constexpr std::size_t kStartValues = 9;  // cLogID, cUser, cPass, cLang, cMethod, cMain_Code, PP1, PP2, PP3
}

rt::Value AppSys(rt::Args) {
    varnik::CALLDLLFUNC("KVEX0010", "RunAppSet", {rt::Value(2), rt::Value(true)});
    return {};
}

rt::Value dbeSys(rt::Args) { return {}; }

rt::Value Main(rt::Args args) {
    const std::shared_ptr<rt::gui::AppWindow> startWindow = rt::gui::appWindow();

    // The nine values go on unchanged and in order; absent ones stay absent (nil).
    std::vector<rt::Value> values(kStartValues);
    for (std::size_t i = 0; i < kStartValues; ++i) values[i] = rt::arg(args, i);
    const rt::Value started = rt::routines().call("CALLMENUMETHOD", rt::Args(values.data(), values.size()));
    // The log-on is done and the method has its values: these copies of the password go.
    values[2].wipe();
    rt::gui::wipeSecretArguments();
    rt::wipeStackBelow();
    if (!(started.isLogical() && started.logical())) return {};

    auto& vars = rt::vars();
    varnik::APP_ENTER(varnik::HOSTNAME(), vars.text(rt::session::kMenu), vars.text(rt::session::kUser),
                      vars.text(rt::session::kLogId));

    for (;;) {
        const rt::gui::Event event = rt::gui::nextEvent(-1);
        // SIGTERM or SIGINT: the runner ends as when its forms are gone (its log-on closed).
        if (rt::quitSignalled()) varnik::APPQUIT(vars.get(rt::session::kMenuMode), rt::Value(false));
        varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent",
                            {rt::Value(event.code), event.mp1, event.mp2, rt::gui::toValue(event.source)});
        // End test: the method's forms are gone in mode 0, or the start window is hidden.
        const rt::Value mode = vars.get(rt::session::kMenuMode);
        const bool formsMode = mode.isNumber() && mode.number() == 0;
        const bool noForms = rt::gui::appWindow()->drawingArea()->children().empty();
        if ((formsMode && noForms) || !startWindow->isVisible()) varnik::APPQUIT(mode, rt::Value(false));
    }
}

void registerRoutines() {
    varnik::initMenuMethods();
    auto& r = rt::routines();
    r.add("MAIN", Main);
    r.add("APPSYS", AppSys);
    r.add("DBESYS", dbeSys);
}

}  // namespace quickhop
