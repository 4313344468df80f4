// Carrying out the launch rule (rules/launch.h): evaluating an "EXP:" command, saying that a
// module is missing, or starting the program with the session password put into its place.
#include "contracts/varnik.h"
#include "orbdesk.h"
#include "rules/launch.h"
#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;

bool CarryOut(Launch launch) {
    switch (launch.kind) {
        case Launch::Kind::Evaluate: varnik::EVALEXP(launch.command); return false;
        case Launch::Kind::ModuleMissing: varnik::SHOWMESS("ModuleNotFd", varnik::MessageKind::Warning); return false;
        case Launch::Kind::Start: break;
    }
    launch.values[kPasswordSlot] = Value(varnik::GETPASSWORD());
    varnik::OPENMODULEFORM(launch.values, launch.passwordComesBack);
    return true;
}

void LaunchEntry(const Value& nLang) {
    const tbl::Table& menu = tbl::areas().table(tbl::areas().areaOf("APPMENU"));
    const std::string parent = menu.get("PARENT").text(), key = menu.get("KEY").text();
    Launch launch = launchOfEntry(menu, nLang);
    const bool evaluated = launch.kind == Launch::Kind::Evaluate;
    // A started entry (a program handed over, or a command evaluated) is the user's latest.
    if (CarryOut(std::move(launch)) || evaluated) EntryStarted(parent, key);
}

}  // namespace orbdesk
