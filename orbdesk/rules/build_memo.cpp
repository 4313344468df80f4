// The answers remembered while a tree build runs: access levels and extension modules per code.
#include "rules/build_memo.h"

#include <algorithm>

#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;

BuildMemo& buildMemo() {
    static BuildMemo m;
    return m;
}

BuildMemoScope::BuildMemoScope() {
    buildMemo() = BuildMemo{true, {}, {}, std::nullopt};
    const int area = tbl::areas().areaOf("PRGCTLM");
    if (area == 0) return;
    tbl::Table& levels = tbl::areas().table(area);
    std::vector<std::pair<std::string, double>> table;
    levels.walkToEnd();
    for (levels.goTop(); !levels.eof(); levels.skip(1))
        table.emplace_back(levels.get("PROGRAM").text(), levels.get("ACCESS").toNumber());
    buildMemo().levelTable = std::move(table);
}

BuildMemoScope::~BuildMemoScope() { buildMemo() = BuildMemo{}; }

std::optional<double> listedLevel(const std::vector<std::pair<std::string, double>>& table, const std::string& code) {
    const auto below = [](const std::pair<std::string, double>& e, const std::string& c) { return e.first < c; };
    auto it = std::lower_bound(table.begin(), table.end(), code, below);
    if (it == table.end() || it->first.compare(0, code.size(), code) != 0) return std::nullopt;
    return it->second;
}

}  // namespace orbdesk
