// The launcher's table set: the menu, shortcut, user and rights tables opened once in work areas
// 1 to 5 with their indexes, and the program control table PRGCTLM for the time of a window build.
#include "rules/table_set.h"

#include <vector>

#include "contracts/engine_ops.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;
using rt::Args;
using rt::Value;

namespace {

// One row of the table set.
struct TableRow {
    int area;
    std::string file;
    std::string alias;  // passed to _NET_USE only for the menu table
    int retry;
    std::string checkName;  // empty: attach only
    std::string keyExpr;
    std::string indexName;
};

bool netUse(const std::string& file, int retry, const std::string& alias) {
    std::vector<Value> a = {Value(file), Value(false), Value(retry)};
    if (!alias.empty()) a.emplace_back(alias);
    return rt::isTrue(tbl::callSessionEngineOp(contracts::kNetUse, Args(a.data(), a.size())));
}

// The index of the table just opened: built when _CheckIndex refuses it (unless attach only),
// then attached.
void prepareIndex(const std::string& checkName, const std::string& keyExpr, const std::string& indexName) {
    if (!checkName.empty()) {
        const Value c[] = {Value(checkName)};
        if (!rt::isTrue(tbl::callSessionEngineOp(contracts::kCheckIndex, Args(c, 1)))) {
            const Value b[] = {Value(keyExpr), Value(indexName)};
            tbl::callAreaEngineOp(contracts::kCrtNtxFile, Args(b, 2));
        }
    }
    const Value s[] = {Value::array({Value(indexName)})};
    tbl::callAreaEngineOp(contracts::kSetNtxFile, Args(s, 1));
}

void addOne(const char* counter) { rt::vars().set(counter, Value(rt::vars().number(counter) + 1)); }

}  // namespace

std::string AppMenuName() { return rt::text::left(rt::vars().text(rt::session::kAppMode), 3) + "MENU"; }

bool openTables() {
    auto& v = rt::vars();
    tbl::callSessionEngineOp(contracts::kDbCloseAll);
    tbl::areas().select(1);
    v.set("ZDUM", Value(0));
    const std::string cAppMenu = AppMenuName();
    const std::vector<TableRow> rows = {
        {1, cAppMenu, "APPMENU", 5, cAppMenu + "1.DBI", "parent+PADL(ALLTRIM(key),10,'0')", cAppMenu + "1"},
        {2, cAppMenu, "SUBMENU", 5, "", "", cAppMenu + "1"},
        {3, "USERMENU", "", 5, "USERMENU1.DBI", "USERID", "USERMENU1"},
        {4, "USERFLM", "", 5, "USERFLM1.DBI", "UPPER(USERID)", "USERFLM1"},
        {5, "SECUREM", "", 3, "SECUREM1.DBI", "UPPER(USERID+PROGRAM)", "SECUREM1"},
    };
    for (const TableRow& row : rows) {
        tbl::areas().select(row.area);
        if (!netUse(row.file, row.retry, row.alias)) continue;
        prepareIndex(row.checkName, row.keyExpr, row.indexName);
        addOne("ZDUM");
    }
    if (v.number("ZDUM") != 5) {
        tbl::callSessionEngineOp(contracts::kDbCloseAll);
        tbl::areas().select(1);
        return false;
    }
    return true;
}

void OpenPrgCtl() {
    if (tbl::areas().areaOf("PRGCTLM") != 0) return;
    tbl::areas().select(tbl::areas().lowestFree());
    if (!netUse("PRGCTLM", 3, "")) return;
    prepareIndex("PRGCTLM1.DBI", "PROGRAM", "PRGCTLM1");
    addOne("ZDUM");
}

void ClosePrgCtl() {
    const int area = tbl::areas().areaOf("PRGCTLM");
    if (area == 0) return;
    const int before = tbl::areas().current();
    tbl::areas().close(area);
    tbl::areas().select(before);
}

}  // namespace orbdesk
