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
    CarryOut(launchOfEntry(tbl::areas().table(tbl::areas().areaOf("APPMENU")), nLang));
}

}  // namespace orbdesk
