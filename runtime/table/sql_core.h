// The SQL table core: what every SQL engine does the same way, written once. The catalogue
// ("_TABLES", "_FIELDS", "_INDEXES"), creating and widening tables, checking, building and
// attaching indexes, the record append with its held new record, record writes, the common part
// of record locks, and the engine's connection life. An engine is a dialect: a Session (how a
// statement runs, how a name is quoted and a value bound, how an index definition reads back), a
// LockBook (its lock primitives) and an SqlTable subclass (its reads and writes of records).
// See runtime/table/README.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "table/engine_common.h"

namespace rt::table::sql {

// The rows of a statement read whole, each column as text (its SQL text form) or NULL.
class Rows {
public:
    using Cell = std::optional<std::string>;
    std::vector<std::vector<Cell>> cells;

    int size() const { return static_cast<int>(cells.size()); }
    bool null(int row, int col) const { return !cells[row][col]; }
    // The text of a cell; empty for NULL.
    std::string text(int row, int col) const { return cells[row][col].value_or(std::string()); }
    int64_t integer(int row, int col) const;
};

// Values bound to a statement's parameters in order (1, 2, ...): text, numbers (whole numbers are
// bound as integers), logicals as 1 or 0, dates in their "YYYYMMDD" form.
using Params = std::vector<Value>;

// The column types the core asks a dialect to name.
enum class ColumnType { Text, Int32, Int64, Real, Small };

// What opening a table reads of the catalogue: its number and fields, whether the SQL table is
// there, and, where the dialect reads them with the rest, its indexes and the definitions of the
// SQL indexes as the database reads them back.
struct TableInfo {
    bool listed = false;  // in "_TABLES"
    int64_t tableId = 0;
    Rows fields;  // NAME, TYPE, WIDTH, DECIMALS in field order
    bool present = false;
    bool withIndexes = false;  // the two below were read
    struct Index {
        std::string keyExpression;
        std::string definition;  // as kept in "SQLDEF", where the dialect keeps it
    };
    std::map<std::string, Index> indexes;            // by index name
    std::map<std::string, std::string> definitions;  // by SQL index name
};

// One connection of a dialect to its database, shared by the engine and every table it opens.
// The core runs catalogue and index statements through it; a dialect's table runs its record
// reads and writes through its own, faster means.
class ORB_EXPORT Session {
public:
    virtual ~Session() = default;

    // Runs a statement with values bound in order and returns every row it gives. Throws rt::Error.
    virtual Rows query(const std::string& sql, const Params& params = {}) = 0;
    // Runs a statement without values (definitions, transaction control). Throws rt::Error.
    virtual void exec(const std::string& sql) = 0;
    // The placeholder of parameter n (from 1) in statement text.
    virtual std::string param(int n) const = 0;
    // A checked name as an SQL identifier.
    static std::string quote(const std::string& checkedName) { return "\"" + checkedName + "\""; }

    // Reads what opening `table` needs of the catalogue (see TableInfo). The dialect may read it
    // in one round trip and may take the table's open lock with it (see LockBook::open); when
    // the open goes no further, releaseEarlyOpen() gives that lock back.
    virtual TableInfo readTable(const std::string& table, bool exclusive);
    virtual void releaseEarlyOpen() {}

    // Whether the connection can still be used (the database file is still there, the server has
    // not ended the connection).
    virtual bool usable() const = 0;
    // Called before a write: throws rt::Error when the database can no longer take one.
    virtual void requireWritable() {}
    // The statement that starts a write transaction.
    virtual std::string beginStatement() const { return "BEGIN"; }
    // Within a transaction, keeps other clients from changing a catalogue table until it ends,
    // where the start of the transaction does not already.
    virtual void lockCatalogueTable(const std::string& /*table*/) {}

    // Column types, the record number column and the text order of names.
    virtual std::string typeName(ColumnType t) const = 0;
    virtual std::string recnoColumn() const = 0;  // "_RECNO": numbers in order of appending, never reused
    virtual std::string byteOrder() const { return std::string(); }  // appended to ORDER BY on a text
    // A statement whose rows (one text column) describe the objects no program makes (see
    // Engine::foreignObjects); empty when the dialect has none to look for.
    virtual std::string foreignObjectsQuery() const { return std::string(); }
    // Whether a table of that name is present in the database (catalogue or not).
    virtual bool tablePresent(const std::string& table) = 0;
    // Pads every value of a character column to the width (it was narrower).
    virtual void padColumn(const std::string& table, const std::string& field, int width) = 0;
    // A statement that inserts the columns' values ($1...) or replaces the row with the same key.
    virtual std::string insertOrReplace(const std::string& table, const std::vector<std::string>& columns,
                                        const std::vector<std::string>& keyColumns) const = 0;

