// The server engine "PGSQL" on PostgreSQL, through libpq: its tables and the engine itself. The
// connection, the log-on, the dialect and the locks are in the other files of this folder
// (table/README.md names them); the table core (table/sql_core.h) does the rest.
//
// Storage: each table is an SQL table with "_RECNO" (an identity column: record numbers in order
// of appending, never reused), "_DELETED" (the delete mark, 0 or 1) and one column per field:
// character and memo as text (character padded to its width), numeric as double precision,
// logical as smallint 0/1, date as text "YYYYMMDD" (eight blanks when empty). The catalogue tables
// "_TABLES", "_FIELDS" and "_INDEXES" hold the structures, the key expressions and the definition
// of each SQL index as the server reported it when it was built. An index is an expression index
// over the translated key (text keys under COLLATE "C", so keys order by bytes) and the record
// number, so that reading on from a row is one index range.
//
// Every statement that carries a value binds it as a parameter; statements are prepared once per
// connection and text. Table, field and index names are checked before they are put into SQL, and
// key expressions reach SQL only through the key translator.
//
// Locks: a record lock is a session advisory lock on lockKey(table number, record number); an
// open holds the lock on lockKey(table number) shared, or exclusively for an exclusive open. The
// server drops them when the client's connection ends, also when the client dies.
#include "table/pgsql/pgsql_engine.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "table/pgsql/pg_dialect.h"
#include "table/pgsql/pg_lock_book.h"
#include "table/sql_core.h"
#include "value/quit.h"

namespace rt::table::pgsql {
namespace {

std::string quoteIdent(const std::string& checkedName) { return sql::Session::quote(checkedName); }

// ---- the table -------------------------------------------------------------------------------

class PgTable final : public sql::SqlTable {
public:
    PgTable(std::shared_ptr<Db> db, std::string name, bool exclusive)
        : SqlTable(db, std::move(name), kEngineName, exclusive), db_(std::move(db)) {
        db_->cursors.insert(this);
    }
    ~PgTable() override {
        db_->cursors.erase(this);
        closeTable();
    }

    int64_t lastRec() override {
        Result r = db_->run("SELECT coalesce(max(\"_RECNO\"), 0) FROM " + quoteIdent(name()));
        const int64_t last = r.rows() ? r.integer(0, 0) : 0;
        // A new record held here, not yet stored, has the highest number so far.
        return holdsNew() ? std::max(last, cur().recno) : last;
    }

protected:
    std::unique_ptr<sql::LockBook> makeLocks() override {
        auto book = std::make_unique<AdvisoryLocks>(db_, tableId(), *this);
        locks_ = book.get();
        return book;
    }

    void structureLoaded() override {
        const Structure& fs = fields();
        for (size_t i = 0; i < fs.size(); ++i) columns_ += (i ? ", " : "") + quoteIdent(fs[i].name);
    }

    void orderChanged() override {
        if (orderName().empty())
            keyCast_ = "bigint";
        else
            keyCast_ = keyType() == 'N' ? "double precision" : keyType() == 'L' ? "smallint" : "text";
        select_ = "SELECT \"_RECNO\", \"_DELETED\", " + keySql() + ", " + columns_ + " FROM " + quoteIdent(name());
    }

    std::optional<Value> writeField(int pos, const Value& fitted) override {
        const Field& f = fields()[pos];
        Result r = db_->run("UPDATE " + quoteIdent(name()) + " SET " + quoteIdent(f.name) +
                                "=$1 WHERE \"_RECNO\"=$2 RETURNING " + keySql(),
                            {paramOf(stored(f, fitted)), std::to_string(cur().recno)});
        db_->wrote();
        if (r.rows() != 1) return std::nullopt;
        return readKey(r, 0, 0);
    }

