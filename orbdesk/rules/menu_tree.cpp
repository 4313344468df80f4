// The user's menu tree as data, built from the menu, rights and program control tables.
#include "rules/menu_tree.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "contracts/engine_ops.h"
#include "rules/build_memo.h"
#include "rules/extmark.h"
#include "rules/menu.h"
#include "rules/rights.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;

namespace {

MenuNode nodeOf(const MenuRow& r, std::string caption, bool folder) {
    MenuNode n;
    n.recno = r.recno;
    n.caption = std::move(caption);
    n.folder = folder;
    n.parent = r.parent;
    n.key = r.key;
    n.code = r.code;
    n.captions = r.captions;
    return n;
}

// The walk below a folder. `path` holds the keys of the folders from the top down to this one: a
// folder whose key is already on it leads back into itself and is shown, but not entered again.
void walk(std::vector<MenuNode>& into, const std::string& cKey, double nAccess, std::vector<std::string>& path) {
    for (const MenuRow& r : childrenOf(cKey)) {
        if (r.stop) continue;
        if (r.node) {
            MenuNode& folder = into.emplace_back(nodeOf(r, r.caption, true));
            const std::string bare = rt::text::trim(r.key);
            if (std::find(path.begin(), path.end(), bare) == path.end()) {
                path.push_back(bare);
                walk(folder.children, r.key, nAccess, path);
                path.pop_back();
            }
        } else if (CheckUserRight(nAccess, r.code)) {
            into.push_back(nodeOf(r, r.caption + (ExModuleExist(r.code) ? "*" : ""), false));
        }
    }
}

// The user's records of the rights table in its index order, with their keys, read once: the
// seek of each top-level folder (the user id padded to 8 and the folder's MAIN_CODE) is answered
// from them by the seek's rule (listedLevel). Every key that seek can find begins with the padded
// user id, so these records are all it can find.
std::vector<std::pair<std::string, double>> userRights(const std::string& user) {
    std::vector<std::pair<std::string, double>> rights;
    tbl::Table& t = tbl::areas().table();
    t.walkToEnd();
    const rt::Value k[] = {rt::Value(user)};
    tbl::callAreaEngineOp(contracts::kSeek, rt::Args(k, 1));
    for (; !t.eof(); t.skip(1)) {
        const rt::Value key = t.orderKey();
        if (!key.isText() || key.text().compare(0, user.size(), user) != 0) break;
        rights.emplace_back(key.text(), t.get("ACCESS").toNumber());
    }
    return rights;
}

}  // namespace

std::vector<MenuNode> userMenuTree() {
    std::vector<MenuNode> tree;
    if (!tbl::areas().select("APPMENU")) return tree;
    BuildMemoScope remember;
    tbl::Table& menu = tbl::areas().table();
    MenuSnapshotScope once(menu);
    const std::string user = rt::text::padRight(rt::vars().text(rt::session::kUser), 8);
    std::optional<std::vector<std::pair<std::string, double>>> rights;  // read at the first folder
    const auto& rows = menuSnapshot().rows;
    auto it = menuSnapshot().seek("0_");
    for (; it != rows.end() && rt::text::trim(it->parent).rfind("0_", 0) == 0; ++it) {
        const MenuRow& r = *it;
        if (r.stop) continue;
        if (r.node) {
            if (!tbl::areas().select("SECUREM")) continue;
            if (!rights) rights = userRights(user);
            const std::optional<double> access = listedLevel(*rights, user + r.mainCode);
            if (!access) continue;
            MenuNode& folder = tree.emplace_back(nodeOf(r, r.caption, true));
            std::vector<std::string> path{rt::text::trim(r.key)};
            walk(folder.children, r.key, *access, path);
        } else {
            // A top-level program entry has no enclosing folder: it is checked against access
            // level 0, so it shows only when the program control table does not restrict it.
            if (CheckUserRight(0, r.code)) tree.push_back(nodeOf(r, r.caption + ExtMark(r.code), false));
        }
    }
    tbl::areas().select("APPMENU");
    if (it != rows.end()) menu.goTo(it->recno);
    return tree;
}

std::vector<MenuNode> menuSubtree(const std::string& cKey, double nAccess) {
    std::vector<MenuNode> tree;
    std::vector<std::string> path{rt::text::trim(cKey)};
    walk(tree, cKey, nAccess, path);
    return tree;
}

}  // namespace orbdesk
