#include "cmd_credential.h"

#include <unistd.h>

#include <memory>

#include "cmd_secure.h"
#include "server_admin.h"

#include "contracts/credentials.h"
#include "contracts/passwords.h"
#include "os/os.h"
#include "value/value.h"

namespace orb::admin {

namespace {

using rt::table::Engine;
using rt::table::Table;

constexpr int kOpenAttempts = 3;

std::unique_ptr<Table> openCredentials(Engine& engine, bool make) {
    if (!engine.exists(varnik::kCredentialTable)) {
        if (!make) return nullptr;
        engine.create(varnik::kCredentialTable, varnik::credentialFields());
    }
    return engine.open(varnik::kCredentialTable, false, kOpenAttempts);
}

std::string field(const Table& t, const char* name) { return rt::text::trim(t.get(name).text()); }

// The number of a credential id "orba_<n>"; 0 for any other text.
long long idNumber(const std::string& id) {
    const std::string prefix = varnik::kCredentialIdPrefix;
    const std::string lower = rt::text::lower(id);
    if (lower.rfind(prefix, 0) != 0 || lower.size() == prefix.size() || lower.size() > prefix.size() + 12) return 0;
    long long n = 0;
    for (size_t i = prefix.size(); i < lower.size(); ++i) {
        if (lower[i] < '0' || lower[i] > '9') return 0;
        n = n * 10 + (lower[i] - '0');
    }
    return n;
}

int withdrawIn(Table& t, const std::string& userId) {
    std::vector<int64_t> records;
    for (t.goTop(); !t.eof(); t.skip(1))
        if (rt::text::upper(field(t, "USERID")) == userId) records.push_back(t.recno());
    for (int64_t recno : records) {
        if (!t.lock(recno, kOpenAttempts)) throw rt::Error("a credential record of " + userId + " is locked");
        t.goTo(recno);
        t.put("HASH", rt::Value(std::string()));
        t.markDeleted();
        t.commit();
        t.unlock();
    }
    return static_cast<int>(records.size());
}

}  // namespace

namespace {

// The credential roles of a user on a secured site.
std::vector<std::string> credentialRoles(ServerAdmin& site, const std::string& userId) {
    return site.run("SELECT role FROM orb_users WHERE kind = 'credential' AND upper(userid) = $1 ORDER BY role",
                    {userId});
}

int withdrawRoles(ServerAdmin& site, const std::string& userId) {
    const std::vector<std::string> roles = credentialRoles(site, userId);
    for (const std::string& role : roles) {
        site.run("DELETE FROM orb_users WHERE role = $1", {role});
        site.run("DROP ROLE IF EXISTS " + quotedName(role), {}, site.needsCreateRole("drop the role " + role));
    }
    return static_cast<int>(roles.size());
}

std::string issueRole(ServerAdmin& site, const std::string& userId, const std::string& account,
                      const std::filesystem::path& file) {
    // Role names are the server's, shared by every database on it: the next number over all.
    const std::string next = site.run(
                                     "SELECT coalesce(max(substr(rolname, 6)::bigint), 0) + 1 FROM pg_roles WHERE "
                                     "rolname ~ '^orba_[0-9]{1,12}$'")
                                 .at(0);
    varnik::Credential c;
    c.site = site.run("SELECT current_database()").at(0);
    c.id = varnik::kCredentialIdPrefix + next;
    c.user = userId;
    c.account = account;
    c.secret = varnik::newCredentialSecret();
    std::string verifier = site.passwordVerifier(c.secret, c.id, "scram-sha-256");
    std::string text = varnik::credentialFileText(c);
    rt::wipe(c.secret);
    std::string error;
    const bool written = varnik::writeCredentialFile(file, text, &error);
    rt::wipe(text);
    if (!written) {
        rt::wipe(verifier);
        throw rt::Error(error);
    }
    try {
        site.run("BEGIN");
        withdrawRoles(site, userId);
        site.run("CREATE ROLE " + quotedName(c.id) +
                     " LOGIN NOCREATEDB NOCREATEROLE INHERIT NOSUPERUSER NOREPLICATION NOBYPASSRLS VALID UNTIL "
                     "'epoch' PASSWORD " +
                     site.literal(verifier),
                 {}, site.needsCreateRole("create the role " + c.id));
        rt::wipe(verifier);
        site.run("GRANT " + quotedName(kStaffRole) + " TO " + quotedName(c.id), {},
                 site.needsCreateRole("make the role " + c.id + " a member of " + kStaffRole));
        site.run(
            "INSERT INTO orb_users (role, userid, kind, account, password_set) "
            "VALUES ($1, $2, 'credential', $3, clock_timestamp())",
            {c.id, userId, account});
        site.run("COMMIT");
    } catch (...) {
        rt::wipe(verifier);
        try {
            site.run("ROLLBACK");
        } catch (const rt::Error&) {
        }
        ::unlink(file.c_str());
        throw;
    }
    return c.id;
}

}  // namespace

std::string issueCredential(Engine& engine, ServerAdmin* site, const std::string& userId, const std::string& account,
                            const std::filesystem::path& file) {
    if (site) return issueRole(*site, userId, account, file);
    std::unique_ptr<Table> t = openCredentials(engine, true);
    // The site's id and the next number: over every record, withdrawn ones included, so that an
    // id is never given twice.
    std::string siteId;
    long long last = 0;
    const int64_t lastRec = t->lastRec();
    for (int64_t r = 1; r <= lastRec; ++r) {
        t->goTo(r);
        if (t->eof() || t->recno() != r) continue;
        if (siteId.empty()) siteId = field(*t, "SITE");
        last = std::max(last, idNumber(field(*t, "CREDID")));
    }
    varnik::Credential c;
    c.site = siteId.empty() ? varnik::newCredentialSite() : siteId;
    c.id = varnik::kCredentialIdPrefix + std::to_string(last + 1);
    c.user = userId;
    c.account = account;
    c.secret = varnik::newCredentialSecret();
    std::string hash = varnik::storeLogOnPassword(c.secret);
    std::string text = varnik::credentialFileText(c);
    rt::wipe(c.secret);
    std::string error;
    const bool written = varnik::writeCredentialFile(file, text, &error);
    rt::wipe(text);
    if (!written) throw rt::Error(error);
    try {
        withdrawIn(*t, userId);
        if (!t->append()) throw rt::Error("cannot add a record to " + std::string(varnik::kCredentialTable));
        t->put("USERID", rt::Value(userId));
        t->put("ACCOUNT", rt::Value(account));
        t->put("CREDID", rt::Value(c.id));
        t->put("SITE", rt::Value(c.site));
        t->put("HASH", rt::Value(hash));
        t->put("ISSUED", rt::Value(rt::os::localTimestamp()));
        t->commit();
        t->unlock();
    } catch (...) {
        ::unlink(file.c_str());
        throw;
    }
    return c.id;
}

int withdrawCredentials(Engine& engine, ServerAdmin* site, const std::string& userId) {
    if (site) return withdrawRoles(*site, userId);
    std::unique_ptr<Table> t = openCredentials(engine, false);
    return t ? withdrawIn(*t, userId) : 0;
}

std::string liveCredential(Engine& engine, ServerAdmin* site, const std::string& userId) {
    if (site) {
        const std::vector<std::string> roles = credentialRoles(*site, userId);
        return roles.empty() ? std::string() : roles.front();
    }
    std::unique_ptr<Table> t = openCredentials(engine, false);
    if (!t) return {};
    for (t->goTop(); !t->eof(); t->skip(1))
        if (rt::text::upper(field(*t, "USERID")) == userId && !field(*t, "HASH").empty()) return field(*t, "CREDID");
    return {};
}

std::vector<std::string> credentialProblems(Engine& engine, ServerAdmin* site) {
    std::vector<std::string> found;
    if (!engine.exists("USERFLM")) return found;
    // user -> the accounts its credentials in force were issued for
    std::vector<std::pair<std::string, std::string>> issued;
    if (site)
        for (const std::vector<std::string>& row :
             site->rows("SELECT upper(userid), upper(coalesce(account, '')) FROM orb_users WHERE kind = 'credential'"))
            issued.emplace_back(row[0], row[1]);
    else if (std::unique_ptr<Table> t = openCredentials(engine, false))
        for (t->goTop(); !t->eof(); t->skip(1))
            if (!field(*t, "HASH").empty())
                issued.emplace_back(rt::text::upper(field(*t, "USERID")), rt::text::upper(field(*t, "ACCOUNT")));
    std::unique_ptr<Table> users = engine.open("USERFLM", false, kOpenAttempts);
    for (users->goTop(); !users->eof(); users->skip(1)) {
        const std::string id = rt::text::upper(field(*users, "USERID"));
        std::string stored = field(*users, "PASSWORD");
        if (!stored.empty() && stored[0] == '!') stored.erase(0, 1);
        if (varnik::hasPasswordCopy(stored))
            found.push_back("password copy left: USERFLM record " + std::to_string(users->recno()) + " (" + id +
                            ") keeps an encrypted copy of the password (orbadm user rehash removes every copy)");
        else if (!stored.empty() && !varnik::isHashedPassword(stored))
            found.push_back("password copy left: USERFLM record " + std::to_string(users->recno()) + " (" + id +
                            ") keeps the password in the old encrypted form (orbadm user rehash stores it as a hash)");
        const std::string account = varnik::mappedAccount(users->get("DM_NAME").text(), users->get("DM_USER").text());
        if (!rt::isTrue(users->get("DM_ACC")) || account.empty()) continue;
        bool has = false;
        for (const auto& [user, acc] : issued) has = has || (user == id && acc == account);
        if (!has)
            found.push_back("automatic log-on without a credential: " + id + " mapped to " + account +
                            " logs on only with the password until one is issued (orbadm user map " + id + " '" +
                            account + "' --issue FILE)");
    }
    return found;
}

}  // namespace orb::admin