    // Indexes: the key translation, the SQL index's name and definition, and the definition as
    // the database reads it back (nothing when there is no such index). When the dialect keeps the
    // definition it read back in the catalogue ("SQLDEF"), an index is usable when the two agree;
    // else when what it reads back is the statement that built it.
    virtual expr::Dialect keyDialect() const = 0;
    virtual std::string sqlIndexName(const std::string& table, const std::string& index, int64_t tableId) const = 0;
    virtual std::string createIndexSql(const std::string& table, const std::string& ixName,
                                       const std::string& keySql) const = 0;
    virtual std::optional<std::string> indexDefinition(const std::string& ixName) = 0;
    virtual bool keepsIndexDefinition() const { return false; }

    // A count of this process's writes to the database: a block read before a write is stale.
    void wrote() { ++writes_; }
    uint64_t writes() const { return writes_; }

private:
    uint64_t writes_ = 0;
};

// A transaction that rolls back unless committed.
class ORB_EXPORT Transaction {
public:
    explicit Transaction(Session& s);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Session& s_;
    bool done_ = false;
};

// Makes the catalogue tables when the database has none and create is set; an rt::Error "it holds
// no table catalogue" when it has none and create is not set.
ORB_EXPORT void ensureCatalogue(Session& s, bool create);

// The record locks of one open table, as a dialect takes them. The core asks for record locks
// only in a shared open.
class ORB_EXPORT LockBook {
public:
    virtual ~LockBook() = default;
    // Takes the open lock (shared, or exclusive for an exclusive open): attempts tries with
    // kLockPauseMs between them. False when another client's open excludes it.
    virtual bool open(bool exclusive, int attempts) = 0;
    // Gives up what the table holds when it closes (may throw when the database is gone).
    virtual void close() = 0;
    virtual bool lock(int64_t recno, int attempts) = 0;
    virtual void unlockAll() = 0;
    virtual bool holds(int64_t recno) const = 0;
};

// One table open in a work area on an SQL engine. The core keeps its structure, order, locks and
// the held new record; the dialect reads and writes records.
class ORB_EXPORT SqlTable : public BlockCursor {
public:
    SqlTable(std::shared_ptr<Session> session, std::string name, std::string engineName, bool exclusive);

    // Loads the structure from the catalogue, checks the table is there, takes the open lock and
    // goes to the first record. Throws rt::Error for a missing table or one held elsewhere.
    void openTable(int attempts);

    const std::string& name() const override { return name_; }
    const std::string& engineName() const override { return engineName_; }
    const Structure& structure() const override { return fields_; }
    bool exclusive() const override { return exclusive_; }

    void put(int pos, const Value& value) override;
    bool append() override;
    void markDeleted() override { setDeleted(true); }
    void recall() override { setDeleted(false); }

    bool lock(int64_t recno, int attempts) override;
    void unlock() override;
    bool locked(int64_t recno) const override { return exclusive_ || locks_->holds(recno); }

    bool indexUsable(std::string_view name, std::string_view keyExpression = {}) override;
    void createIndex(std::string_view keyExpression, std::string_view name) override;
    void setIndexes(const std::vector<std::string>& names) override;
    std::string orderName() const override { return orderName_; }

    // Every other write is committed when it is made.
    void commit() override { storeHeldNew(); }

protected:
    // The dialect's part. Each reads or writes the current record (cur()).
    //
    // The lock book of this table (made once the structure is loaded).
    virtual std::unique_ptr<LockBook> makeLocks() = 0;
    // The structure is loaded: the dialect prepares its column lists.
    virtual void structureLoaded() {}
    // The order changed (orderName(), keySql(), keyType()): the dialect's statements follow it.
    virtual void orderChanged() = 0;
    // Writes one field's fitted value, or the delete mark, and returns the record's key as it now
    // stands (nothing when the record is not found).
    virtual std::optional<Value> writeField(int pos, const Value& fitted) = 0;
    virtual std::optional<Value> writeDeleted(bool mark) = 0;
    // Stores a new record with its number and every field and returns its key (nothing when it
    // cannot be read back). Throws rt::Error when the record cannot be stored.
    virtual std::optional<Value> insertRecord(Row& row) = 0;
    // Whether insertRecord takes the number (and the lock) of a new record whose number is 0: the
    // append then reserves nothing, and the number is taken when the record is stored or its
    // number is first asked for (reserveHeld).
    virtual bool numbersOnStore() const { return false; }
    // Reserves the next record number (in order of appending, never reused) and, in a shared
    // open, locks it: *locked tells whether that lock was had. Throws rt::Error.
    virtual int64_t reserveRecord(bool* locked) = 0;

