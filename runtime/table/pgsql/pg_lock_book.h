// The server engine's record locks: the book of one connection (which work area holds which lock,
// and which opens each table has) and the lock primitives of one open table. Internal to the
// engine (table/pgsql).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "table/lock_key.h"
#include "table/sql_core.h"

namespace rt::table::pgsql {

class Db;

// The locks the work areas of one process hold on its connection. Work areas share the
// connection, and the server grants a session lock again to the session that holds it, so the
// book keeps which work area holds each record lock and how each table is open, and two work
// areas exclude each other as two clients do. A record lock is held by one work area; a table
// with a record lock in the book is open.
class ConnectionLocks {
public:
    // The opens of one table by this process's work areas.
    struct Opens {
        int shared = 0;
        bool exclusive = false;
        bool any() const { return shared > 0 || exclusive; }
    };

    // The work area (lock book) holding the record lock of the key; nullptr when none of this
    // process does.
    const void* holder(int64_t key) const;
    // The table of the work area holding the record lock of the key; nullptr when none.
    const Table* holderTable(int64_t key) const;
    void book(int64_t key, const void* owner, const Table& table);
    void release(int64_t key);
    std::vector<int64_t> recordKeys() const;

    Opens opens(int64_t tableId) const;
    void addOpen(int64_t tableId, bool exclusive);
    // Removes an open; true when it was the last (the server's open lock is to be given back).
    bool removeOpen(int64_t tableId, bool exclusive);
    std::vector<std::pair<int64_t, Opens>> openTables() const;

    // The names of the tables, for what a lost connection held.
    void nameTable(int64_t tableId, const std::string& name) { names_[tableId] = name; }
    std::string tableName(int64_t tableId) const;

private:
    struct Holder {
        const void* owner;
        const Table* table;
    };
    void checkInvariants() const;

    std::map<int64_t, Holder> records_;
    std::map<int64_t, Opens> opens_;
    std::map<int64_t, std::string> names_;
};

// The record locks of one table: session advisory locks on lockKey(table number, record number),
// and the open lock on lockKey(table number). The connection's book says which work area holds
// what.
class AdvisoryLocks final : public sql::LockBook {
public:
    AdvisoryLocks(std::shared_ptr<Db> db, int64_t tableId, const Table& table);

    int64_t base() const { return lockKey(tableId_); }

    bool open(bool exclusive, int attempts) override;
    void close() override;
    bool lock(int64_t recno, int attempts) override;
    void unlockAll() override { releaseLocks(); }
    bool holds(int64_t recno) const override { return held_.count(recno) != 0; }

    // Books a record lock taken on the server by another statement (the append's).
    void adopt(int64_t recno);

private:
    bool tryOpen();
    void releaseOpen();
    void releaseLocks();
    void checkInvariants() const;

    std::shared_ptr<Db> db_;
    const Table& table_;
    int64_t tableId_;
    bool exclusive_ = false;
    bool opened_ = false;
    std::set<int64_t> held_;
};

}  // namespace rt::table::pgsql
