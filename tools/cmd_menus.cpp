// orbadm export and orbadm check (see cmd_menus.h). The check reads the tables as the launcher
// does, through its own rules (orbdesk/rules/): a menu entry is what readMenuRow() reads, the
// entries below a folder are those a seek on the folder's KEY and the walk after it find in the
// menu's index order (MenuSnapshot::seek), a shortcut stands for the menu entry whose index key
// shortcutSeekValue() gives, and a program entry's module file is what launchOfEntry() looks for.
#include "cmd_menus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "contracts/varnik.h"
#include "csv.h"
#include "os/os.h"
#include "progress.h"
#include "rules/launch.h"
#include "rules/menu.h"
#include "rules/menu_tree.h"
#include "rules/table_set.h"
#include "symbols/symbols.h"
#include "table/table.h"
#include "value/value.h"
#include "symbols/session_globals.h"

namespace orb::menus {

namespace {

using orb::admin::Progress;
using rt::table::Engine;
using rt::table::Field;
using rt::table::FieldType;
using rt::table::Table;

constexpr int kOpenAttempts = 3;
// The menu code of the right to the system upgrade: the launcher looks it up in SECUREM by itself
// (CheckUserRightUPG), it is the MAIN_CODE of no folder.
constexpr const char* kUpgradeMenuCode = "UPGMENU";
// The PARENT of the top-level entries, as the launcher's walk of the top level takes it.
constexpr const char* kTopParent = "0_";

std::unique_ptr<Table> openTable(Engine& engine, const std::string& name) {
    const std::string upper = rt::text::upper(rt::text::trim(name));
    if (!engine.exists(upper)) throw rt::Error("the database has no table " + upper);
    return engine.open(upper, false, kOpenAttempts);
}

// ---- export ------------------------------------------------------------------------------------

// A value as orbadm load reads it back to the same value (see load.h's convert()).
std::string exportValue(const Field& f, const rt::Value& v) {
    switch (f.type) {
        case FieldType::Character:
            return csv::quote(csv::guardFormula(rt::text::trimRight(v.isText() ? v.text() : v.toText())));
        case FieldType::Memo: return csv::quote(csv::guardFormula(v.isText() ? v.text() : v.toText()));
        case FieldType::Numeric: return rt::text::trim(rt::text::formatNumber(v.toNumber(), 0, f.decimals));
        case FieldType::Logical: return rt::isTrue(v) ? "T" : "F";
        case FieldType::Date: return v.isDate() && !v.date().empty() ? v.date().dtos() : std::string();
    }
    return csv::quote(v.toText());
}

}  // namespace

int exportTable(Engine& engine, const std::string& tableName, const std::string& path) {
    auto table = openTable(engine, tableName);
    const rt::table::Structure& fields = table->structure();
    std::string out;
    for (size_t k = 0; k < fields.size(); ++k) out += (k ? "," : "") + csv::quote(fields[k].name);
    out += "\n";
    size_t records = 0;
    {
        Progress progress("exporting " + table->name(), table->lastRec());
        for (table->goTop(); !table->eof(); table->skip(1)) {
            std::string line;
            for (size_t k = 0; k < fields.size(); ++k) {
                const Field& f = fields[k];
                const rt::Value v = table->get(static_cast<int>(k));
                if ((f.type == FieldType::Character || f.type == FieldType::Memo) && v.isText() &&
                    !rt::text::validUtf8(v.text()))
                    throw rt::Error("record " + std::to_string(table->recno()) + " of " + table->name() + ": field " +
                                    f.name + " is not UTF-8 text; nothing was written");
                if (k) line += ",";
                line += exportValue(f, v);
            }
            // A line that is empty would be passed over when read: a single empty value is quoted.
            if (line.empty()) line = "\"\"";
            out += line + "\n";
            ++records;
            progress.step(table->recno());
        }
        progress.finish();
    }
    std::string why;
    // The records may hold password hashes: the file is kept from other accounts.
    if (!rt::os::replacePrivateFile(path, out, &why)) throw rt::Error(why);
    std::cout << "exported " << records << (records == 1 ? " record" : " records") << " of " << table->name() << " to "
              << path << "\n";
    return 0;
}

// ---- check -------------------------------------------------------------------------------------

namespace {

using orbdesk::MenuRow;

// A menu entry with its key in the menu's index (PARENT, then KEY padded to 10 with zeros).
struct Entry {
    MenuRow row;
    std::string indexKey;
};

std::string bare(const std::string& s) { return rt::text::trim(s); }

bool isTop(const MenuRow& r) { return bare(r.parent).rfind(kTopParent, 0) == 0; }

std::string listOf(const std::vector<int64_t>& recnos) {
    std::string s;
    for (size_t k = 0; k < recnos.size(); ++k) s += (k ? ", " : "") + std::to_string(recnos[k]);
    return s;
}

// The menu read once, sorted in the order of the launcher's menu index, with the entries below
// each folder found as the launcher finds them.
class Menu {
public:
    explicit Menu(Table& menu) {
        Progress progress("reading " + menu.name(), menu.lastRec());
        const std::string captions = orbdesk::CaptionField(menu);
        std::vector<Entry> entries;
        for (menu.goTop(); !menu.eof(); menu.skip(1)) {
            // The index key (PARENT, KEY padded to 10 with zeros) is the seek value the launcher
            // builds from a shortcut's copy of these two fields; the entry's own give its key.
            entries.push_back({orbdesk::readMenuRow(menu, captions), orbdesk::shortcutSeekValue(menu)});
            progress.step(menu.recno());
        }
        progress.finish();
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.indexKey < b.indexKey; });
        for (Entry& e : entries) {
            keys_.push_back(e.indexKey);
            snapshot_.rows.push_back(std::move(e.row));
        }
        snapshot_.active = true;
    }

