// The path bar: the marked tree item's path of captions, with the program code and extension mark
// of a program entry, and the add button enabled only while a program entry with a command is marked.
#include <memory>

#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "orbdesk_internal.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

using namespace rt::gui;
namespace tbl = rt::table;

namespace {

std::string trimmed(const tbl::Table& t, const char* field) { return rt::text::trim(t.get(field).text()); }

}  // namespace

std::string GetPathStr(const Value& oItem) {
    auto item = itemOf(oItem);
    if (!item) return "";
    auto parent = item->parent();
    // The tree's invisible root item is no part of the path.
    if (parent && !parent->isRoot())
        return GetPathStr(Value(std::static_pointer_cast<rt::Object>(parent))) + "\\" + item->caption();
    return item->caption();
}

void SetPath(const Value& oDlg) {
    const Value pathBox = varnik::GETOBJECTXBP(oDlg, Value(kPathBar));
    const Value item = varnik::GETDATAXBP(oDlg, Value(kTree));
    const long long recno = ItemRecno(item);
    std::string cPath = rt::text::trim(GetPathStr(item));
    if (tbl::areas().select("APPMENU") && recno > 0) {
        tbl::Table& menu = tbl::areas().table();
        menu.goTo(recno);
        if (!trimmed(menu, "CMDSTR").empty() && !rt::isTrue(menu.get("ISNODE"))) {
            varnik::ENABLEXBP(oDlg, Value(kButtonAdd), true);
            const std::string code = trimmed(menu, "PARASTR");
            const std::string mark = ExtMark(code);
            // The caption carries the mark from the build; it moves behind the parenthesis. A
            // caption built before the module appeared has none, and keeps its last character.
            if (mark == "*" && !cPath.empty() && cPath.back() == '*') cPath.pop_back();
            cPath += "(" + code + ")" + mark;
        } else {
            varnik::ENABLEXBP(oDlg, Value(kButtonAdd), false);
        }
    }
    varnik::SETDATAXBP(pathBox, Value(kPathBar), Value(cPath));
}

}  // namespace orbdesk