    std::optional<Value> writeDeleted(bool mark) override {
        Result r = db_->run("UPDATE " + quoteIdent(name()) +
                                " SET \"_DELETED\"=$1::smallint WHERE \"_RECNO\"=$2::bigint RETURNING " + keySql(),
                            {mark ? "1" : "0", std::to_string(cur().recno)});
        db_->wrote();
        if (r.rows() != 1) return std::nullopt;
        return readKey(r, 0, 0);
    }

    // A new record's number is taken, with its lock, by the statement that stores it.
    bool numbersOnStore() const override { return true; }

    std::optional<Value> insertRecord(Row& row) override {
        if (row.recno == 0) return insertNumbered(row);
        const Structure& fs = fields();
        Params params = {std::to_string(row.recno), row.deleted ? "1" : "0"};
        std::string values = "$1, $2";
        for (size_t i = 0; i < fs.size(); ++i) {
            params.push_back(paramOf(stored(fs[i], row.fields[i])));
            values += ", $" + std::to_string(i + 3);
        }
        Result r = db_->run("INSERT INTO " + quoteIdent(name()) + " (\"_RECNO\", \"_DELETED\"" +
                                (columns_.empty() ? "" : ", ") + columns_ + ") OVERRIDING SYSTEM VALUE VALUES (" +
                                values + ") RETURNING " + keySql(),
                            params);
        db_->wrote();
        if (r.rows() != 1) throw Error("table " + name() + ": the new record was not stored");
        return readKey(r, 0, 0);
    }

    // Stores a new record under the next number of the identity's sequence, locked in a shared
    // open, in one statement: nothing is stored when the lock cannot be had. Without `keepLock`
    // the lock lasts only for the statement's transaction (nobody knows the number before).
    std::optional<Value> insertNumbered(Row& row, bool keepLock = true) {
        const Structure& fs = fields();
        Params params = {quoteIdent(name()), std::to_string(lockKey(tableId())), row.deleted ? "1" : "0"};
        std::string values = "r, $3::smallint";
        for (size_t i = 0; i < fs.size(); ++i) {
            params.push_back(paramOf(stored(fs[i], row.fields[i])));
            const char* type = fs[i].type == FieldType::Numeric   ? "double precision"
                               : fs[i].type == FieldType::Logical ? "smallint"
                                                                  : "text";
            values += ", $" + std::to_string(i + 4) + "::" + type;
        }
        const std::string lock = exclusive() ? std::string("true")
                                 : keepLock  ? db_->sessionLock("$2::bigint + r", false)
                                             : db_->transactionLock("$2::bigint + r");
        Result r =
            db_->run("WITH n AS (SELECT nextval(pg_get_serial_sequence($1, '_RECNO')) AS r), l AS (SELECT r, " + lock +
                         " AS ok FROM n), i AS (INSERT INTO " + quoteIdent(name()) + " (\"_RECNO\", \"_DELETED\"" +
                         (columns_.empty() ? "" : ", ") + columns_ + ") OVERRIDING SYSTEM VALUE SELECT " + values +
                         " FROM l WHERE ok RETURNING " + keySql() + " AS k) SELECT l.r, l.ok, (SELECT k FROM i) FROM l",
                     params);
        db_->wrote();
        if (r.rows() != 1) throw Error("table " + name() + ": the new record was not stored");
        row.recno = r.integer(0, 0);
        if (!r.truth(0, 1)) throw Error("the new record " + std::to_string(row.recno) + " could not be locked");
        if (!exclusive() && keepLock) locks_->adopt(row.recno);
        return readKey(r, 0, 2);
    }

