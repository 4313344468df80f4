// The server engine's connection with its locks: the book of what the work areas hold, the lock
// statements as the database's roles allow them, and the locks taken again on a new connection.
// Internal to the engine (table/pgsql).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/pgsql/pg_statements.h"
#include "table/pgsql/pg_lock_book.h"

namespace rt::table::pgsql {

class LockingLink : public StatementLink {
public:
    using StatementLink::StatementLink;

    ConnectionLocks& book() { return book_; }
    const ConnectionLocks& book() const { return book_; }

    // The call that tries a session lock (shared or exclusive) or a transaction lock on the key
    // (an SQL expression of type bigint). On a database with a login role per user a session
    // may take only the locks the server's wrappers grant it (the open locks every client takes,
    // record locks of records its user may change), so the engine calls them, in the same
    // statements; locks are given back with the plain unlock calls.
    std::string sessionLock(const std::string& key, bool shared) const;
    std::string transactionLock(const std::string& key) const;
    bool tryAdvisoryLock(int64_t key, bool shared);
    void advisoryUnlock(const std::vector<int64_t>& keys, bool shared);

    // Engine::takeUnknownWrite for this connection.
    bool takeUnknownWrite();

protected:
    // Gives back, on a connection set aside that is about to be closed, the locks of the book
    // that another connection could not take while it holds them: record locks and exclusive
    // opens (shared opens do not conflict). Nothing is sent when there are none.
    void releaseExclusiveLocks(Held& other);
    // Takes on the present connection every open lock and record lock of the book; what another
    // client holds meanwhile, said (empty when all were had).
    std::string takeLocksAgain();
    std::vector<int64_t> heldRecordKeys() const override { return book_.recordKeys(); }

private:
    ConnectionLocks book_;
};

}  // namespace rt::table::pgsql
