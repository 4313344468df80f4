// The event loop: the log-on step when one is due, one event per pass handed to the keyboard hook
// and to KVEX0008, and the idle duties (the date label, the user's recent starts read once, a quit
// request, a lost database, made again when the server comes back).
#include <cstdlib>

#include "contracts/varnik.h"
#include "orbdesk.h"
#include "orbdesk_internal.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"

namespace orbdesk {

using namespace rt::gui;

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
                // A connection lost while the launcher waited is made again before the event's
                // handler needs it.
                EndIfDatabaseLost(true);
                FrmShutCut(oDlg, nEvent, mp1, mp2, oXbp);
                varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent", {Value(nEvent), mp1, mp2, oXbp});
                v.set("cGetLangName", Value(varnik::GETLANGNAME(v.get(rt::session::kLanguageCodePage))));
            }
            const ClockReading now = clockNow();
            if (std::abs(now.secondsOfDay - static_cast<int>(v.number("nLast_sec"))) >= 1) {
                varnik::SETDATAXBP(oDlg, Value(kDateLabel), Value(DateText()));
                v.set("nLast_sec", Value(now.secondsOfDay));
            }
            // Read while nobody waits: the user's first start then costs no more than any other.
            if (nEvent == kNoEvent) ReadRecentStarts();
            const Value trd = v.get(rt::session::kUserThread);
            if (trd.isObject()) {
                if (auto channel = std::dynamic_pointer_cast<varnik::QuitChannel>(trd.object())) {
                    const std::string cargo = channel->cargo();
                    if (!cargo.empty() && cargo == "QUIT") varnik::QUITAPP();
                }
            }
            EndIfDatabaseLost(true);
        } catch (const rt::Error&) {
            // A failure that the loss of the database caused (a statement the server did not answer
            // in time, in the log-on or the window build) is said as that loss; what was half done
            // does not go on on a new connection.
            EndIfDatabaseLost();
            throw;
        }
}

}  // namespace orbdesk