    // One statement: the record's lock, held only for the statement's transaction (so it is given
    // back once the write is committed), and the update under it.
    bool writeRecord(int64_t recno, const FieldValues& values, int attempts) override {
        const auto fitted = fittedValues(values);
        storeHeldNew();
        db_->requireWritable();
        const Structure& fs = fields();
        const int64_t key = lockKey(tableId(), recno);
        Params params = {std::to_string(recno)};
        std::string lock = "true";
        if (!exclusive()) {
            params.push_back(std::to_string(key));
            lock = db_->transactionLock("$2::bigint");
        }
        std::string sets;
        for (const auto& [pos, value] : fitted) {
            params.push_back(paramOf(stored(fs[static_cast<size_t>(pos)], value)));
            sets += (sets.empty() ? "" : ", ") + quoteIdent(fs[static_cast<size_t>(pos)].name) + "=$" +
                    std::to_string(params.size());
        }
        if (sets.empty()) sets = "\"_RECNO\"=\"_RECNO\"";
        const std::string sql = "WITH l AS (SELECT " + lock + " AS ok), u AS (UPDATE " + quoteIdent(name()) + " SET " +
                                sets + " FROM l WHERE l.ok AND \"_RECNO\"=$1::bigint RETURNING \"_RECNO\", " +
                                "\"_DELETED\", " + keySql() + " AS \"_KEY\", " + columns_ +
                                ") SELECT u.*, l.ok FROM l LEFT JOIN u ON true";
        const int okColumn = static_cast<int>(fs.size()) + 3;
        for (int i = 0; i < std::max(1, attempts); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
            // A lock another work area of this process holds is one the server would grant again.
            if (!exclusive()) {
                const void* holder = db_->book().holder(key);
                if (holder != nullptr && holder != locks_) continue;
            }
            Result r = db_->run(sql, params);
            db_->wrote();
            if (r.rows() != 1) break;
            if (!r.null(0, 0)) {
                holdOnly(std::move(rows(r).front()));
                return true;
            }
            if (r.truth(0, okColumn)) break;  // locked, but there is no such record
        }
        setEof();
        return false;
    }

    // One statement, the insert of an append that keeps no lock.
    int64_t addRecord(const FieldValues& values) override {
        const auto fitted = fittedValues(values);
        try {
            storeHeldNew();
            db_->requireWritable();
            Row row;
            for (const Field& f : fields()) row.fields.push_back(blankValue(f));
            for (const auto& [pos, value] : fitted) row.fields[static_cast<size_t>(pos)] = value;
            if (const std::optional<Value> key = insertNumbered(row, false)) row.key = *key;
            const int64_t recno = row.recno;
            holdOnly(std::move(row));
            return recno;
        } catch (const Error& e) {
            lastError_ = e.what();
            return 0;
        }
    }

    // The next number from the identity's sequence and, in a shared open, its lock, in one round
    // trip.
    int64_t reserveRecord(bool* locked) override {
        const std::string lockCol = exclusive() ? std::string("true") : db_->sessionLock("$2::bigint + n", false);
        Params params = {quoteIdent(name())};
        if (!exclusive()) params.push_back(std::to_string(lockKey(tableId())));
        Result r =
            db_->run("SELECT n, " + lockCol + " FROM (SELECT nextval(pg_get_serial_sequence($1, '_RECNO')) AS n) s",
                     params);
        if (r.rows() != 1) throw Error("table " + name() + ": no record number could be reserved");
        const int64_t recno = r.integer(0, 0);
        *locked = exclusive() || r.truth(0, 1);
        if (!exclusive() && *locked) locks_->adopt(recno);
        return recno;
    }

    // Row limits are written into the statements as numbers the engine computed (a few block
    // sizes, so a few statements each): the planner then knows how few rows are wanted and
    // keeps to the index, where a limit given as a parameter left it to guess.
    static std::string limitOf(int n) { return " LIMIT " + std::to_string(n); }

    std::vector<Row> fetchEdge(bool forward, int limit) override {
        const char* dir = forward ? "" : " DESC";
        return rows(db_->run(select_ + " WHERE \"_DELETED\"=0 ORDER BY " + keySql() + dir + ", \"_RECNO\"" + dir +
                             limitOf(limit)));
    }

