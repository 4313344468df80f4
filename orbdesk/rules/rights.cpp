// The rights checks against the program control table and the rights table.
#include "rules/rights.h"

#include <optional>

#include "contracts/engine_ops.h"
#include "contracts/varnik.h"
#include "rules/build_memo.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;

namespace {

// Seeks `key` in the current work area; true when a record was found.
bool seekArea(const std::string& key) {
    const rt::Value k[] = {rt::Value(key)};
    tbl::callAreaEngineOp(contracts::kSeek, rt::Args(k, 1));
    return !tbl::areas().table().eof();
}

}  // namespace

bool CheckUserRight(double nAccess, const std::string& cPrg) {
    // Without the program control table nothing is granted: a broken installation grants nothing.
    if (tbl::areas().areaOf("PRGCTLM") == 0) return false;
    BuildMemo& memo = buildMemo();
    std::optional<double> required;
    auto known = memo.active ? memo.levels.find(cPrg) : memo.levels.end();
    if (known != memo.levels.end()) {
        required = known->second;
    } else if (memo.active && memo.levelTable) {
        required = listedLevel(*memo.levelTable, cPrg);
        memo.levels.emplace(cPrg, required);
    } else {
        const int before = tbl::areas().current();
        tbl::areas().select("PRGCTLM");
        if (seekArea(cPrg)) required = tbl::areas().table().get("ACCESS").toNumber();
        tbl::areas().select(before);
        if (memo.active) memo.levels.emplace(cPrg, required);
    }
    return !required || nAccess >= *required;
}

bool CheckUserRightUPG(const std::string& cUser, const std::string& cMenu) {
    const std::string key =
        rt::text::upper(rt::text::padRight(cUser, 8)) + rt::text::upper(rt::text::padRight(cMenu, 8));
    if (!tbl::areas().select("SECUREM")) return false;
    tbl::Table& rights = tbl::areas().table();
    rights.goTop();
    if (!seekArea(key)) return false;
    // The program code as the control table's seek takes it: with the blank that ends it, so that
    // a longer code beginning with it does not answer for it.
    return CheckUserRight(rights.get("ACCESS").toNumber(), std::string(varnik::kSystemUpgradeMethod) + " ");
}

}  // namespace orbdesk
