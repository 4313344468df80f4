// The menu table as the launcher reads it: entries, caption fields, the snapshot of a tree build
// and the entries below a folder.
#include "rules/menu.h"

#include <algorithm>

#include "contracts/engine_ops.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

namespace tbl = rt::table;

namespace {

MenuSnapshot& snapshot() {
    static MenuSnapshot s;
    return s;
}

}  // namespace

std::string CaptionField(const tbl::Table& t) {
    const std::string name = "LANG" + std::to_string(static_cast<long long>(rt::vars().number(rt::session::kLanguage)));
    return t.fieldPos(name) >= 0 ? name : std::string("LANG0");
}

MenuRow readMenuRow(const tbl::Table& menu, const std::string& captionName) {
    MenuRow r;
    r.recno = menu.recno();
    r.parent = menu.get("PARENT").text();
    r.key = menu.get("KEY").text();
    r.mainCode = menu.get("MAIN_CODE").text();
    r.node = rt::isTrue(menu.get("ISNODE"));
    r.stop = rt::isTrue(menu.get("ISSTOP"));
    r.code = rt::text::trim(menu.get("PARASTR").text());
    for (int lang = 0; lang < kCaptionLanguages; ++lang) {
        const std::string field = "LANG" + std::to_string(lang);
        if (menu.fieldPos(field) >= 0) r.captions[static_cast<size_t>(lang)] = rt::text::trim(menu.get(field).text());
    }
    r.caption = rt::text::trim(menu.get(captionName).text());
    return r;
}

std::vector<MenuRow>::const_iterator MenuSnapshot::seek(const std::string& key) const {
    const auto below = [](const MenuRow& r, const std::string& k) { return r.parent.compare(0, k.size(), k) < 0; };
    return std::lower_bound(rows.begin(), rows.end(), key, below);
}

const MenuSnapshot& menuSnapshot() { return snapshot(); }

MenuSnapshotScope::MenuSnapshotScope(tbl::Table& menu) {
    MenuSnapshot& s = snapshot();
    s = MenuSnapshot{true, {}};
    const std::string field = CaptionField(menu);
    menu.walkToEnd();
    for (menu.goTop(); !menu.eof(); menu.skip(1)) s.rows.push_back(readMenuRow(menu, field));
}

MenuSnapshotScope::~MenuSnapshotScope() { snapshot() = MenuSnapshot{}; }

std::vector<MenuRow> childrenOf(const std::string& cKey) {
    const size_t keyLength = rt::text::length(cKey);
    const auto below = [&](const MenuRow& r) { return rt::text::left(r.parent, keyLength) == cKey; };
    std::vector<MenuRow> children;
    if (snapshot().active) {
        for (auto it = snapshot().seek(cKey); it != snapshot().rows.end() && below(*it); ++it) children.push_back(*it);
        return children;
    }
    tbl::areas().select("SUBMENU");
    const rt::Value saved = tbl::callAreaEngineOp(contracts::kRecNo);
    tbl::Table& sub = tbl::areas().table();
    const std::string field = CaptionField(sub);
    // The seek positions from the start of the index by itself: no move to the first record first.
    const rt::Value k[] = {rt::Value(cKey)};
    tbl::callAreaEngineOp(contracts::kSeek, rt::Args(k, 1));
    for (; !sub.eof(); sub.skip(1)) {
        MenuRow r = readMenuRow(sub, field);
        if (!below(r)) break;
        children.push_back(std::move(r));
    }
    sub.goTo(static_cast<int64_t>(saved.toNumber()));
    return children;
}

}  // namespace orbdesk
