// The session commands of the button groups: quit, log off, change password (the runner's form,
// with the new password sent back) and the system upgrade (the runner takes over, the launcher ends).
#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "orbdesk.h"
#include "orbdesk_internal.h"
#include "rules/launch.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"

namespace orbdesk {

using namespace rt::gui;

Value MyAppQuit(Args) {
    if (!confirmYesNo(nullptr, varnik::SLL(varnik::msg::kQuitProgramAsk), varnik::SLL(varnik::msg::kPleaseConfirm)))
        return {};
    varnik::APP_EXIT(rt::vars().text(rt::session::kLogId));
    varnik::QUITAPP();
}

bool AppLogOff(const Value& oDlg) {
    if (!confirmYesNo(nullptr, varnik::SLL(varnik::msg::kLogOffNowAsk), varnik::SLL(varnik::msg::kPleaseConfirm)))
        return false;
    auto& v = rt::vars();
    varnik::APP_EXIT(v.text(rt::session::kLogId));
    varnik::setSessionPassword({});  // the next log-on sets the next one
    varnik::DELCHILDLIST(oDlg);
    v.set("cTitle", Value(v.text(rt::session::kSystemTitle)));
    windowOf(oDlg)->setTitle(v.text("cTitle"));
    return true;
}

bool ChangePWD(const Value&) {
    // The runner may change the password: it sends the new one back, and the session goes on with it.
    CarryOut(launchOfRunner(varnik::kChangePasswordMethod, "USRMENU", true));
    return true;
}

bool SysUpgrade() {
    if (!confirmYesNo(nullptr, varnik::SLL(varnik::msg::kUpgradeNowAsk), varnik::SLL(varnik::msg::kSystemUpgrade)))
        return true;
    // The log-in id handed to the runner stays registered: no APP_EXIT before the end.
    if (CarryOut(launchOfRunner(varnik::kSystemUpgradeMethod, "UPGMENU"))) varnik::QUITAPP();
    return true;
}

}  // namespace orbdesk
