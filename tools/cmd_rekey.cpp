// orbadm rekey (see cmd_rekey.h).
#include "cmd_rekey.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/passwords.h"
#include "contracts/varnik.h"

namespace orb::admin {

namespace {

constexpr int kLockAttempts = 3;
// Passes over the stored passwords before the new key is put in place: one that another program
// stored under the old key while a pass ran is caught by the next.
constexpr int kPasses = 3;
constexpr char kDisabledMark = '!';

// For the tests of a change stopped part way: ORBADM_REKEY_STOP_AT=N ends the process at once
// (SIGKILL, as a crash would) at the N-th step (1: the new key made; then each record or file
// written; then the key put in place).
void step() {
    static int count = 0;
    static const int stopAt = [] {
        const char* at = std::getenv("ORBADM_REKEY_STOP_AT");
        return at ? std::atoi(at) : 0;
    }();
    if (++count == stopAt) ::raise(SIGKILL);
}

}  // namespace

Sealed sealedPart(const std::string& stored) {
    Sealed s;
    const size_t mark = !stored.empty() && stored[0] == kDisabledMark ? 1 : 0;
    const std::string rest = stored.substr(mark);
    if (varnik::isHashedPassword(rest)) {
        const size_t bar = rest.find('|');
        if (bar == std::string::npos || bar + 1 >= rest.size()) return s;
        s.prefix = stored.substr(0, mark + bar + 1);
        s.box = rest.substr(bar + 1);
    } else if (rest.rfind("2:", 0) == 0) {
        s.prefix = stored.substr(0, mark);
        s.box = rest;
    }
    return s;
}

namespace {

// The same clear text sealed again, under the pending key (encode makes every new form under it
// while it exists); empty when the box opens with no key.
std::string sealAgain(const std::string& box) {
    varnik::StoredPassword opened = varnik::openStoredPassword(box);
    if (opened.outcome != varnik::StoredPassword::Opened) return {};
    std::string again = varnik::ENCODE(opened.clear, 2);
    rt::wipe(opened.clear);
    return again;
}

// The encrypted entries of the client configuration: key -> stored form. A key counts at its
// first line, as reading takes it; stored forms need no escapes.
std::map<std::string, std::string> configBoxes(const std::filesystem::path& file) {
    std::map<std::string, std::string> boxes;
    std::map<std::string, bool> seen;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const std::string text = rt::text::trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#' || text[0] == '[') continue;
        const size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = rt::text::trim(text.substr(0, eq));
        const std::string value = rt::text::trim(text.substr(eq + 1));
        if (key.empty() || seen[rt::text::upper(key)]) continue;
        seen[rt::text::upper(key)] = true;
        if (value.rfind("2:", 0) == 0) boxes[key] = value;
    }
    return boxes;
}

struct Pass {
    int users = 0, entries = 0;     // stored again in this pass
    std::vector<std::string> lost;  // what opens with no key
    bool left = false;              // something is still under the old key
};

// Goes once over USERFLM and the configuration. With write, every password under the old key is
// stored again under the pending one, each record in its own commit under its lock.
// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
Pass pass(rt::table::Engine& engine, bool write) {
    Pass p;
    if (engine.exists("USERFLM")) {
        auto users = engine.open("USERFLM", false, kLockAttempts);
        std::vector<int64_t> records;
        for (users->goTop(); !users->eof(); users->skip(1)) {
            const Sealed s = sealedPart(rt::text::trim(users->get("PASSWORD").text()));
            if (s.box.empty()) continue;
            const varnik::SiteKeyOf key = varnik::storedPasswordKey(s.box);
            const std::string id = rt::text::trim(users->get("USERID").text());
            if (key == varnik::SiteKeyOf::None) p.lost.push_back("the stored password of user " + id);
            if (key == varnik::SiteKeyOf::Current) records.push_back(users->recno());
        }
        if (write)
            for (int64_t recno : records) {
                if (!users->lock(recno, kLockAttempts)) {
                    p.left = true;
                    continue;
                }
                users->goTo(recno);
                const std::string stored = rt::text::trim(users->get("PASSWORD").text());
                const Sealed s = sealedPart(stored);
                if (!s.box.empty() && varnik::storedPasswordKey(s.box) == varnik::SiteKeyOf::Current) {
                    const std::string again = sealAgain(s.box);
                    if (again.empty()) {
                        p.left = true;
                    } else {
                        users->put("PASSWORD", rt::Value(s.prefix + again));
                        users->commit();
                        ++p.users;
                        step();
                    }
                }
                users->unlock();
            }
        else
            p.left = p.left || !records.empty();
    }

    const std::filesystem::path config = varnik::CLIENTPATH("SysCFG.Dat");
    rt::Value pairs = rt::Value::array({});
    for (const auto& [key, box] : configBoxes(config)) {
        const varnik::SiteKeyOf k = varnik::storedPasswordKey(box);
        if (k == varnik::SiteKeyOf::None) p.lost.push_back("the entry " + key + " of " + config.string());
        if (k != varnik::SiteKeyOf::Current) continue;
        if (!write) {
            p.left = true;
            continue;
        }
        const std::string again = sealAgain(box);
        if (again.empty()) {
            p.left = true;
            continue;
        }
        pairs.items().push_back(rt::Value::array({rt::Value(key), rt::Value(again)}));
        ++p.entries;
    }
    if (!pairs.items().empty()) {
        // The whole file at once: it is replaced in one rename.
        if (!varnik::SAVECFG(pairs)) throw rt::Error("cannot write " + config.string());
        step();
    }
    return p;
}

}  // namespace

// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int rekey(rt::table::Engine& engine, const std::optional<std::filesystem::path>& newKey, std::ostream& out) {
    const std::filesystem::path keyFile = varnik::siteKeyFile(), pendingFile = varnik::pendingSiteKeyFile();
    const bool resuming = std::filesystem::exists(pendingFile);
    if (!resuming && !std::filesystem::exists(keyFile))
        throw rt::Error("there is no site key file " + keyFile.string() + ": no password is stored under one");

    // On another client the key made elsewhere waits as the pending key before the check, so that
    // the passwords already stored under it count as readable.
    bool adopted = false;
    std::string error;
    if (newKey) {
        switch (varnik::adoptPendingSiteKey(*newKey, &error)) {
            case varnik::AdoptedKey::Failed: throw rt::Error(error);
            case varnik::AdoptedKey::SiteKeyAlready:
                out << "the site key " << keyFile.string() << " is " << newKey->string()
                    << " already: nothing to change\n";
                return 0;
            case varnik::AdoptedKey::Pending: adopted = !resuming; break;
        }
    }

    // Nothing is changed while a stored password opens with neither key: it would be lost.
    const Pass check = pass(engine, false);
    if (!check.lost.empty()) {
        std::string ignored;
        if (adopted) varnik::dropPendingSiteKey(&ignored);
        throw rt::Error("the site key is not changed: " + check.lost.front() + " does not open with the site key " +
                        keyFile.string() + (newKey ? " nor with " + newKey->string() : std::string()) +
                        (check.lost.size() > 1 ? " (and " + std::to_string(check.lost.size() - 1) + " more)" : "") +
                        "; it was stored under another site key (a backup restored from before a change of key, "
                        "or a key file copied over this one): put that key back in place, or store the password "
                        "again (orbadm user passwd, user map --auto-logon on, or Keystead for the configuration)");
    }

    bool made = false;
    if (!newKey && !varnik::preparePendingSiteKey(&made, &error)) throw rt::Error(error);
    out << (made     ? "new site key made in "
            : newKey ? "taking the site key of " + newKey->string() + " in "
                     : std::string("going on with the change to the new site key in "))
        << pendingFile.string() << "\n";
    step();

    int users = 0, entries = 0;
    for (int round = 0; round < kPasses; ++round) {
        const Pass p = pass(engine, true);
        users += p.users;
        entries += p.entries;
        if (!pass(engine, false).left) {
            std::filesystem::path kept;
            if (!varnik::installPendingSiteKey(&error, &kept)) {
                std::cerr << "orbadm: " << error << "\n";
                return 1;
            }
            step();
            out << "site key changed: " << users << " password" << (users == 1 ? "" : "s") << " of USERFLM and "
                << entries << " configuration entr" << (entries == 1 ? "y" : "ies") << " stored again under it\n";
            if (!kept.empty())
                out << "the old site key is kept in " << kept.string()
                    << ": move it to where the backups made before now are kept (restoring one of them needs "
                       "it: orbadm restore BACKUP --old-key FILE)\n";
            if (!newKey)
                out << "every other client of the site still has the old key: copy " << keyFile.string()
                    << " to each of them under another name (never over its site.key) and run there: orbadm "
                       "[database options] rekey --new-key THAT-COPY\n";
            return 0;
        }
    }
    std::cerr << "orbadm: some passwords are still under the old site key (records locked, or stored again "
                 "meanwhile); both keys stay, every password opens: run orbadm rekey again\n";
    return 1;
}

}  // namespace orb::admin