    // Gives up the held new record (stored if it can be) and the locks. A dialect calls it from its
    // destructor, while its own part is still there.
    void closeTable() noexcept;

    void storeNew(Row& row) final;
    void reserveHeld(Row& row) final;
    uint64_t writeCount() const override { return session_->writes(); }
    char keyType() const override { return keyType_; }

    Session& session() const { return *session_; }
    LockBook& locks() const { return *locks_; }
    int64_t tableId() const { return tableId_; }
    const std::string& keySql() const { return keySql_; }
    const Structure& fields() const { return fields_; }

private:
    void setOrder(std::string orderName, std::string keySql, char type);
    void requireLock() const;
    // The held new record's invariants, checked at each change in the checked builds: its number
    // is reserved and locked (unless the open is exclusive), or, where the statement that stores
    // it takes the number, not taken yet.
    void checkHeldNew() const;
    void setDeleted(bool mark);
    expr::SqlKey translate(std::string_view keyExpression) const;
    struct StoredIndex {
        std::string keyExpression;
        std::string definition;  // as read back when built, where the dialect keeps it
    };
    std::optional<StoredIndex> storedIndex(const std::string& index);
    // The indexes and SQL index definitions the open read with the structure (where the dialect
    // reads them then). They serve the index checks and attaches that follow the open as a block
    // read ahead serves skips: while younger than the read-ahead age and before this process
    // writes.
    struct IndexesRead {
        std::map<std::string, TableInfo::Index> indexes;
        std::map<std::string, std::string> definitions;
        std::chrono::steady_clock::time_point at;
        uint64_t writes = 0;
    };
    bool indexesReadCurrent() const;
    std::optional<IndexesRead> indexesRead_;

    std::shared_ptr<Session> session_;
    std::string name_;
    std::string engineName_;
    bool exclusive_;
    int64_t tableId_ = 0;
    Structure fields_;
    std::unique_ptr<LockBook> locks_;
    std::string orderName_, keySql_;
    char keyType_ = 'N';
};

// An SQL engine: one connection (Session) at a time, and the catalogue work on it.
class ORB_EXPORT SqlEngine : public Engine {
public:
    // A detached engine is one no work area uses (a second connection for another thread): its
    // connection changes leave the work areas alone.
    explicit SqlEngine(std::string name, bool detached = false) : name_(std::move(name)), detached_(detached) {}

    const std::string& name() const override { return name_; }
    bool connected() const override { return session_ != nullptr && session_->usable(); }
    std::unique_ptr<Table> open(std::string_view table, bool exclusive, int attempts) override;
    bool exists(std::string_view table) override;
    void create(std::string_view table, const Structure& fields) override;
    void widenField(std::string_view table, std::string_view field, int width) override;
    std::vector<std::string> tables() override;
    std::vector<std::string> foreignObjects() override;

    // Takes a new connection, closing every work area of this engine's previous one.
    void attach(std::shared_ptr<Session> session);
    // Closes every work area of this engine and the connection.
    void disconnect();
    // The connection; nullptr when not connected.
    const std::shared_ptr<Session>& current() const { return session_; }

protected:
    // A table object of the dialect, not yet opened.
    virtual std::unique_ptr<SqlTable> makeTable(std::shared_ptr<Session> session, std::string name, bool exclusive) = 0;
    // The connection; an rt::Error when not connected.
    std::shared_ptr<Session> session() const;

private:
    std::string name_;
    bool detached_ = false;
    std::shared_ptr<Session> session_;
};

// Registers an engine with the work areas, its engine-qualified operations and the field resolver.
ORB_EXPORT void registerSqlEngine(std::shared_ptr<Engine> engine);

}  // namespace rt::table::sql
