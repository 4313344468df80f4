// The rights commands of the administrator's tool (see cmd_rights.h).
#include "cmd_rights.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "contracts/varnik.h"
// The launcher's rules library: the tree is built by the launcher's own code.
#include "rules/menu_tree.h"
#include "rules/table_set.h"
#include "schema.h"
#include "symbols/symbols.h"
#include "symbols/session_globals.h"

namespace orb::admin {

namespace {

using rt::Value;
using rt::table::Engine;
using rt::table::Table;

// As often as the launcher tries a record lock before it gives up.
constexpr int kLockAttempts = 5;
constexpr int kOpenAttempts = 3;

// The menu code under which the rights table holds the right to the system upgrade.
constexpr const char* kUpgradeMenu = "UPGMENU";

std::unique_ptr<Table> openTable(Engine& engine, const std::string& name) {
    if (!engine.exists(name)) throw rt::Error("the database has no table " + name);
    return engine.open(name, false, kOpenAttempts);
}

std::string trimmed(const Table& t, const char* field) { return rt::text::trim(t.get(field).text()); }

// A level as given on the command line: a whole number from 0 to 9.
int parseLevel(const std::string& text) {
    const std::string t = rt::text::trim(text);
    if (t.empty() || t.size() > 2 || t.find_first_not_of("0123456789") != std::string::npos || std::stoi(t) > 9)
        throw rt::Error("a level is a whole number from 0 to 9: \"" + text + "\"");
    return std::stoi(t);
}

// The user id as USERFLM stores it (blanks around it removed), found as the log-on finds it:
// without regard to case.
std::string storedUserId(Engine& engine, const std::string& user) {
    const std::string wanted = rt::text::upper(rt::text::trim(user));
    auto users = openTable(engine, "USERFLM");
    for (users->goTop(); !users->eof(); users->skip(1))
        if (!wanted.empty() && rt::text::upper(trimmed(*users, "USERID")) == wanted) return trimmed(*users, "USERID");
    throw rt::Error("there is no user " + rt::text::trim(user));
}

// The first menu record that `pick` accepts, its field `field` trimmed; empty when none does.
std::string findInMenu(Engine& engine, const std::string& appMode, const std::function<bool(const Table&)>& pick,
                       const char* field) {
    auto menu = openTable(engine, orb::schema::menuTableName(appMode));
    for (menu->goTop(); !menu->eof(); menu->skip(1))
        if (pick(*menu)) return trimmed(*menu, field);
    return {};
}

// The records of `t` that `pick` accepts, each locked for this work area. When one cannot be
// locked, none stays locked and an rt::Error says so.
std::vector<int64_t> lockRecords(Table& t, const std::function<bool(const Table&)>& pick) {
    std::vector<int64_t> found;
    for (t.goTop(); !t.eof(); t.skip(1))
        if (pick(t)) found.push_back(t.recno());
    std::vector<int64_t> locked;
    for (int64_t recno : found) {
        if (!t.lock(recno, kLockAttempts)) {
            t.unlock();
            throw rt::Error("record " + std::to_string(recno) + " of " + t.name() +
                            " is locked by another program; nothing changed");
        }
        // Read again under the lock: another program may have changed it meanwhile.
        t.goTo(recno);
        if (!t.deleted() && pick(t)) locked.push_back(recno);
    }
    return locked;
}

// Puts `level` into ACCESS of the locked records, or appends a record with `fields` and the level
// when there are none; the locks are released in every case. The previous level, or -1 when the
// record is new.
double writeLevel(Table& t, const std::vector<int64_t>& records,
                  const std::vector<std::pair<const char*, std::string>>& fields, int level) {
    double before = -1;
    try {
        if (records.empty()) {
            if (!t.append()) throw rt::Error("cannot add a record to " + t.name() + ": " + t.lastError());
            t.put("ACCESS", Value(level));
            for (const auto& [name, value] : fields) t.put(name, Value(value));
        } else {
            for (int64_t recno : records) {
                t.goTo(recno);
                before = t.get("ACCESS").toNumber();
                t.put("ACCESS", Value(level));
            }
        }
        t.commit();
    } catch (...) {
        t.unlock();
        throw;
    }
    t.unlock();
    return before;
}

std::string wasText(double before) {
    return before < 0 ? std::string() : " (was " + rt::text::trim(rt::text::formatNumber(before, 0, 0)) + ")";
}

// Matches a rights record of the user (upper case, as USERFLM's log-on takes it) and menu code:
// without regard to case, as the launcher's seek through the upper-cased index finds it.
std::function<bool(const Table&)> rightOf(const std::string& id, const std::string& code) {
    return [id, code](const Table& t) {
        return rt::text::upper(trimmed(t, "USERID")) == id && rt::text::upper(trimmed(t, "PROGRAM")) == code;
    };
}

// Names the client directory for the extension marks: ORBDESK_CLIENT_DIR, else the folder of the
// embedded database (the client directory holds it).
void useClientDirectory(const DatabaseOptions& database) {
    if (const char* dir = std::getenv("ORBDESK_CLIENT_DIR"); dir && *dir) return;
    if (database.file.empty())
        throw rt::Error(
            "tree on a server needs ORBDESK_CLIENT_DIR: the extension marks come from the client directory");
    const std::filesystem::path folder = std::filesystem::absolute(database.file).parent_path();
    setenv("ORBDESK_CLIENT_DIR", folder.c_str(), 1);
}

void printNodes(const std::vector<orbdesk::MenuNode>& nodes, Table& menu, int depth, std::ostream& out) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    for (const orbdesk::MenuNode& node : nodes) {
        if (node.folder) {
            out << indent << node.caption << "/\n";
            printNodes(node.children, menu, depth + 1, out);
        } else {
            menu.goTo(node.recno);
            out << indent << node.caption << " (" << trimmed(menu, "PARASTR") << ")\n";
        }
    }
}

}  // namespace

