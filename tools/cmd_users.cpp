// orbadm user: the users of USERFLM, their log-on passwords, their account mapping and automatic
// log-on, and the lock of a user id after failed log-ons (see cmd_users.h).
#include "cmd_users.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "cmd_credential.h"
#include "cmd_secure.h"
#include "contracts/credentials.h"
#include "contracts/logon_lockout.h"
#include "contracts/passwords.h"
#include "os/os.h"
#include "password_input.h"
#include "schema.h"
#include "site.h"
#include "value/value.h"

namespace orb::admin {

namespace {

using rt::table::Engine;
using rt::table::Table;

std::string cleanUserId(const std::string& id) {
    const std::string upper = rt::text::upper(rt::text::trim(id));
    if (upper.empty() || rt::text::length(upper) > static_cast<size_t>(orb::schema::kUserIdWidth) ||
        upper.find_first_of(" \t\r\n") != std::string::npos)
        throw rt::Error("a user id must be 1 to " + std::to_string(orb::schema::kUserIdWidth) +
                        " characters without blanks: " + id);
    return upper;
}

// USERFLM positioned on the user's record; an rt::Error for an unknown user.
struct UserRecord {
    std::unique_ptr<Table> table;
    int64_t recno = 0;
};

UserRecord findUser(Engine& engine, const std::string& id) {
    const std::string wanted = cleanUserId(id);
    UserRecord r{openTable(engine, "USERFLM", false), 0};
    for (r.table->goTop(); !r.table->eof(); r.table->skip(1))
        if (rt::text::upper(rt::text::trim(r.table->get("USERID").text())) == wanted) {
            r.recno = r.table->recno();
            return r;
        }
    throw rt::Error("there is no user " + wanted);
}

// The disabled mark before a stored password: nothing of the mark's form opens or verifies.
constexpr char kDisabledMark = '!';

// Writes fields of the user's record under its lock, in one commit.
void writeUser(UserRecord& r, const std::vector<std::pair<std::string, rt::Value>>& fields) {
    Table& t = *r.table;
    if (!t.lock(r.recno, kOpenAttempts)) throw rt::Error("the user's record is locked by another program");
    try {
        t.goTo(r.recno);
        for (const auto& [name, value] : fields) {
            if (name == "PASSWORD") {
                const int width = t.structure()[static_cast<size_t>(t.fieldPos("PASSWORD"))].width;
                if (rt::text::length(value.text()) > static_cast<size_t>(width))
                    throw rt::Error("the stored password needs " + std::to_string(rt::text::length(value.text())) +
                                    " characters and USERFLM.PASSWORD holds " + std::to_string(width) +
                                    ": run orbadm create to widen it");
            }
            t.put(name, value);
        }
        t.commit();
    } catch (...) {
        t.unlock();
        throw;
    }
    t.unlock();
}

// The stored password without the disabled mark, and whether it had one.
std::string unmarked(const std::string& stored, bool& disabled) {
    disabled = !stored.empty() && stored[0] == kDisabledMark;
    return disabled ? stored.substr(1) : stored;
}

// What USERFLM.PASSWORD holds on a secured site: the disabled mark or nothing.
std::string markOnly(bool disabled) { return disabled ? std::string(1, kDisabledMark) : std::string(); }

// The user ids the lock-out holds now, with the end of each lock: every id with failures in a
// row (a user or not) judged by the site's rule.
std::map<std::string, std::time_t> lockedIds(Engine& engine) {
    std::map<std::string, std::time_t> locked;
    if (!engine.exists(varnik::kLogOnFailureTable)) return locked;
    const varnik::LockOutSettings settings = varnik::readLockOutSettings(engine);
    std::map<std::string, std::pair<int, std::time_t>> failures;  // id -> failures in a row, last
    auto t = openTable(engine, varnik::kLogOnFailureTable, false);
    for (t->goTop(); !t->eof(); t->skip(1)) {
        if (!rt::text::trim(t->get("CLEARED").text()).empty()) continue;
        auto& f = failures[rt::text::trim(t->get("USERID").text())];
        ++f.first;
        f.second = std::max(f.second, varnik::lockOutTime(t->get("FAILED").text()));
    }
    const std::time_t now = std::time(nullptr);
    for (const auto& [id, f] : failures) {
        const varnik::LockOutVerdict v = varnik::lockOutRule(settings, f.first, f.second, now);
        if (v.locked) locked[id] = v.lockedUntil;
    }
    return locked;
}

// A stored password without any encrypted copy: a hash keeps the hash alone, the old encrypted
// form becomes a hash (opened with the site key); the disabled mark stays. nullopt when an old
// form does not open.
std::optional<std::string> withoutCopy(const UserOptions& options, const std::string& full, const std::string& id,
                                       std::ostream& err) {
    bool disabled = false;
    const std::string stored = unmarked(full, disabled);
    if (stored.empty() || varnik::isHashedPassword(stored)) return varnik::withoutPasswordCopy(full);
    useClientSiteKey(options.database, "turning an old stored password into a hash");
    varnik::StoredPassword opened = varnik::openStoredPassword(stored);
    if (opened.outcome != varnik::StoredPassword::Opened || opened.clear.empty()) {
        err << "orbadm: the password of " << id << " is kept in the old encrypted form, which does not open"
            << (opened.error.empty() ? std::string() : ": " + opened.error)
            << "; set a new one with orbadm user passwd " << id << "\n";
        return std::nullopt;
    }
    std::string hash = varnik::storeLogOnPassword(opened.clear);
    rt::wipe(opened.clear);
    return (disabled ? std::string(1, kDisabledMark) : std::string()) + hash;
}

// The form of a stored password as user list shows it.
std::string storedForm(const std::string& stored) {
    return stored.empty()                      ? "no password"
           : varnik::hasPasswordCopy(stored)   ? "hash and copy"
           : !varnik::isHashedPassword(stored) ? "old form"
           : varnik::hashCostAccepted(stored)  ? "hash"
                                               : "hash of a foreign cost, refused";
}

// On a secured site the password is the user's role's: set since the move, or not yet.
std::string roleForm(const std::map<std::string, UserRoleState>& roles, const std::string& userId) {
    const auto role = roles.find(userId);
    return role == roles.end()        ? "no role yet (orbadm secure makes it)"
           : role->second.passwordSet ? "set (role " + role->second.role + ")"
                                      : "no password yet (role " + role->second.role + ")";
}

// An account's domain and name: DOMAIN\NAME, or NAME in the local host's domain.
std::pair<std::string, std::string> splitAccount(const std::string& account) {
    const size_t slash = account.find('\\');
    if (slash == std::string::npos) return {rt::os::accountDomain(), account};
    return {account.substr(0, slash), account.substr(slash + 1)};
}

}  // namespace

int userAdd(Engine& engine, const UserOptions& options, const std::string& userId, std::ostream& out) {
    const std::string id = cleanUserId(userId);
    if (options.name && rt::text::length(*options.name) > static_cast<size_t>(orb::schema::kAccountWidth))
        throw rt::Error("a user's name holds at most " + std::to_string(orb::schema::kAccountWidth) + " characters");
    auto users = openTable(engine, "USERFLM", false);
    for (users->goTop(); !users->eof(); users->skip(1))
        if (rt::text::upper(rt::text::trim(users->get("USERID").text())) == id)
            throw rt::Error("there is a user " + id + " already");
    std::string password = readPassword(options.passwordStdin, id);
    // On a secured site the password is the user's role's; the role is made in a transaction
    // that commits once the user's record is stored.
    std::unique_ptr<ServerAdmin> admin;
    std::string stored;
    if (securedSite(engine, options.database)) {
        admin = siteAdmin(options.database);
        admin->run("BEGIN");
        try {
            makeUserRole(*admin, id, password, true);
        } catch (...) {
            rt::wipe(password);
            throw;
        }
    } else {
        stored = varnik::storeLogOnPassword(password);
    }
    rt::wipe(password);
    if (!users->append()) throw rt::Error("cannot add a record to USERFLM");
    users->put("USERID", rt::Value(id));
    users->put("USERNAME", rt::Value(options.name.value_or(std::string())));
    users->put("PASSWORD", rt::Value(stored));
    users->put("LANGUAGE", rt::Value(0));
    users->put("DM_ACC", rt::Value(false));
    users->commit();
    users->unlock();
    if (admin) admin->run("COMMIT");
    out << "added user " << id << (admin ? " with the role " + userRoleName(*admin, id) : "") << "\n";
    return 0;
}

int userList(Engine& engine, const UserOptions& options, std::ostream& out) {
    std::map<std::string, std::time_t> locked = lockedIds(engine);
    auto lockText = [&](const std::string& id) {
        const auto it = locked.find(varnik::lockOutKey(id));
        if (it == locked.end()) return std::string();
        const std::string text = "  locked until " + varnik::lockOutTimestamp(it->second);
        locked.erase(it);
        return text;
    };
    const std::unique_ptr<ServerAdmin> site =
        securedSite(engine, options.database) ? siteAdmin(options.database) : nullptr;
    auto credentialOf = [&](const std::string& id) {
        const std::string credential = liveCredential(engine, site.get(), rt::text::upper(rt::text::trim(id)));
        return credential.empty() ? std::string("-") : credential;
    };
    // On a secured site the password is the role's: set since the move, or not yet.
    std::optional<std::map<std::string, UserRoleState>> roles;
    if (securedSite(engine, options.database)) roles = userRoles(*siteAdmin(options.database));
    auto users = openTable(engine, "USERFLM", false);
    for (users->goTop(); !users->eof(); users->skip(1)) {
        bool disabled = false;
        const std::string stored = unmarked(rt::text::trim(users->get("PASSWORD").text()), disabled);
        const std::string form =
            roles ? roleForm(*roles, rt::text::trim(users->get("USERID").text())) : storedForm(stored);
        const std::string domain = rt::text::trim(users->get("DM_NAME").text());
        const std::string account = rt::text::trim(users->get("DM_USER").text());
        out << rt::text::padRight(rt::text::trim(users->get("USERID").text()), 8) << "  "
            << (disabled ? "disabled" : "enabled ") << "  " << rt::text::trim(users->get("USERNAME").text())
            << "  account=" << (account.empty() ? "-" : (domain.empty() ? "" : domain + "\\") + account)
            << "  auto-logon=" << (isTrue(users->get("DM_ACC")) ? "on" : "off")
            << "  credential=" << credentialOf(users->get("USERID").text()) << "  password=" << form
            << lockText(users->get("USERID").text()) << "\n";
    }
    // Locked ids that are no user: someone tried them.
    for (const auto& [id, until] : locked)
        out << rt::text::padRight(id, 8) << "  no such user  locked until " << varnik::lockOutTimestamp(until) << "\n";
    return 0;
}

// Clears the failures in a row of a user id (a user or not), which lifts its lock.
int userUnlock(Engine& engine, const std::string& userId, std::ostream& out) {
    const std::string id = varnik::lockOutKey(userId);
    if (id.empty()) throw rt::Error("the user id is empty");
    const int cleared = varnik::clearLogOnFailures(engine, id, std::time(nullptr));
    if (cleared < 0)
        throw rt::Error(std::string("cannot clear the failed log-ons of ") + id + " in " + varnik::kLogOnFailureTable);
    if (cleared == 0)
        out << id << " has no failed log-ons to clear\n";
    else
        out << id << " unlocked: " << cleared << " failed log-on" << (cleared == 1 ? "" : "s") << " cleared\n";
    return 0;
}

int userPasswd(Engine& engine, const UserOptions& options, const std::string& userId, std::ostream& out) {
    UserRecord r = findUser(engine, userId);
    if (securedSite(engine, options.database)) {
        // The role's verifier; USERFLM keeps no hash, only the disabled mark.
        const std::string id = rt::text::trim(r.table->get("USERID").text());
        bool disabled = false;
        const std::string stored = unmarked(rt::text::trim(r.table->get("PASSWORD").text()), disabled);
        std::string password = readPassword(options.passwordStdin, id);
        auto admin = siteAdmin(options.database);
        try {
            setUserRolePassword(*admin, id, password);
        } catch (...) {
            rt::wipe(password);
            throw;
        }
        rt::wipe(password);
        if (!stored.empty()) writeUser(r, {{"PASSWORD", rt::Value(markOnly(disabled))}});
        out << "password of " << id << " set (role " << userRoleName(*admin, id) << ")\n";
        return 0;
    }
    bool disabled = false;
    unmarked(rt::text::trim(r.table->get("PASSWORD").text()), disabled);
    std::string password = readPassword(options.passwordStdin, cleanUserId(userId));
    std::string stored = varnik::storeLogOnPassword(password);
    rt::wipe(password);
    writeUser(r, {{"PASSWORD", rt::Value((disabled ? std::string(1, kDisabledMark) : std::string()) + stored)}});
    out << "password of " << cleanUserId(userId) << " set\n";
    return 0;
}

int userEnable(Engine& engine, const UserOptions& options, const std::string& userId, bool enable, std::ostream& out) {
    UserRecord r = findUser(engine, userId);
    bool disabled = false;
    const std::string stored = unmarked(rt::text::trim(r.table->get("PASSWORD").text()), disabled);
    const std::string id = cleanUserId(userId);
    // A disabled user has no credential in force, whatever state the record is in.
    const int withdrawn =
        enable
            ? 0
            : withdrawCredentials(engine,
                                  securedSite(engine, options.database) ? siteAdmin(options.database).get() : nullptr,
                                  id);
    if (securedSite(engine, options.database)) {
        // The role logs on or not (NOLOGIN); the mark says so to the programs.
        setUserRoleLogOn(*siteAdmin(options.database), rt::text::trim(r.table->get("USERID").text()), enable);
        if (disabled == enable || !stored.empty()) writeUser(r, {{"PASSWORD", rt::Value(markOnly(!enable))}});
        out << id << (enable ? " enabled" : " disabled");
        if (withdrawn) out << "; its credential is withdrawn";
        out << "\n";
        return 0;
    }
    if (disabled != enable) {
        out << id << " is " << (enable ? "enabled" : "disabled") << " already";
        if (withdrawn) out << "; its credential is withdrawn";
        out << "\n";
        return 0;
    }
    writeUser(r, {{"PASSWORD", rt::Value(enable ? stored : std::string(1, kDisabledMark) + stored)}});
    out << id << (enable ? " enabled" : " disabled");
    if (withdrawn) out << "; its credential is withdrawn";
    out << "\n";
    return 0;
}

int userMap(Engine& engine, const UserOptions& options, const std::string& userId, const std::string& mapTo,
            std::ostream& out, std::ostream& err) {
    // A secured site keeps no copy of a password that a desk could open.
    if (options.autoLogOn && *options.autoLogOn == "on" && securedSite(engine, options.database))
        throw rt::Error(
            "a secured site keeps no copy of a log-on password, so user map --auto-logon on is refused there: the "
            "automatic log-on takes a credential the administrator issues for the account");
    const std::string id = cleanUserId(userId);
    const std::string account = rt::text::trim(mapTo);
    const auto [domain, name] = splitAccount(account);
    if (name.empty() || rt::text::length(name) > static_cast<size_t>(orb::schema::kAccountWidth) ||
        rt::text::length(domain) > static_cast<size_t>(orb::schema::kAccountWidth))
        throw rt::Error("an account is DOMAIN\\NAME or NAME, each at most " +
                        std::to_string(orb::schema::kAccountWidth) + " characters: " + account);
    UserRecord r = findUser(engine, id);
    const std::string before = varnik::mappedAccount(r.table->get("DM_NAME").text(), r.table->get("DM_USER").text());
    const std::string after = varnik::mappedAccount(domain, name);
    std::vector<std::pair<std::string, rt::Value>> fields = {{"DM_NAME", rt::Value(domain)},
                                                             {"DM_USER", rt::Value(name)}};
    const bool autoLogOn = options.issue || options.autoLogOn == "on";
    if (options.autoLogOn || options.issue) {
        // No copy of the password is kept for the automatic log-on any more: one found goes.
        const std::string full = rt::text::trim(r.table->get("PASSWORD").text());
        const std::optional<std::string> stored = withoutCopy(options, full, id, err);
        if (!stored) return 1;
        if (*stored != full) fields.push_back({"PASSWORD", rt::Value(*stored)});
        fields.push_back({"DM_ACC", rt::Value(autoLogOn)});
    }
    // A credential is for one account: another mapping, automatic log-on off, or a new credential
    // ends the ones in force.
    const bool withdraw = options.issue || options.autoLogOn == "off" || before != after;
    const std::unique_ptr<ServerAdmin> site =
        securedSite(engine, options.database) ? siteAdmin(options.database) : nullptr;
    const int withdrawn = withdraw && !options.issue ? withdrawCredentials(engine, site.get(), id) : 0;
    std::string issued;
    if (options.issue)
        issued = issueCredential(engine, site.get(), id, after, std::filesystem::absolute(*options.issue));
    writeUser(r, fields);
    out << id << " mapped to " << (domain.empty() ? "" : domain + "\\") << name;
    if (options.autoLogOn || options.issue) out << ", automatic log-on " << (autoLogOn ? "on" : "off");
    if (withdrawn) out << "; the credential of its automatic log-on is withdrawn";
    out << "\n";
    if (!issued.empty())
        out << "credential " << issued << " written to " << *options.issue << ": put it into the home of " << after
            << " as ~/.config/orbdesk/credential, owned by that account, mode 0600\n";
    else if (autoLogOn && liveCredential(engine, site.get(), id).empty())
        out << "the automatic log-on needs a credential: orbadm user map " << id << " '" << after << "' --issue FILE\n";
    return 0;
}

// Every password still in the old form is stored as a hash and every encrypted copy beside a hash
// is removed, record by record, each written in its own commit while it still holds the form
// read: a run ended at any point leaves each record in one form or the other, both of which log on.
int userRehash(Engine& engine, const UserOptions& options, std::ostream& out, std::ostream& err) {
    if (securedSite(engine, options.database)) {
        out << "nothing to store: on this site the passwords are the users' roles' (orbadm user passwd ID)\n";
        return 0;
    }
    auto users = openTable(engine, "USERFLM", false);
    const int width = users->structure()[static_cast<size_t>(users->fieldPos("PASSWORD"))].width;
    auto needsWork = [](const std::string& full) {
        bool disabled = false;
        const std::string stored = unmarked(full, disabled);
        return !stored.empty() && (!varnik::isHashedPassword(stored) || varnik::hasPasswordCopy(stored));
    };
    std::vector<int64_t> records;
    bool oldForms = false;
    for (users->goTop(); !users->eof(); users->skip(1)) {
        const std::string full = rt::text::trim(users->get("PASSWORD").text());
        if (!needsWork(full)) continue;
        records.push_back(users->recno());
        bool disabled = false;
        oldForms = oldForms || !varnik::isHashedPassword(unmarked(full, disabled));
    }
    if (oldForms) useClientSiteKey(options.database, "rehash");
    int hashed = 0, copies = 0, failed = 0;
    for (int64_t recno : records) {
        if (!users->lock(recno, kOpenAttempts)) {
            err << "orbadm: record " << recno << " of USERFLM is locked; left as it is\n";
            ++failed;
            continue;
        }
        users->goTo(recno);
        const std::string id = rt::text::trim(users->get("USERID").text());
        const std::string full = rt::text::trim(users->get("PASSWORD").text());
        if (needsWork(full)) {
            bool disabled = false;
            const bool copy = varnik::isHashedPassword(unmarked(full, disabled));
            const std::optional<std::string> stored = withoutCopy(options, full, id, err);
            if (!stored) {
                ++failed;
            } else if (rt::text::length(*stored) > static_cast<size_t>(width)) {
                err << "orbadm: the new form of " << id
                    << "'s password does not fit USERFLM.PASSWORD: run orbadm create to widen it\n";
                ++failed;
            } else {
                users->put("PASSWORD", rt::Value(*stored));
                users->commit();
                ++(copy ? copies : hashed);
            }
        }
        users->unlock();
    }
    out << "stored " << hashed << " password" << (hashed == 1 ? "" : "s") << " as hashes\n";
    out << "removed " << copies << " encrypted password cop" << (copies == 1 ? "y" : "ies") << "\n";
    return failed ? 1 : 0;
}

}  // namespace orb::admin