    std::vector<Row> fetchAfter(const Row& from, bool forward, int limit) override {
        const std::string cmp = forward ? " > " : " < ";
        const char* dir = forward ? "" : " DESC";
        if (orderName().empty())
            return rows(db_->run(select_ + " WHERE \"_DELETED\"=0 AND \"_RECNO\"" + cmp +
                                     "$1::bigint ORDER BY \"_RECNO\"" + dir + limitOf(limit),
                                 {std::to_string(from.recno)}));
        // A row comparison on (key, record number) is one range of the index.
        return rows(db_->run(select_ + " WHERE \"_DELETED\"=0 AND (" + keySql() + ", \"_RECNO\")" + cmp +
                                 "($1::" + keyCast_ + ", $2::bigint) ORDER BY " + keySql() + dir + ", \"_RECNO\"" +
                                 dir + limitOf(limit),
                             {paramOf(from.key), std::to_string(from.recno)}));
    }

    std::vector<Row> fetchRecno(int64_t recno, int after) override {
        const Statement st = recnoStatement(recno, after);
        return rows(db_->run(st.sql, st.params));
    }

    // The record's lock, when it is there and no work area of this process holds it, then the
    // read of the record: in one round trip, and the read sees the record as it stands once
    // locked.
    std::vector<Row> fetchRecnoLocking(int64_t recno, int after, std::optional<bool>* locked) override {
        locked->reset();
        if (exclusive() || db_->book().holder(lockKey(tableId(), recno)) != nullptr) return fetchRecno(recno, after);
        std::vector<Result> r = db_->runBatch({{"SELECT " + db_->sessionLock("$2::bigint", false) + " FROM " +
                                                    quoteIdent(name()) + " WHERE \"_RECNO\"=$1::bigint",
                                                {std::to_string(recno), std::to_string(lockKey(tableId(), recno))}},
                                               recnoStatement(recno, after)});
        db_->require(r[0]);
        *locked = r[0].rows() == 1 && r[0].truth(0, 0);
        if (**locked) locks_->adopt(recno);
        db_->require(r[1]);
        return rows(r[1]);
    }

    std::vector<Row> fetchFrom(const Value& want, const std::optional<Value>& below, int limit, int after) override {
        if (below)
            return rows(db_->run("(" + select_ + " WHERE \"_DELETED\"=0 AND " + keySql() + " >= $1::" + keyCast_ +
                                     " AND " + keySql() + " < $2::" + keyCast_ + " ORDER BY " + keySql() +
                                     ", \"_RECNO\"" + limitOf(limit) + ") UNION ALL (" + select_ +
                                     " WHERE \"_DELETED\"=0 AND " + keySql() + " >= $2::" + keyCast_ + " ORDER BY " +
                                     keySql() + ", \"_RECNO\"" + limitOf(after) + ")",
                                 {paramOf(want), paramOf(*below)}));
        return rows(db_->run(select_ + " WHERE \"_DELETED\"=0 AND " + keySql() + " >= $1::" + keyCast_ + " ORDER BY " +
                                 keySql() + ", \"_RECNO\"" + limitOf(limit),
                             {paramOf(want)}));
    }

    // The record, then the rows after it in the order, by the same comparison as fetchAfter.
    Statement recnoStatement(int64_t recno, int after) const {
        const std::string next = orderName().empty()
                                     ? "\"_RECNO\" > $1::bigint"
                                     : "(" + keySql() + ", \"_RECNO\") > ((SELECT " + keySql() + " FROM " +
                                           quoteIdent(name()) + " WHERE \"_RECNO\"=$1::bigint), $1::bigint)";
        return {"(" + select_ + " WHERE \"_RECNO\"=$1::bigint) UNION ALL (" + select_ + " WHERE \"_DELETED\"=0 AND " +
                    next + " ORDER BY " + keySql() + ", \"_RECNO\"" + limitOf(after) + ")",
                {std::to_string(recno)}};
    }

