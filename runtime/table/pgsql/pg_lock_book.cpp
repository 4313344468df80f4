#include "table/pgsql/pg_lock_book.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "table/pgsql/pg_dialect.h"
#include "value/orb_assert.h"

namespace rt::table::pgsql {

// ---- the connection's book -------------------------------------------------------------------

const void* ConnectionLocks::holder(int64_t key) const {
    const auto it = records_.find(key);
    return it == records_.end() ? nullptr : it->second.owner;
}

const Table* ConnectionLocks::holderTable(int64_t key) const {
    const auto it = records_.find(key);
    return it == records_.end() ? nullptr : it->second.table;
}

void ConnectionLocks::book(int64_t key, const void* owner, const Table& table) {
    ORB_ASSERT(owner != nullptr, "a record lock is booked for a work area");
    ORB_ASSERT(holder(key) == nullptr || holder(key) == owner, "a record lock is held by one work area");
    records_[key] = Holder{owner, &table};
    checkInvariants();
}

void ConnectionLocks::release(int64_t key) {
    records_.erase(key);
    checkInvariants();
}

std::vector<int64_t> ConnectionLocks::recordKeys() const {
    std::vector<int64_t> keys;
    keys.reserve(records_.size());
    for (const auto& [key, h] : records_) keys.push_back(key);
    return keys;
}

ConnectionLocks::Opens ConnectionLocks::opens(int64_t tableId) const {
    const auto it = opens_.find(tableId);
    return it == opens_.end() ? Opens() : it->second;
}

void ConnectionLocks::addOpen(int64_t tableId, bool exclusive) {
    Opens& o = opens_[tableId];
    ORB_ASSERT(!o.exclusive && (!exclusive || o.shared == 0), "an exclusive open is the table's only open");
    if (exclusive)
        o.exclusive = true;
    else
        ++o.shared;
    checkInvariants();
}

bool ConnectionLocks::removeOpen(int64_t tableId, bool exclusive) {
    Opens& o = opens_[tableId];
    bool last = false;
    if (exclusive) {
        o.exclusive = false;
        last = true;
    } else if (o.shared > 0 && --o.shared == 0) {
        last = true;
    }
    checkInvariants();
    return last;
}

std::vector<std::pair<int64_t, ConnectionLocks::Opens>> ConnectionLocks::openTables() const {
    return {opens_.begin(), opens_.end()};
}

std::string ConnectionLocks::tableName(int64_t tableId) const {
    const auto it = names_.find(tableId);
    return it != names_.end() ? it->second : "table " + std::to_string(tableId);
}

// The book's invariants, checked at each change in the checked builds.
void ConnectionLocks::checkInvariants() const {
#ifdef ORB_CHECKED
    for (const auto& [tableId, o] : opens_)
        ORB_ASSERT(o.shared >= 0 && !(o.exclusive && o.shared > 0), "a table is open shared or exclusively");
    for (const auto& [key, h] : records_) {
        ORB_ASSERT(h.owner != nullptr && h.table != nullptr, "a record lock has its work area");
        ORB_ASSERT(lockKeyRecno(key) > 0, "a record lock is not an open lock");
        ORB_ASSERT(opens(lockKeyTable(key)).any(), "the table of a record lock in the book is open");
    }
#endif
}

// ---- the locks of one table --------------------------------------------------------------------

AdvisoryLocks::AdvisoryLocks(std::shared_ptr<Db> db, int64_t tableId, const Table& table)
    : db_(std::move(db)), table_(table), tableId_(tableId) {
    db_->book().nameTable(tableId, table.name());
}

bool AdvisoryLocks::open(bool exclusive, int attempts) {
    exclusive_ = exclusive;
    for (int i = 0; i < std::max(1, attempts); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
        if (tryOpen()) {
            opened_ = true;
            return true;
        }
    }
    return false;
}

void AdvisoryLocks::close() {
    releaseLocks();
    if (opened_) releaseOpen();
}

bool AdvisoryLocks::lock(int64_t recno, int attempts) {
    const int64_t key = lockKey(tableId_, recno);
    for (int i = 0; i < std::max(1, attempts); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
        if (const void* holder = db_->book().holder(key)) {
            if (holder == this) return true;
            continue;  // another work area of this process holds it
        }
        if (db_->tryAdvisoryLock(key, false)) {
            adopt(recno);
            return true;
        }
    }
    return false;
}

void AdvisoryLocks::adopt(int64_t recno) {
    db_->book().book(lockKey(tableId_, recno), this, table_);
    held_.insert(recno);
    checkInvariants();
}

bool AdvisoryLocks::tryOpen() {
    ConnectionLocks& book = db_->book();
    const ConnectionLocks::Opens o = book.opens(tableId_);
    // The first try may have been made with the open's catalogue read (Db::readTable), which
    // takes the lock only when no work area of this process has the table open.
    const std::optional<bool> early = db_->takeEarlyOpen(base(), exclusive_);
    if (early && *early && o.any()) db_->advisoryUnlock({base()}, !exclusive_);
    const auto serverLock = [&] { return early ? *early : db_->tryAdvisoryLock(base(), !exclusive_); };
    if (exclusive_) {
        if (o.any() || !serverLock()) return false;
    } else {
        if (o.exclusive) return false;
        if (o.shared == 0 && !serverLock()) return false;
    }
    book.addOpen(tableId_, exclusive_);
    return true;
}

void AdvisoryLocks::releaseOpen() {
    if (db_->book().removeOpen(tableId_, exclusive_)) db_->advisoryUnlock({base()}, !exclusive_);
}

void AdvisoryLocks::releaseLocks() {
    if (held_.empty()) return;
    std::vector<int64_t> keys;
    for (int64_t recno : held_) {
        keys.push_back(lockKey(tableId_, recno));
        db_->book().release(lockKey(tableId_, recno));
    }
    held_.clear();
    db_->advisoryUnlock(keys, false);
}

// What this table holds is in the connection's book under this work area.
void AdvisoryLocks::checkInvariants() const {
#ifdef ORB_CHECKED
    for (int64_t recno : held_)
        ORB_ASSERT(db_->book().holder(lockKey(tableId_, recno)) == this, "a record lock held is booked for its holder");
#endif
}

}  // namespace rt::table::pgsql