    const std::vector<MenuRow>& rows() const { return snapshot_.rows; }

    // The positions (in rows()) of the entries below a folder with key `key` as stored: from the
    // seek on it, while PARENT begins with it, as orbdesk::childrenOf() walks them.
    std::vector<size_t> childrenOf(const std::string& key) const {
        std::vector<size_t> children;
        const size_t length = rt::text::length(key);
        for (auto it = snapshot_.seek(key); it != rows().end() && rt::text::left(it->parent, length) == key; ++it)
            children.push_back(static_cast<size_t>(it - rows().begin()));
        return children;
    }

    // The entry a seek on the menu index with `value` finds: the first whose key begins with it.
    const MenuRow* seek(const std::string& value) const {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), value);
        if (it == keys_.end() || it->compare(0, value.size(), value) != 0) return nullptr;
        return &rows()[static_cast<size_t>(it - keys_.begin())];
    }
    bool found(const std::string& value) const { return seek(value) != nullptr; }

private:
    orbdesk::MenuSnapshot snapshot_;
    std::vector<std::string> keys_;  // the index key of each row
};

class Checker {
public:
    explicit Checker(const Menu& menu) : menu_(menu) {}

    // What was found, one line each. They are printed when the work is done, so that they do
    // not run into a progress line.
    const std::vector<std::string>& found() const { return found_; }

