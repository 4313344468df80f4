// The configuration functions in the programs' terms, and the registration of every Varnik
// function as a routine by name.
#include <mutex>

#include "config.h"
#include "contracts/varnik.h"
#include "crypto.h"
#include "menumethod.h"
#include "symbols/symbols.h"

namespace varnik {
namespace {
std::string fileArg(const rt::Value& file) { return file.isText() ? rt::text::trim(file.text()) : std::string(); }
std::string textArg(rt::Args a, size_t i) { return rt::arg(a, i).isNil() ? std::string() : rt::arg(a, i).toText(); }
int intArg(rt::Args a, size_t i) { return static_cast<int>(rt::arg(a, i).toNumber()); }
}  // namespace

std::string GETCFG(std::string_view key, const rt::Value& file) { return getCfg(key, fileArg(file)); }

bool SAVECFG(const rt::Value& pairs, const rt::Value& file) {
    if (!pairs.isArray()) return false;
    std::vector<std::pair<std::string, std::string>> list;
    for (const rt::Value& p : pairs.items()) {
        if (!p.isArray() || p.items().size() < 2) continue;
        list.emplace_back(p.items()[0].toText(), p.items()[1].isNil() ? std::string() : p.items()[1].toText());
    }
    return saveCfg(list, fileArg(file));
}

std::string ENCODE(std::string_view clear, int mode) { return encode(clear, mode); }
std::string DECODE(std::string_view stored, int mode) { return decode(stored, mode); }
std::string ZPWDECODE(std::string_view stored) { return passwordDecode(stored); }

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& r = rt::routines();
        initMenuMethods();
        r.add("SLL", [](rt::Args a) { return rt::Value(SLL(textArg(a, 0))); });
        r.add("SHOWMESS", [](rt::Args a) { SHOWMESS(textArg(a, 0)); return rt::Value(); });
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
        r.add("OPENMODULEFORM", [](rt::Args a) { return rt::Value(OPENMODULEFORM(std::vector<rt::Value>(a.begin(), a.end()))); });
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
        r.add("NEWXBPBEGIN", [](rt::Args a) { NEWXBPBEGIN(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2)); return rt::Value(); });
        r.add("NEWXBPEND", [](rt::Args) { NEWXBPEND(); return rt::Value(); });
        r.add("DRAW_BOX", [](rt::Args a) {
            DRAW_BOX(rt::arg(a, 0).toNumber(), rt::arg(a, 1).toNumber(), intArg(a, 2), rt::arg(a, 3));
            return rt::Value();
        });
        r.add("NEWLABEL", [](rt::Args a) { return NEWLABEL(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3), rt::arg(a, 7)); });
        r.add("NEWTEXTBOX", [](rt::Args a) { return NEWTEXTBOX(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3)); });
        r.add("NEWPASSWORD", [](rt::Args a) { return NEWPASSWORD(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3)); });
        r.add("NEWCHECKBOX", [](rt::Args a) { return NEWCHECKBOX(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3), rt::arg(a, 4)); });
        r.add("NEWBUTTON", [](rt::Args a) { return NEWBUTTON(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3), rt::arg(a, 4)); });
        r.add("NEWTREEVIEW", [](rt::Args a) { return NEWTREEVIEW(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3), rt::arg(a, 4)); });
        r.add("NEWLISTBOX", [](rt::Args a) { return NEWLISTBOX(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3)); });
        r.add("NEWGROUPBUTTONS", [](rt::Args a) { return NEWGROUPBUTTONS(rt::arg(a, 0), rt::arg(a, 1)); });
        r.add("NEWGROUPBOX", [](rt::Args a) { return NEWGROUPBOX(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3)); });
        r.add("GETOBJECTXBP", [](rt::Args a) { return GETOBJECTXBP(rt::arg(a, 0), rt::arg(a, 1)); });
        r.add("GETDATAXBP", [](rt::Args a) { return GETDATAXBP(rt::arg(a, 0), rt::arg(a, 1)); });
        r.add("SETDATAXBP", [](rt::Args a) { SETDATAXBP(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2)); return rt::Value(); });
        r.add("SETDATAOBJ", [](rt::Args a) { SETDATAOBJ(rt::arg(a, 0), rt::arg(a, 1)); return rt::Value(); });
        r.add("ENABLEXBP", [](rt::Args a) { ENABLEXBP(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2).isLogical() && rt::arg(a, 2).logical()); return rt::Value(); });
        r.add("SETFOCUSXBP", [](rt::Args a) { SETFOCUSXBP(rt::arg(a, 0), rt::arg(a, 1)); return rt::Value(); });
        r.add("DELCHILDLIST", [](rt::Args a) { DELCHILDLIST(rt::arg(a, 0)); return rt::Value(); });
        r.add("SETXBPDLGBG", [](rt::Args a) { SETXBPDLGBG(rt::arg(a, 0), textArg(a, 1)); return rt::Value(); });
        r.add("CREATECONTEXTMENU", [](rt::Args a) {
            return rt::Value(CREATECONTEXTMENU(rt::arg(a, 0), rt::arg(a, 1), textArg(a, 2), textArg(a, 3)));
        });
        r.add("CALLKVEX", [](rt::Args a) { CALLKVEX(textArg(a, 0), rt::arg(a, 1)); return rt::Value(); });
        // Code from data (EVALEXP) gets no secret: neither the session password nor the clear
        // text of a stored one. What else it may not do, the functions refuse themselves
        // (SAVECFG outside the client directory; OPENMODULEFORM refuses that for every caller).
        for (const char* secret : {"GETPASSWORD", "ZPWDECODE", "DECODE"}) r.withhold(secret);
    });
}

}  // namespace varnik
