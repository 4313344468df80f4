// The registration of the core library's functions as routines by name.
#include "routines.h"

#include <mutex>

#include "contracts/varnik.h"
#include "symbols/symbols.h"
#include "valuetext.h"

namespace varnik {

void registerCoreRoutines() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& r = rt::routines();
        r.add("SLL", [](rt::Args a) { return rt::Value(SLL(textArg(a, 0))); });
        r.add("SHOWMESS", [](rt::Args a) {
            SHOWMESS(textArg(a, 0));
            return rt::Value();
        });
        r.add("SHOWMESSYN", [](rt::Args a) { return rt::Value(SHOWMESSYN(textArg(a, 0))); });
        r.add("GETLANGLIST", [](rt::Args) { return rt::Value(GETLANGLIST()); });
        r.add("GETLANGNAME", [](rt::Args a) { return rt::Value(GETLANGNAME(rt::arg(a, 0))); });
        r.add("GETSKINSSET", [](rt::Args a) { return rt::Value(GETSKINSSET(textArg(a, 0))); });
        r.add("GETSKINSFILE", [](rt::Args a) { return rt::Value(GETSKINSFILE(textArg(a, 0))); });
        r.add("TITLEFORMAT", [](rt::Args a) { return rt::Value(TITLEFORMAT(textArg(a, 0))); });
        r.add("CURR_WEEK", [](rt::Args a) { return rt::Value(CURR_WEEK(intArg(a, 0))); });
        r.add("CLIENTPATH", [](rt::Args a) { return rt::Value(CLIENTPATH(textArg(a, 0))); });
        r.add("EXMODULEPATH", [](rt::Args a) { return rt::Value(EXMODULEPATH(textArg(a, 0))); });
        r.add("HOSTNAME", [](rt::Args) { return rt::Value(HOSTNAME()); });
        r.add("OPENMODULEFORM",
              [](rt::Args a) { return rt::Value(OPENMODULEFORM(std::vector<rt::Value>(a.begin(), a.end()))); });
        r.add("EVALEXP", [](rt::Args a) { return EVALEXP(textArg(a, 0)); });
        r.add("GETPASSWORD", [](rt::Args) { return rt::Value(GETPASSWORD()); });
        r.add("APP_ENTER", [](rt::Args a) {
            return rt::Value(APP_ENTER(textArg(a, 0), textArg(a, 1), textArg(a, 2), textArg(a, 3)));
        });
        r.add("APP_EXIT", [](rt::Args a) { return rt::Value(APP_EXIT(textArg(a, 0))); });
        r.add("QUITAPP", [](rt::Args) -> rt::Value { QUITAPP(); });
        r.add("APPQUIT", [](rt::Args a) -> rt::Value { APPQUIT(rt::arg(a, 0), rt::arg(a, 1)); });
        r.add("REC_LOCK", [](rt::Args a) { return rt::Value(REC_LOCK(intArg(a, 0))); });
        r.add("ADDREC", [](rt::Args a) { return rt::Value(ADDREC(intArg(a, 0))); });
        r.add("GETCFG", [](rt::Args a) { return rt::Value(GETCFG(textArg(a, 0), rt::arg(a, 1))); });
        r.add("SAVECFG", [](rt::Args a) { return rt::Value(SAVECFG(rt::arg(a, 0), rt::arg(a, 1))); });
        r.add("ENCODE", [](rt::Args a) { return rt::Value(ENCODE(textArg(a, 0), intArg(a, 1))); });
        r.add("DECODE", [](rt::Args a) { return rt::Value(DECODE(textArg(a, 0), intArg(a, 1))); });
        r.add("ZPWDECODE", [](rt::Args a) { return rt::Value(ZPWDECODE(textArg(a, 0))); });
        r.add("CALLDLLFUNC", [](rt::Args a) {
            std::vector<rt::Value> rest(a.size() > 2 ? a.begin() + 2 : a.end(), a.end());
            return CALLDLLFUNC(textArg(a, 0), textArg(a, 1), rest);
        });
        r.add("CALLKVEX", [](rt::Args a) {
            CALLKVEX(textArg(a, 0), rt::arg(a, 1));
            return rt::Value();
        });
        // Code from data (EVALEXP) gets no secret: neither the session password nor the clear
        // text of a stored one. What else it may not do, the functions refuse themselves
        // (SAVECFG outside the client directory; OPENMODULEFORM refuses that for every caller).
        for (const char* secret : {"GETPASSWORD", "ZPWDECODE", "DECODE"}) r.withhold(secret);
    });
}

}  // namespace varnik
