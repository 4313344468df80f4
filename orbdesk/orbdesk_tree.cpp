// The menu tree: building it from the menu, rights and program control tables, the rights checks,
// launching an entry, the path bar. (The personal shortcuts are in orbdesk_shortcuts.cpp.)
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "contracts/engine_ops.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "os/os.h"
#include "symbols/symbols.h"
#include "table/table.h"

namespace orbdesk {

using namespace rt::gui;
namespace tbl = rt::table;

namespace {

constexpr TreeIcons kFolderIcons{103, 103, 102};
constexpr TreeIcons kProgramIcons{104, 104, 104};
constexpr const char* kUpgradeProgram = "FRM0240 ";


// While BuildTreeRoot runs, the answers of the program control table and of the extension module
// files are remembered per program code: a menu names the same codes many times, and neither
// source changes the tree of this build once read (the launcher never writes them).
// The program control table itself is read once, in the order of its index (the program code),
// so that a check is a search in memory with the seek's rule: the first code that is not below
// the one asked for, when it begins with it.
struct BuildMemo {
    bool active = false;
    std::unordered_map<std::string, std::optional<double>> levels;  // nullopt: not listed
    std::unordered_map<std::string, bool> modules;
    std::optional<std::vector<std::pair<std::string, double>>> levelTable;  // code, access
};
BuildMemo& memo() {
    static BuildMemo m;
    return m;
}
struct MemoScope {
    MemoScope() {
        memo() = BuildMemo{true, {}, {}, std::nullopt};
        const int area = tbl::areas().areaOf("PRGCTLM");
        if (area == 0) return;
        tbl::Table& levels = tbl::areas().table(area);
        std::vector<std::pair<std::string, double>> table;
        for (levels.goTop(); !levels.eof(); levels.skip(1))
            table.emplace_back(levels.get("PROGRAM").text(), levels.get("ACCESS").toNumber());
        memo().levelTable = std::move(table);
    }
    ~MemoScope() { memo() = BuildMemo{}; }
};

// The access level the program control table asks for `code`, as a seek on it finds it.
std::optional<double> listedLevel(const std::vector<std::pair<std::string, double>>& table, const std::string& code) {
    auto it = std::lower_bound(table.begin(), table.end(), code,
                               [](const std::pair<std::string, double>& e, const std::string& c) { return e.first < c; });
    if (it == table.end() || it->first.compare(0, code.size(), code) != 0) return std::nullopt;
    return it->second;
}

std::string trimmed(const tbl::Table& t, const char* field) { return rt::text::trim(t.get(field).text()); }

bool seekArea(const std::string& key) {
    const Value k[] = {Value(key)};
    tbl::callAreaEngineOp(contracts::kSeek, Args(k, 1));
    return !tbl::areas().table().eof();
}

std::shared_ptr<TreeItem> itemOf(const Value& v) {
    if (!v.isObject()) return nullptr;
    return std::dynamic_pointer_cast<TreeItem>(v.object());
}

// Adds an item under a tree item or, when `under` is a tree view, under its root item.
Value addItem(const Value& under, const std::string& caption, const TreeIcons& icons, long long recno) {
    const Value data(Value(static_cast<double>(recno)).toText());
    std::shared_ptr<TreeItem> added;
    if (auto item = itemOf(under))
        added = item->addItem(caption, icons, data);
    else if (auto tree = partAs<TreeView>(under))
        added = tree->addItem(nullptr, caption, icons, data);
    return added ? Value(std::static_pointer_cast<rt::Object>(added)) : Value();
}

// A menu entry as the tree build needs it.
struct MenuRow {
    long long recno = 0;
    std::string parent, key, mainCode, code, caption;
    bool node = false, stop = false;
};

MenuRow readMenuRow(const tbl::Table& menu, const std::string& captionName) {
    MenuRow r;
    r.recno = menu.recno();
    r.parent = menu.get("PARENT").text();
    r.key = menu.get("KEY").text();
    r.mainCode = menu.get("MAIN_CODE").text();
    r.node = rt::isTrue(menu.get("ISNODE"));
    r.stop = rt::isTrue(menu.get("ISSTOP"));
    r.code = trimmed(menu, "PARASTR");
    r.caption = trimmed(menu, captionName.c_str());
    return r;
}

// The menu read once, in the order of the menu's index (PARENT first, then the key), while
// BuildTreeRoot runs: a seek on it is a search in memory, so the tree costs one walk of the
// table instead of two reads per folder. The entries below a folder are those a seek on its key
// and the walk after it find: from the first entry whose PARENT is not below the key, while
// PARENT begins with the key (a fixed-width PARENT leads the index key, so comparing it orders
// the entries as the index does).
struct MenuSnapshot {
    bool active = false;
    std::vector<MenuRow> rows;