    std::chrono::milliseconds readAheadAge() const override { return std::chrono::milliseconds(readAheadMs()); }
    // A round trip to the server costs more than reading a few dozen rows: a seek reads the
    // children of a typical folder at once.
    int firstBlock() const override { return 32; }
    // A walk to the end (a menu read whole for a tree) takes one read for menus of the sizes
    // sites have, where blocks growing from the first would cost a round trip each.
    int walkBlock() const override { return 65536; }

private:
    // A fitted value in the form its column stores.
    static Value stored(const Field& f, const Value& v) {
        switch (f.type) {
            case FieldType::Logical: return Value(v.logical() ? 1 : 0);
            case FieldType::Date: return Value(v.date().dtos());
            default: return v;
        }
    }

    Value readKey(const Result& r, int row, int col) const {
        if (r.null(row, col)) return {};
        if (keyType() == 'N' || keyType() == 'L') return Value(r.real(row, col));
        return Value(r.text(row, col));
    }

    static Value readField(const Result& r, int row, int col, const Field& f) {
        switch (f.type) {
            case FieldType::Character: return Value(characterToWidth(r.text(row, col), f));
            case FieldType::Memo: return Value(r.text(row, col));
            case FieldType::Numeric: return Value::number(r.real(row, col), f.decimals);
            case FieldType::Logical: return Value(r.integer(row, col) != 0);
            case FieldType::Date: return Value(Date::fromDtos(r.text(row, col)));
        }
        return {};
    }

    std::vector<Row> rows(const Result& r) const {
        const Structure& fs = fields();
        std::vector<Row> out;
        out.reserve(static_cast<size_t>(r.rows()));
        for (int i = 0; i < r.rows(); ++i) {
            Row row;
            row.recno = r.integer(i, 0);
            row.deleted = r.integer(i, 1) != 0;
            row.key = readKey(r, i, 2);
            row.fields.reserve(fs.size());
            for (size_t c = 0; c < fs.size(); ++c)
                row.fields.push_back(readField(r, i, static_cast<int>(c + 3), fs[c]));
            out.push_back(std::move(row));
        }
        return out;
    }

    std::shared_ptr<Db> db_;
    AdvisoryLocks* locks_ = nullptr;  // the core's lock book, as this dialect made it
    std::string columns_;
    std::string keyCast_, select_;
};

// ---- the engine ------------------------------------------------------------------------------

class PgEngine final : public sql::SqlEngine {
public:
    explicit PgEngine(bool detached = false) : SqlEngine(kEngineName, detached) {}

    // An engine of its own on a second connection made with the options of `first`.
    // After a log-on: the gate's options, and the log-on made on it with the values kept.
    static std::unique_ptr<PgEngine> second(const std::vector<std::pair<std::string, std::string>>& options,
                                            const std::string& where, int connectSeconds, int resultTimeoutMs,
                                            const Credentials& logOn) {
        auto engine = std::make_unique<PgEngine>(true);
        auto db = std::make_shared<Db>(options, where, connectSeconds, resultTimeoutMs);
        if (!logOn.empty()) {
            const LogOnResult r = db->logOnAgain(logOn);
            if (r.outcome != LogOnResult::Outcome::Accepted)
                throw Error("the " + where + " refused the log-on of a second connection" +
                            (r.error.empty() ? std::string() : ": " + r.error));
        }
        engine->attach(std::move(db));
        return engine;
    }

    void connect(const Connection& where, bool create) {
        disconnect();
        auto db = std::make_shared<Db>(where);
        try {
            sql::ensureCatalogue(*db, create);
        } catch (const Error& e) {
            throw Error("the " + db->where() + " cannot be used: " + e.what());
        }
        attach(std::move(db));
    }

    std::string where() const { return current() ? std::static_pointer_cast<Db>(current())->where() : std::string(); }

