// The quit procedure (MyAppQuit) and the start-up hooks AppSys and dbeSys.
#include "contracts/message_ids.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "keystead.h"

namespace keystead {

using rt::Value;

void MyAppQuit(const Value& lAtuo_Exit) {
    bool yes;
    if (lAtuo_Exit.isNumber() && lAtuo_Exit.number() == 1) {
        // Quit button and close: at once, unless settings would be lost.
        yes = !HasUnsavedEdits(rt::gui::toValue(rt::gui::appWindow())) ||
              rt::gui::confirmYesNo(nullptr, varnik::SLL("CfgUnsaved"), varnik::SLL(varnik::msg::kPleaseConfirm));
    } else {
        yes = rt::gui::confirmYesNo(nullptr, varnik::SLL(varnik::msg::kQuitProgramAsk),
                                    varnik::SLL(varnik::msg::kPleaseConfirm));
    }
    if (yes) varnik::QUITAPP();
}

void AppSys() { varnik::CALLDLLFUNC("KVEX0010", "RunAppSet", {Value(2), Value(false)}); }

void dbeSys() {
    // The tool opens no tables.
}

}  // namespace keystead
