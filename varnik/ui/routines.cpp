// varnik::init(): the registration of every Varnik function as a routine by name - the core
// library's, the control builders and access functions, and CALLMENUMETHOD.
#include <mutex>

#include "contracts/varnik.h"
#include "menumethod.h"
#include "routines.h"
#include "symbols/symbols.h"
#include "valuetext.h"

namespace varnik {

void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& r = rt::routines();
        initMenuMethods();
        registerCoreRoutines();
        r.add("NEWXBPBEGIN", [](rt::Args a) {
            NEWXBPBEGIN(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2));
            return rt::Value();
        });
        r.add("NEWXBPEND", [](rt::Args) {
            NEWXBPEND();
            return rt::Value();
        });
        r.add("DRAW_BOX", [](rt::Args a) {
            DRAW_BOX(rt::arg(a, 0).toNumber(), rt::arg(a, 1).toNumber(), intArg(a, 2), rt::arg(a, 3));
            return rt::Value();
        });
        r.add("NEWLABEL", [](rt::Args a) {
            return NEWLABEL(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3), rt::arg(a, 7));
        });
        r.add("NEWTEXTBOX",
              [](rt::Args a) { return NEWTEXTBOX(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3)); });
        r.add("NEWPASSWORD",
              [](rt::Args a) { return NEWPASSWORD(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3)); });
        r.add("NEWCHECKBOX", [](rt::Args a) {
            return NEWCHECKBOX(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3), rt::arg(a, 4));
        });
        r.add("NEWBUTTON", [](rt::Args a) {
            return NEWBUTTON(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3), rt::arg(a, 4));
        });
        r.add("NEWTREEVIEW", [](rt::Args a) {
            return NEWTREEVIEW(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3), rt::arg(a, 4));
        });
        r.add("NEWLISTBOX",
              [](rt::Args a) { return NEWLISTBOX(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3)); });
        r.add("NEWGROUPBUTTONS", [](rt::Args a) { return NEWGROUPBUTTONS(rt::arg(a, 0), rt::arg(a, 1)); });
        r.add("NEWGROUPBOX",
              [](rt::Args a) { return NEWGROUPBOX(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2), rt::arg(a, 3)); });
        r.add("GETOBJECTXBP", [](rt::Args a) { return GETOBJECTXBP(rt::arg(a, 0), rt::arg(a, 1)); });
        r.add("GETDATAXBP", [](rt::Args a) { return GETDATAXBP(rt::arg(a, 0), rt::arg(a, 1)); });
        r.add("SETDATAXBP", [](rt::Args a) {
            SETDATAXBP(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2));
            return rt::Value();
        });
        r.add("SETDATAOBJ", [](rt::Args a) {
            SETDATAOBJ(rt::arg(a, 0), rt::arg(a, 1));
            return rt::Value();
        });
        r.add("ENABLEXBP", [](rt::Args a) {
            ENABLEXBP(rt::arg(a, 0), rt::arg(a, 1), rt::arg(a, 2).isLogical() && rt::arg(a, 2).logical());
            return rt::Value();
        });
        r.add("SETFOCUSXBP", [](rt::Args a) {
            SETFOCUSXBP(rt::arg(a, 0), rt::arg(a, 1));
            return rt::Value();
        });
        r.add("DELCHILDLIST", [](rt::Args a) {
            DELCHILDLIST(rt::arg(a, 0));
            return rt::Value();
        });
        r.add("SETXBPDLGBG", [](rt::Args a) {
            SETXBPDLGBG(rt::arg(a, 0), textArg(a, 1));
            return rt::Value();
        });
        r.add("CREATECONTEXTMENU", [](rt::Args a) {
            return rt::Value(CREATECONTEXTMENU(rt::arg(a, 0), rt::arg(a, 1), textArg(a, 2), textArg(a, 3)));
        });
    });
}

}  // namespace varnik