void grantRight(Engine& engine, const std::string& appMode, const std::string& user, const std::string& folder,
                const std::string& level, std::ostream& out) {
    const int access = parseLevel(level);
    const std::string id = rt::text::upper(storedUserId(engine, user));
    const std::string code = rt::text::upper(rt::text::trim(folder));
    if (code != kUpgradeMenu) {
        // A top-level folder with that menu code, as the launcher's tree walk meets it.
        const std::string found = findInMenu(
            engine, appMode,
            [&code](const Table& m) {
                return rt::text::trim(m.get("PARENT").text()).rfind(orb::schema::kTopParent, 0) == 0 &&
                       rt::isTrue(m.get("ISNODE")) && trimmed(m, "MAIN_CODE") == code;
            },
            "MAIN_CODE");
        if (found.empty() || code.empty())
            throw rt::Error("no top-level folder of " + orb::schema::menuTableName(appMode) + " has the menu code " +
                            rt::text::trim(folder));
    }
    auto rights = openTable(engine, "SECUREM");
    const std::vector<int64_t> records = lockRecords(*rights, rightOf(id, code));
    const double before = writeLevel(*rights, records, {{"PROGRAM", code}, {"USERID", id}}, access);
    out << id << ": " << code << " at level " << access << wasText(before) << "\n";
}

void revokeRight(Engine& engine, const std::string& user, const std::string& folder, std::ostream& out) {
    const std::string id = rt::text::upper(storedUserId(engine, user));
    const std::string code = rt::text::upper(rt::text::trim(folder));
    auto rights = openTable(engine, "SECUREM");
    const std::vector<int64_t> records = lockRecords(*rights, rightOf(id, code));
    if (records.empty()) {
        rights->unlock();
        throw rt::Error(id + " has no right to " + rt::text::trim(folder));
    }
    try {
        for (int64_t recno : records) {
            rights->goTo(recno);
            rights->markDeleted();
        }
        rights->commit();
    } catch (...) {
        rights->unlock();
        throw;
    }
    rights->unlock();
    out << id << ": right to " << code << " revoked\n";
}

void setProgramLevel(Engine& engine, const std::string& appMode, const std::string& code, const std::string& level,
                     std::ostream& out) {
    const int access = parseLevel(level);
    const std::string wanted = rt::text::upper(rt::text::trim(code));
    // The code as the menu spells it (the launcher seeks it as stored); the upgrade's own code
    // is checked against this table too.
    std::string program = wanted == varnik::kSystemUpgradeMethod ? wanted : std::string();
    if (program.empty() && !wanted.empty())
        program = findInMenu(
            engine, appMode,
            [&wanted](const Table& m) {
                return !rt::isTrue(m.get("ISNODE")) && rt::text::upper(trimmed(m, "PARASTR")) == wanted;
            },
            "PARASTR");
    if (program.empty())
        throw rt::Error("no program entry of " + orb::schema::menuTableName(appMode) + " has the program code " +
                        rt::text::trim(code));
    auto levels = openTable(engine, "PRGCTLM");
    const std::vector<int64_t> records =
        lockRecords(*levels, [&program](const Table& t) { return trimmed(t, "PROGRAM") == program; });
    const double before = writeLevel(*levels, records, {{"PROGRAM", program}}, access);
    out << program << " requires level " << access << wasText(before) << "\n";
}

void printUserTree(Engine& engine, const DatabaseOptions& database, const std::string& appMode, const std::string& user,
                   int language, std::ostream& out) {
    const std::string id = storedUserId(engine, user);
    orb::schema::menuTableName(appMode);  // a mode that names no menu table is an error here
    useClientDirectory(database);
    // The session as the log-on leaves it for the launcher's window build: the engine, the
    // application mode, the user id as stored, the language.
    auto& v = rt::vars();
    v.set(rt::session::kEngineName, Value(engine.name()));
    v.set(rt::session::kAppMode, Value(rt::text::upper(rt::text::trim(appMode))));
    v.set(rt::session::kUser, Value(id));
    v.set(rt::session::kLanguage, Value(language));
    if (!orbdesk::openTables())
        throw rt::Error("the launcher's tables cannot be opened: " + rt::table::areas().lastError());
    // The window build's stretch: the program control table open while the tree is built.
    orbdesk::OpenPrgCtl();
    if (rt::table::areas().areaOf("PRGCTLM") == 0)
        std::cerr << "orbadm: warning: PRGCTLM cannot be opened (" << rt::table::areas().lastError()
                  << "): the launcher shows no program entry\n";
    const std::vector<orbdesk::MenuNode> tree = orbdesk::userMenuTree();
    orbdesk::ClosePrgCtl();
    rt::table::areas().select("APPMENU");
    printNodes(tree, rt::table::areas().table(), 0, out);
    rt::table::areas().closeAll();
}

}  // namespace orb::admin
