#include "table/pgsql/pg_link_locks.h"

#include <algorithm>

namespace rt::table::pgsql {

std::string LockingLink::sessionLock(const std::string& key, bool shared) const {
    if (perUserRoles()) return "orb_try_lock(" + key + (shared ? ", true)" : ", false)");
    return (shared ? "pg_try_advisory_lock_shared(" : "pg_try_advisory_lock(") + key + ")";
}

std::string LockingLink::transactionLock(const std::string& key) const {
    return (perUserRoles() ? "orb_try_xact_lock(" : "pg_try_advisory_xact_lock(") + key + ")";
}

bool LockingLink::tryAdvisoryLock(int64_t key, bool shared) {
    Result r = run("SELECT " + sessionLock("$1::bigint", shared), {std::to_string(key)});
    return r.rows() == 1 && r.truth(0, 0);
}

void LockingLink::advisoryUnlock(const std::vector<int64_t>& keys, bool shared) {
    if (keys.empty()) return;
    std::string list = "{";
    for (size_t i = 0; i < keys.size(); ++i) list += (i ? "," : "") + std::to_string(keys[i]);
    list += "}";
    run(shared ? "SELECT pg_advisory_unlock_shared(k) FROM unnest($1::bigint[]) AS k"
               : "SELECT pg_advisory_unlock(k) FROM unnest($1::bigint[]) AS k",
        {list});
}

bool LockingLink::takeUnknownWrite() {
    if (connectionOk()) return false;
    Loss& l = loss();
    if (!l.noted || !l.writeUnanswered) return false;
    l.writeUnanswered = false;
    l.unknownTaken = true;
    std::erase_if(l.locks, [this](int64_t key) { return book_.holder(key) == nullptr; });
    return true;
}

void LockingLink::releaseExclusiveLocks(Held& other) {
    std::vector<int64_t> keys = book_.recordKeys();
    for (const auto& [tableId, o] : book_.openTables())
        if (o.exclusive) keys.push_back(lockKey(tableId));
    if (keys.empty()) return;
    Held present = takeLink();
    putLink(std::move(other));
    try {
        advisoryUnlock(keys, false);
    } catch (const Error&) {
        // The connection goes all the same, and its locks with it.
    }
    other = takeLink();
    putLink(std::move(present));
}

std::string LockingLink::takeLocksAgain() {
    std::string taken;
    for (const auto& [tableId, o] : book_.openTables())
        if (o.any() && !tryAdvisoryLock(lockKey(tableId), !o.exclusive))
            taken = book_.tableName(tableId) + " is opened exclusively by another client";
    for (const int64_t key : book_.recordKeys())
        if (!tryAdvisoryLock(key, false))
            taken = "record " + std::to_string(lockKeyRecno(key)) + " of " + book_.tableName(lockKeyTable(key)) +
                    " is locked by another client";
    return taken;
}

}  // namespace rt::table::pgsql
