// The launch rule: which program or expression starting an entry or a runner form gives.
#include "rules/launch.h"

#include "contracts/engine_ops.h"
#include "contracts/varnik.h"
#include "os/os.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;
using rt::Value;

namespace {

bool runnable(const tbl::Table& menu) { return !rt::isTrue(menu.get("ISNODE")) && !rt::isTrue(menu.get("ISSTOP")); }

}  // namespace

Launch launchOfEntry(const tbl::Table& menu, const Value& nLang) {
    auto& v = rt::vars();
    Launch launch;
    const std::string command = rt::text::trim(menu.get("CMDSTR").text());
    if (command.rfind("EXP:", 0) == 0) {
        launch.kind = Launch::Kind::Evaluate;
        launch.command = command;
        return launch;
    }
    const std::string path = varnik::CLIENTPATH(command);
    if (path.empty() || !rt::os::fileExists(path)) return launch;
    // mp1, mp2, mp3: a field of that name in the menu record, else the dynamic variable, else nil.
    auto named = [&](const char* name) -> Value {
        if (menu.fieldPos(name) >= 0) return menu.get(name);
        return v.find(name).value_or(Value());
    };
    launch.kind = Launch::Kind::Start;
    launch.values = {Value(path),
                     v.get(rt::session::kLogId),
                     v.get(rt::session::kUser),
                     Value(),
                     nLang,
                     menu.get("PARASTR"),
                     menu.get("MAIN_CODE"),
                     named("mp1"),
                     named("mp2"),
                     named("mp3")};
    return launch;
}

Launch launchOfRunner(const std::string& method, const std::string& mainCode, bool passwordComesBack) {
    auto& v = rt::vars();
    Launch launch;
    launch.passwordComesBack = passwordComesBack;
    const std::string path = varnik::CLIENTPATH("QUICKHOP.EXE");
    if (!rt::os::fileExists(path)) return launch;
    launch.kind = Launch::Kind::Start;
    launch.values = {Value(path),    v.get(rt::session::kLogId),    v.get(rt::session::kUser),
                     Value(),        v.get(rt::session::kLanguage), Value(method),
                     Value(mainCode)};
    return launch;
}

bool goToTreeEntry(long long recno) {
    if (!tbl::areas().select("APPMENU")) return false;
    if (recno <= 0) return false;
    tbl::Table& menu = tbl::areas().table();
    menu.goTo(recno);
    return runnable(menu);
}

std::string shortcutSeekValue(const tbl::Table& shortcut) {
    return shortcut.get("PARENT").text() + rt::text::padLeft(rt::text::trim(shortcut.get("KEY").text()), 10, '0');
}

bool goToShortcutEntry(int64_t shortcutRecno) {
    if (!tbl::areas().select("USERMENU")) return false;
    tbl::Table& shortcuts = tbl::areas().table();
    shortcuts.goTo(shortcutRecno);
    if (shortcuts.eof()) return false;
    const std::string seekValue = shortcutSeekValue(shortcuts);
    if (!tbl::areas().select("APPMENU")) return false;
    const Value k[] = {Value(seekValue), Value()};
    tbl::callAreaEngineOp(contracts::kSeek, rt::Args(k, 2));
    tbl::Table& menu = tbl::areas().table();
    if (menu.eof()) return false;
    return runnable(menu);
}

}  // namespace orbdesk