    std::vector<MenuRow>::const_iterator seek(const std::string& key) const {
        return std::lower_bound(rows.begin(), rows.end(), key,
                                [](const MenuRow& r, const std::string& k) { return r.parent.compare(0, k.size(), k) < 0; });
    }
};
MenuSnapshot& snapshot() {
    static MenuSnapshot s;
    return s;
}
struct SnapshotScope {
    explicit SnapshotScope(tbl::Table& menu) {
        MenuSnapshot& s = snapshot();
        s = MenuSnapshot{true, {}};
        const std::string field = CaptionField(menu);
        for (menu.goTop(); !menu.eof(); menu.skip(1)) s.rows.push_back(readMenuRow(menu, field));
    }
    ~SnapshotScope() { snapshot() = MenuSnapshot{}; }
};

// The entries below a folder with key `cKey`, in index order: from the snapshot while
// BuildTreeRoot runs, else by a seek and walk of SUBMENU, which is left where it was.
std::vector<MenuRow> childrenOf(const std::string& cKey) {
    const size_t keyLength = rt::text::length(cKey);
    const auto below = [&](const MenuRow& r) { return rt::text::left(r.parent, keyLength) == cKey; };
    std::vector<MenuRow> children;
    if (snapshot().active) {
        for (auto it = snapshot().seek(cKey); it != snapshot().rows.end() && below(*it); ++it) children.push_back(*it);
        return children;
    }
    tbl::areas().select("SUBMENU");
    const Value saved = tbl::callAreaEngineOp(contracts::kRecNo);
    tbl::Table& sub = tbl::areas().table();
    const std::string field = CaptionField(sub);
    // The seek positions from the start of the index by itself: no move to the first record first.
    seekArea(cKey);
    for (; !sub.eof(); sub.skip(1)) {
        MenuRow r = readMenuRow(sub, field);
        if (!below(r)) break;
        children.push_back(std::move(r));
    }
    sub.goTo(static_cast<int64_t>(saved.toNumber()));
    return children;
}

// The walk below a folder. `path` holds the keys of the folders from the top down to this one: a
// folder whose key is already on it leads back into itself and is shown, but not entered again.
void buildTree(const Value& oFather, const std::string& cKey, double nAccess, std::vector<std::string>& path) {
    for (const MenuRow& r : childrenOf(cKey)) {
        if (r.stop) continue;
        if (r.node) {
            const Value item = addItem(oFather, r.caption, kFolderIcons, r.recno);
            const std::string bare = rt::text::trim(r.key);
            if (std::find(path.begin(), path.end(), bare) == path.end()) {
                path.push_back(bare);
                buildTree(item, r.key, nAccess, path);
                path.pop_back();
            }
        } else if (CheckUserRight(nAccess, r.code)) {
            addItem(oFather, r.caption + (ExModuleExist(r.code) ? "*" : ""), kProgramIcons, r.recno);
        }
    }
}

}  // namespace

// ---- captions ---------------------------------------------------------------------------------

std::string CaptionField(const tbl::Table& t) {
    const std::string name = "LANG" + std::to_string(static_cast<long long>(rt::vars().number("ZZLANG")));
    return t.fieldPos(name) >= 0 ? name : std::string("LANG0");
}

// ---- rights -----------------------------------------------------------------------------------

bool CheckUserRight(double nAccess, const std::string& cPrg) {
    // Without the program control table nothing is granted: a broken installation grants nothing.
    if (tbl::areas().areaOf("PRGCTLM") == 0) return false;
    std::optional<double> required;
    auto known = memo().active ? memo().levels.find(cPrg) : memo().levels.end();
    if (known != memo().levels.end()) {
        required = known->second;
    } else if (memo().active && memo().levelTable) {
        required = listedLevel(*memo().levelTable, cPrg);
        memo().levels.emplace(cPrg, required);
    } else {
        const int before = tbl::areas().current();
        tbl::areas().select("PRGCTLM");
        if (seekArea(cPrg)) required = tbl::areas().table().get("ACCESS").toNumber();
        tbl::areas().select(before);
        if (memo().active) memo().levels.emplace(cPrg, required);
    }
    return !required || nAccess >= *required;
}

bool CheckUserRightUPG(const std::string& cUser, const std::string& cMenu) {
    const std::string key = rt::text::upper(rt::text::padRight(cUser, 8)) + rt::text::upper(rt::text::padRight(cMenu, 8));
    if (!tbl::areas().select("SECUREM")) return false;
    tbl::Table& rights = tbl::areas().table();
    rights.goTop();
    if (!seekArea(key)) return false;
    return CheckUserRight(rights.get("ACCESS").toNumber(), kUpgradeProgram);
}

// ---- tree -------------------------------------------------------------------------------------

bool ExModuleExist(const std::string& cMethod) {
    if (memo().active) {
        auto known = memo().modules.find(cMethod);
        if (known != memo().modules.end()) return known->second;
    }
    const std::string path = varnik::EXMODULEPATH(cMethod + ".dll");
    const bool exists = !path.empty() && rt::os::fileExists(path);
    if (memo().active) memo().modules.emplace(cMethod, exists);
    return exists;
}

std::string ExtMark(const std::string& cLibname) { return ExModuleExist(rt::text::trim(cLibname)) ? "*" : ""; }

Value BuildTreeRoot(const Value& oTree) {
    if (!tbl::areas().select("APPMENU")) return oTree;
    MemoScope remember;
    tbl::Table& menu = tbl::areas().table();
    SnapshotScope once(menu);
    const std::string user = rt::text::padRight(rt::vars().text("ZZUSER"), 8);
    const auto& rows = snapshot().rows;
    auto it = snapshot().seek("0_");
    for (; it != rows.end() && rt::text::trim(it->parent).rfind("0_", 0) == 0; ++it) {
        const MenuRow& r = *it;
        if (r.stop) continue;
        if (r.node) {
            bool granted = false;
            double access = 0;
            if (tbl::areas().select("SECUREM") && seekArea(user + r.mainCode)) {
                granted = true;
                access = tbl::areas().table().get("ACCESS").toNumber();
            }
            if (granted) {
                const Value item = addItem(oTree, r.caption, kFolderIcons, r.recno);
                std::vector<std::string> path{rt::text::trim(r.key)};
                buildTree(item, r.key, access, path);
            }
        } else {
            // A top-level program entry has no enclosing folder: it is checked against access
            // level 0, so it shows only when the program control table does not restrict it.
            if (CheckUserRight(0, r.code)) addItem(oTree, r.caption + ExtMark(r.code), kProgramIcons, r.recno);
        }
    }
    // APPMENU stands where a walk of the top level ends: on the first entry after it.
    tbl::areas().select("APPMENU");
    if (it != rows.end()) menu.goTo(it->recno);
    return oTree;
}

void BuildTree(const Value& oFather, const std::string& cKey, double nAccess) {
    std::vector<std::string> path{rt::text::trim(cKey)};
    buildTree(oFather, cKey, nAccess, path);
}

// ---- launching --------------------------------------------------------------------------------

long long ItemRecno(const Value& oItem) {
    auto item = itemOf(oItem);
    if (!item) return 0;
    // Item data too large for a record number (or no finite number) names no record; converting
    // it unchecked would be undefined.
    const double n = item->data().toNumber();
    if (!(n > -9.2e18 && n < 9.2e18)) return 0;
    return static_cast<long long>(n);
}

void TreeSelected(const Value& oDlg, const Value& nLang) {
    const Value item = varnik::GETDATAXBP(oDlg, Value(201));
    const Value lang = nLang.isNil() ? rt::vars().get("ZZLANG") : nLang;
    if (!tbl::areas().select("APPMENU")) return;
    const long long recno = ItemRecno(item);
    if (recno <= 0) return;
    tbl::Table& menu = tbl::areas().table();
    menu.goTo(recno);
    if (rt::isTrue(menu.get("ISNODE")) || rt::isTrue(menu.get("ISSTOP"))) return;
    LaunchEntry(lang);
}

void LaunchEntry(const Value& nLang) {
    auto& v = rt::vars();
    tbl::Table& menu = tbl::areas().table(tbl::areas().areaOf("APPMENU"));
    const std::string command = trimmed(menu, "CMDSTR");
    const std::string path = varnik::CLIENTPATH(command);
    if (command.rfind("EXP:", 0) == 0) {
        varnik::EVALEXP(command);
        return;
    }
    if (path.empty() || !rt::os::fileExists(path)) {
        varnik::SHOWMESS("ModuleNotFd");
        return;
    }
    // mp1, mp2, mp3: a field of that name in the menu record, else the dynamic variable, else nil.
    auto named = [&](const char* name) -> Value {
        if (menu.fieldPos(name) >= 0) return menu.get(name);
        return v.find(name).value_or(Value());
    };
    varnik::OPENMODULEFORM({Value(path), v.get("ZZLOGID"), v.get("ZZUSER"), Value(varnik::GETPASSWORD()), nLang,
                            menu.get("PARASTR"), menu.get("MAIN_CODE"), named("mp1"), named("mp2"), named("mp3")});
}

// ---- path bar ---------------------------------------------------------------------------------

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
    const Value pathBox = varnik::GETOBJECTXBP(oDlg, Value(200));
    const Value item = varnik::GETDATAXBP(oDlg, Value(201));
    const long long recno = ItemRecno(item);
    std::string cPath = rt::text::trim(GetPathStr(item));
    if (tbl::areas().select("APPMENU") && recno > 0) {
        tbl::Table& menu = tbl::areas().table();
        menu.goTo(recno);
        if (!trimmed(menu, "CMDSTR").empty() && !rt::isTrue(menu.get("ISNODE"))) {
            varnik::ENABLEXBP(oDlg, Value(301), true);
            const std::string code = trimmed(menu, "PARASTR");
            const std::string mark = ExtMark(code);
            // The caption carries the mark from the build; it moves behind the parenthesis. A
            // caption built before the module appeared has none, and keeps its last character.
            if (mark == "*" && !cPath.empty() && cPath.back() == '*') cPath.pop_back();
            cPath += "(" + code + ")" + mark;
        } else {
            varnik::ENABLEXBP(oDlg, Value(301), false);
        }
    }
    varnik::SETDATAXBP(pathBox, Value(200), Value(cPath));
}

}  // namespace orbdesk