    Reconnect reconnect(const KeptLock& kept, std::string* error) override {
        if (!current()) {
            if (error) *error = "no database is connected for the engine " + name();
            return Reconnect::Never;
        }
        return std::static_pointer_cast<Db>(current())->reconnect(kept, error);
    }

    bool takeUnknownWrite() override {
        return current() && std::static_pointer_cast<Db>(current())->takeUnknownWrite();
    }

    bool perUserRoles() const override { return current() && std::static_pointer_cast<Db>(current())->perUserRoles(); }

    LogOnResult logOn(const LogOn& who) override {
        if (!current()) {
            LogOnResult r;
            r.error = "no database is connected for the engine " + name();
            return r;
        }
        return std::static_pointer_cast<Db>(current())->logOn(who);
    }

    void keepPassword(const std::string& password) override {
        if (current()) std::static_pointer_cast<Db>(current())->keepPassword(password);
    }

    LogOnResult changeOwnPassword(const std::string& oldPassword, const std::string& newPassword) override {
        if (!current()) {
            LogOnResult r;
            r.error = "no database is connected for the engine " + name();
            return r;
        }
        return std::static_pointer_cast<Db>(current())->changeOwnPassword(oldPassword, newPassword);
    }

protected:
    std::unique_ptr<sql::SqlTable> makeTable(std::shared_ptr<sql::Session> session, std::string name,
                                             bool exclusive) override {
        return std::make_unique<PgTable>(std::static_pointer_cast<Db>(std::move(session)), std::move(name), exclusive);
    }
};

std::shared_ptr<PgEngine>& theEngine() {
    static std::shared_ptr<PgEngine> engine;
    return engine;
}

}  // namespace

Engine& registerEngine() {
    static std::once_flag once;
    std::call_once(once, [] {
        theEngine() = std::make_shared<PgEngine>();
        sql::registerSqlEngine(theEngine());
    });
    return *theEngine();
}

bool connect(const Connection& where, bool create, std::string* error, ConnectFailure* failure) {
    registerEngine();
    if (failure) *failure = ConnectFailure::Other;
    try {
        theEngine()->connect(where, create);
        return true;
    } catch (const Error& e) {
        if (failure && dynamic_cast<const SecureLinkError*>(&e)) *failure = ConnectFailure::SecureLink;
        // Messages are built from libpq's, which never carry the password; cleaned once more.
        const std::string msg = cleanMessage(e.what(), where.password);
        if (error) *error = msg;
        areas().setLastError(msg);
        return false;
    }
}

void disconnect() {
    if (theEngine()) theEngine()->disconnect();
}

ConnectAgain secondConnection() {
    if (!theEngine() || !theEngine()->connected()) return {};
    const auto db = std::static_pointer_cast<Db>(theEngine()->current());
    // The options (the password among them) stay in memory only as long as the function does,
    // and are wiped with it.
    auto options = std::make_shared<Options>();
    // After a log-on the user's role opens only through the gate's log-on.
    auto logOn = std::make_shared<Credentials>(db->credentials());
    options->list = logOn->empty() ? db->secondOptions() : db->gateOptions();
    return [options, logOn, where = db->where(), connectSeconds = db->connectSeconds(),
            resultMs = db->resultTimeoutMs()](std::string* error) -> std::unique_ptr<Engine> {
        try {
            return PgEngine::second(options->list, where, connectSeconds, resultMs, *logOn);
        } catch (const Error& e) {
            if (error) *error = e.what();
        } catch (const QuitApp&) {
            if (error) *error = "the program is ending";
        }
        return nullptr;
    };
}

bool connected() { return theEngine() && theEngine()->connected(); }

std::string describe() { return theEngine() ? theEngine()->where() : std::string(); }

void setReadAheadAge(int milliseconds) { setReadAheadMs(std::max(0, milliseconds)); }

uint64_t roundTrips() { return roundTripCount(); }

}  // namespace rt::table::pgsql