    // Folders (entries with ISNODE, withdrawn ones too: withdrawing is undone by a flag) whose
    // walk leads back into itself. One line per set of folders that lead into each other.
    void cycles() {
        const auto& rows = menu_.rows();
        edges_.assign(rows.size(), {});
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].node) continue;
            for (size_t c : menu_.childrenOf(rows[i].key))
                if (rows[c].node) edges_[i].push_back(c);
        }
        index_.assign(rows.size(), -1);
        low_.assign(rows.size(), 0);
        onStack_.assign(rows.size(), false);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].node && index_[i] < 0) strongConnect(i);
    }

    // Entries below the top level that no folder holds.
    void missingFolders() {
        const auto& rows = menu_.rows();
        std::vector<bool> held(rows.size(), false), underEntry(rows.size(), false);
        for (const MenuRow& r : rows)
            for (size_t c : menu_.childrenOf(r.key)) (r.node ? held : underEntry)[c] = true;
        for (size_t i = 0; i < rows.size(); ++i) {
            const MenuRow& r = rows[i];
            if (isTop(r) || held[i]) continue;
            report("child of a missing folder: menu entry " + bare(r.key) + " (record " + std::to_string(r.recno) +
                   "): " +
                   (underEntry[i] ? "its parent " + bare(r.parent) + " is a program entry, not a folder"
                                  : "its folder " + bare(r.parent) + " does not exist"));
        }
    }

    // Menu entries sharing a KEY: the entries below a folder are found by its KEY alone.
    void duplicateMenuKeys() {
        std::map<std::string, std::vector<int64_t>> byKey;
        for (const MenuRow& r : menu_.rows()) byKey[bare(r.key)].push_back(r.recno);
        for (auto& [key, recnos] : byKey) {
            if (recnos.size() < 2) continue;
            std::sort(recnos.begin(), recnos.end());
            report("duplicate key: menu KEY " + key + " in records " + listOf(recnos));
        }
    }

    // Records of a table whose index key (as `keyOf` gives it from the current record) is shared:
    // a seek finds only the first of them.
    void duplicateKeys(Table& table, const std::string& what, const std::function<std::string(Table&)>& keyOf,
                       const std::function<std::string(Table&)>& shown) {
        std::map<std::string, std::pair<std::string, std::vector<int64_t>>> byKey;
        Progress progress("checking " + table.name(), table.lastRec());
        for (table.goTop(); !table.eof(); table.skip(1)) {
            auto& slot = byKey[keyOf(table)];
            if (slot.second.empty()) slot.first = shown(table);
            slot.second.push_back(table.recno());
            progress.step(table.recno());
        }
        progress.finish();
        for (const auto& [key, item] : byKey)
            if (item.second.size() > 1)
                report("duplicate key: " + what + " " + item.first + " in records " + listOf(item.second));
    }

    // Program entries whose command names a module file that is not in the client directory.
    void moduleFiles(Table& menuTable, const std::string& clientDir) {
        Progress progress("checking module files", static_cast<int64_t>(menu_.rows().size()));
        int64_t done = 0;
        for (const MenuRow& r : menu_.rows()) {
            progress.step(++done);
            if (r.node || r.stop) continue;
            menuTable.goTo(r.recno);
            const orbdesk::Launch launch = orbdesk::launchOfEntry(menuTable, rt::Value(0));
            if (launch.kind != orbdesk::Launch::Kind::ModuleMissing) continue;
            const std::string command = bare(menuTable.get("CMDSTR").text());
            report("module file missing: menu entry " + bare(r.key) + " (" + r.code + ") runs " +
                   (command.empty() ? std::string("nothing: its command is empty")
                                    : command + ", which is not in " + clientDir));
        }
    }

    // Rights whose menu code is the MAIN_CODE of no top-level folder (nor the upgrade's code). A
    // withdrawn folder still exists: its rights serve again when it is brought back.
    void rights(Table& securem) {
        std::vector<std::string> codes;
        for (const MenuRow& r : menu_.rows())
            if (r.node && isTop(r)) codes.push_back(rt::text::trimRight(r.mainCode));
        Progress progress("checking " + securem.name(), securem.lastRec());
        for (securem.goTop(); !securem.eof(); securem.skip(1)) {
            progress.step(securem.recno());
            // The launcher seeks the folder's MAIN_CODE as stored in the upper-cased index.
            const std::string code = rt::text::upper(rt::text::trimRight(securem.get("PROGRAM").text()));
            if (code == kUpgradeMenuCode || std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
            report("right for a missing folder: SECUREM record " + std::to_string(securem.recno()) + " gives " +
                   bare(securem.get("USERID").text()) + " level " +
                   rt::text::trim(rt::text::formatNumber(securem.get("ACCESS").toNumber(), 0, 0)) + " on " +
                   bare(securem.get("PROGRAM").text()) + ", the MAIN_CODE of no top-level folder");
        }
        progress.finish();
    }

    // Shortcuts whose seek in the menu index finds no entry.
    void shortcuts(Table& usermenu) {
        Progress progress("checking " + usermenu.name(), usermenu.lastRec());
        for (usermenu.goTop(); !usermenu.eof(); usermenu.skip(1)) {
            progress.step(usermenu.recno());
            if (menu_.found(orbdesk::shortcutSeekValue(usermenu))) continue;
            report("shortcut to no menu entry: USERMENU record " + std::to_string(usermenu.recno()) + " of " +
                   bare(usermenu.get("USERID").text()) + " points at PARENT " + bare(usermenu.get("PARENT").text()) +
                   " KEY " + bare(usermenu.get("KEY").text()));
        }
        progress.finish();
    }

    // Shortcuts to a program entry that their user's tree, built by the launcher's own rules
    // (the folder's right, the program's level, withdrawn entries and folders), does not offer:
    // the launcher refuses to start them. Shortcuts to a folder start nothing anyway.
    void unstartableShortcuts(Table& usermenu, const std::string& appMode) {
        std::map<std::string, std::vector<std::pair<int64_t, std::string>>> byUser;  // recno, seek value
        for (usermenu.goTop(); !usermenu.eof(); usermenu.skip(1))
            byUser[rt::text::trimRight(usermenu.get("USERID").text())].emplace_back(usermenu.recno(),
                                                                                    orbdesk::shortcutSeekValue(
                                                                                        usermenu));
        if (byUser.empty()) return;
        auto& v = rt::vars();
        v.set(rt::session::kAppMode, rt::Value(rt::text::upper(rt::text::trim(appMode))));
        if (!orbdesk::openTables())
            throw rt::Error("the launcher's tables cannot be opened: " + rt::table::areas().lastError());
        orbdesk::OpenPrgCtl();
        Progress progress("checking the users' shortcuts", static_cast<int64_t>(byUser.size()));
        int64_t done = 0;
        for (const auto& [user, shortcuts] : byUser) {
            progress.step(++done);
            v.set(rt::session::kUser, rt::Value(user));
            std::set<long long> offered;
            collectPrograms(orbdesk::userMenuTree(), offered);
            for (const auto& [recno, seekValue] : shortcuts) {
                const MenuRow* entry = menu_.seek(seekValue);
                if (!entry || entry->node || offered.count(entry->recno)) continue;
                report(
                    "shortcut its user may not start: USERMENU record " + std::to_string(recno) + " of " + bare(user) +
                    " points at menu entry " + bare(entry->key) + " (record " + std::to_string(entry->recno) +
                    "), which " + bare(user) +
                    "'s menu does not offer (no right to its folder, a program level above the user's, or withdrawn)");
            }
        }
        progress.finish();
        orbdesk::ClosePrgCtl();
        rt::table::areas().closeAll();
    }

    // Objects of the database that `create` never makes: a trigger, view, function, rule or
    // policy runs with the records or stands for them, so whoever defined it chose what it does.
    void foreignObjects(Engine& engine, std::vector<std::string> siteObjects) {
        for (const std::string& object : engine.foreignObjects()) {
            if (const auto own = std::find(siteObjects.begin(), siteObjects.end(), object); own != siteObjects.end()) {
                siteObjects.erase(own);
                continue;
            }
            report("object no program makes: " + object + " (remove it unless the site made it on purpose)");
        }
    }

private:
    void report(const std::string& line) { found_.push_back(line); }

    static void collectPrograms(const std::vector<orbdesk::MenuNode>& nodes, std::set<long long>& into) {
        for (const orbdesk::MenuNode& n : nodes) {
            if (!n.folder) into.insert(n.recno);
            collectPrograms(n.children, into);
        }
    }

    // Tarjan's strongly connected components over the folders.
    void strongConnect(size_t v) {
        index_[v] = low_[v] = counter_++;
        stack_.push_back(v);
        onStack_[v] = true;
        for (size_t w : edges_[v]) {
            if (index_[w] < 0) {
                strongConnect(w);
                low_[v] = std::min(low_[v], low_[w]);
            } else if (onStack_[w]) {
                low_[v] = std::min(low_[v], index_[w]);
            }
        }
        if (low_[v] != index_[v]) return;
        std::vector<size_t> component;
        for (;;) {
            const size_t w = stack_.back();
            stack_.pop_back();
            onStack_[w] = false;
            component.push_back(w);
            if (w == v) break;
        }
        const bool selfLoop = std::find(edges_[v].begin(), edges_[v].end(), v) != edges_[v].end();
        if (component.size() > 1 || selfLoop) reportCycle(component);
    }

    // One way round a set of folders that lead into each other, from its first folder in index
    // order: "menu cycle: A > B > A".
    void reportCycle(std::vector<size_t> component) {
        std::sort(component.begin(), component.end());
        const size_t start = component.front();
        auto inComponent = [&](size_t n) { return std::binary_search(component.begin(), component.end(), n); };
        // Breadth first from the start to a folder that leads back to it.
        std::map<size_t, size_t> cameFrom;
        std::vector<size_t> queue{start};
        size_t last = start;
        bool closed = false;
        for (size_t q = 0; q < queue.size() && !closed; ++q) {
            for (size_t w : edges_[queue[q]]) {
                if (w == start) {
                    last = queue[q];
                    closed = true;
                    break;
                }
                if (inComponent(w) && !cameFrom.count(w)) {
                    cameFrom[w] = queue[q];
                    queue.push_back(w);
                }
            }
        }
        std::vector<size_t> path{start};
        for (size_t n = last; n != start; n = cameFrom[n]) path.insert(path.begin() + 1, n);
        std::string line = "menu cycle: ";
        for (size_t n : path) line += bare(menu_.rows()[n].key) + " > ";
        report(line + bare(menu_.rows()[start].key));
    }

    const Menu& menu_;
    std::vector<std::string> found_;
    std::vector<std::vector<size_t>> edges_;
    std::vector<int> index_, low_;
    std::vector<bool> onStack_;
    std::vector<size_t> stack_;
    int counter_ = 0;
};

std::string text(Table& t, const char* field) { return t.get(field).text(); }

// The client configuration of the client directory, when it names a server whose link is not
// verified (FS_TLS other than "1"): whatever answers at that host and asks for the password gets
// it, in the clear if it asks so. A configuration without FS_TLS (written before the entry
// existed) still connects that way, so it is named too.
std::optional<std::string> unverifiedLink(const std::string& clientDir) {
    const std::string file = (std::filesystem::path(clientDir) / "SysCFG.Dat").string();
    const std::string host = bare(varnik::DECODE(varnik::GETCFG("FS_HOST", rt::Value(file)), 4));
    if (host.empty() || bare(varnik::GETCFG("FS_TLS", rt::Value(file))) == "1") return std::nullopt;
    return "server link not verified: " + file + " connects to " + host +
           " without an encrypted link whose server is verified, so the password can be caught on the way"
           " (check \"Encrypted link, verify server\" in Keystead and name the CA file: FS_TLS \"1\" and"
           " FS_TLS_CA)";
}

}  // namespace

int check(Engine& engine, const CheckOptions& options) {
    std::string clientDir;
    if (options.clientDir) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*options.clientDir, ec))
            throw rt::Error("the client directory " + *options.clientDir + " is not a folder");
        clientDir = std::filesystem::absolute(*options.clientDir).lexically_normal().string();
        // The launch rule finds module programs in the client directory the programs are told of.
        setenv("ORBDESK_CLIENT_DIR", clientDir.c_str(), 1);
    }
    auto menuTable = openTable(engine, options.menuTable);
    auto securem = openTable(engine, "SECUREM");
    auto prgctlm = openTable(engine, "PRGCTLM");
    auto usermenu = openTable(engine, "USERMENU");

    const Menu menu(*menuTable);
    Checker checker(menu);
    checker.cycles();
    checker.missingFolders();
    checker.duplicateMenuKeys();
    // The keys of the rights and program control indexes (UPPER(USERID+PROGRAM) and PROGRAM).
    checker.duplicateKeys(
        *securem, "SECUREM USERID and PROGRAM",
        [](Table& t) { return rt::text::upper(text(t, "USERID") + text(t, "PROGRAM")); },
        [](Table& t) { return bare(text(t, "USERID")) + " " + bare(text(t, "PROGRAM")); });
    checker.duplicateKeys(
        *prgctlm, "PRGCTLM PROGRAM", [](Table& t) { return text(t, "PROGRAM"); },
        [](Table& t) { return bare(text(t, "PROGRAM")); });
    if (options.clientDir) checker.moduleFiles(*menuTable, clientDir);
    checker.rights(*securem);
    checker.shortcuts(*usermenu);
    rt::vars().set(rt::session::kEngineName, rt::Value(engine.name()));
    checker.unstartableShortcuts(*usermenu, options.appMode);
    checker.foreignObjects(engine, options.siteObjects);

    std::vector<std::string> found = checker.found();
    for (const std::string& line : options.credentialProblems) found.push_back(line);
    if (options.clientDir)
        if (auto line = unverifiedLink(clientDir)) found.push_back(*line);

    for (const std::string& line : found) std::cout << line << "\n";
    if (!found.empty()) return 1;
    std::cout << "no problems found in " << menuTable->name() << ", SECUREM, PRGCTLM and USERMENU"
              << (options.clientDir ? " (module files in " + clientDir + ")" : std::string()) << "\n";
    return 0;
}

}  // namespace orb::menus
