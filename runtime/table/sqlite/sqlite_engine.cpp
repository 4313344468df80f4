// The embedded engine on SQLite.
//
// Storage: each table is an SQL table with "_RECNO" INTEGER PRIMARY KEY AUTOINCREMENT (record
// numbers in order of appending, never reused), "_DELETED" (the delete mark) and one column per
// field: character and memo as TEXT (character padded to its width), numeric as REAL, logical as
// INTEGER 0/1, date as TEXT "YYYYMMDD" (eight blanks when empty). The catalogue tables "_TABLES",
// "_FIELDS" and "_INDEXES" hold the structures and the key expressions. An index is an SQL
// expression index over the translated key; queries repeat the same SQL text so SQLite uses it.
//
// Reading: the shared block cursor (table/engine_common.h) fetches rows in blocks in index order
// and serves skips from a block while it is young (the read-ahead age) and this process has not
// written since.
#include "table/sqlite/sqlite_engine.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include "contracts/engine_ops.h"
#include "expr/expr.h"
#include "table/engine_common.h"
#include "table/reclock.h"

namespace rt::table::sqlite {
namespace {

std::atomic<int> gReadAheadMs{50};
std::chrono::milliseconds readAheadAge() { return std::chrono::milliseconds(gReadAheadMs.load()); }

std::string quoteIdent(const std::string& checkedName) { return "\"" + checkedName + "\""; }

// ---- a thin RAII layer over the C API --------------------------------------------------------

class Db;

class Stmt {
public:
    Stmt() = default;
    Stmt(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
            throw Error(std::string("database error: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
    Stmt& operator=(Stmt&& o) noexcept {
        std::swap(db_, o.db_);
        std::swap(st_, o.st_);
        return *this;
    }
    bool valid() const { return st_ != nullptr; }

    Stmt& reset() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        return *this;
    }
    Stmt& bind(int i, const std::string& s) {
        sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, int64_t n) {
        sqlite3_bind_int64(st_, i, n);
        return *this;
    }
    Stmt& bindDouble(int i, double d) {
        sqlite3_bind_double(st_, i, d);
        return *this;
    }
    // Binds a key or field value in its stored form.
    Stmt& bindValue(int i, const Value& v) {
        switch (v.type()) {
            case Value::Type::Text: return bind(i, v.text());
            case Value::Type::Number: {
                // Whole numbers as integers, so that a range on the record number searches by rowid.
                const double d = v.number();
                if (d == static_cast<double>(static_cast<int64_t>(d)) && d > -9e15 && d < 9e15)
                    return bind(i, static_cast<int64_t>(d));
                return bindDouble(i, d);
            }
            case Value::Type::Logical: return bind(i, int64_t(v.logical() ? 1 : 0));
            case Value::Type::Date: return bind(i, v.date().dtos());
            default: sqlite3_bind_null(st_, i); return *this;
        }
    }
    // One step: true when a row is there. Errors become rt::Error.
    bool step() {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        const std::string msg = sqlite3_errmsg(db_);
        sqlite3_reset(st_);
        throw Error("database error: " + msg);
    }
    void run() {
        step();
        sqlite3_reset(st_);
    }
    int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
    double real(int col) const { return sqlite3_column_double(st_, col); }
    std::string text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
    }
    int columnType(int col) const { return sqlite3_column_type(st_, col); }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
};

// A file as the system knows it: device and inode.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// The file at the path (followed through links), or for the files beside a database the entry
// itself (not followed): nothing when there is no regular file.
std::optional<FileId> fileIdOf(const std::string& path, bool follow = true) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The first 100 bytes of a database file: its header.
constexpr size_t kHeaderSize = 100;
using Header = std::array<unsigned char, kHeaderSize>;

uint32_t bigEndian32(const Header& h, size_t at) {
    return (uint32_t(h[at]) << 24) | (uint32_t(h[at + 1]) << 16) | (uint32_t(h[at + 2]) << 8) | uint32_t(h[at + 3]);
}

// Header fields: the page size and the application's own number, which this engine sets to a
// random stamp for each database, so that another database copied over the file shows. (The file
// change counter says nothing here: in WAL mode each connection writes its own into page 1, so
// the file's goes up and down.)
constexpr size_t kPageSizeAt = 16, kStampAt = 60;
constexpr const char kHeaderMagic[] = "SQLite format 3";

// One connection to the database file, shared by every table this process opens.
class Db {
public:
    Db(const std::string& path, bool create) : path_(path) {
        struct stat st {};
        if (!create && ::stat(path.c_str(), &st) != 0)
            throw Error("the database file " + path + " does not exist");
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                          SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error("cannot open the database " + path + ": " + msg);
        }
        try {
            sqlite3_busy_timeout(db_, 10000);
            sqlite3_extended_result_codes(db_, 1);
            // The first statement reads the file header: a file that is not a database fails here.
            exec("PRAGMA journal_mode=WAL");
            exec("PRAGMA synchronous=NORMAL");
            exec("PRAGMA foreign_keys=OFF");
            const bool hasCatalogue =
                Stmt(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='_TABLES'").step();
            if (!hasCatalogue) {
                if (!create) throw Error("it holds no table catalogue");
                exec("BEGIN IMMEDIATE");
                exec("CREATE TABLE IF NOT EXISTS _TABLES (NAME TEXT PRIMARY KEY, ID INTEGER UNIQUE NOT NULL)");
                exec("CREATE TABLE IF NOT EXISTS _FIELDS (TNAME TEXT NOT NULL, POS INTEGER NOT NULL, "
                     "NAME TEXT NOT NULL, TYPE TEXT NOT NULL, WIDTH INTEGER NOT NULL, "
                     "DECIMALS INTEGER NOT NULL, PRIMARY KEY (TNAME, POS))");
                exec("CREATE TABLE IF NOT EXISTS _INDEXES (TNAME TEXT NOT NULL, NAME TEXT NOT NULL, "
                     "KEYEXPR TEXT NOT NULL, PRIMARY KEY (TNAME, NAME))");
                exec("COMMIT");
            }
            stamp_ = ensureStamp();
        } catch (const Error& e) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error("the file " + path + " cannot be used as a database: " +
                        stripPrefix(e.what()));
        }
        // What this connection has open, to tell later whether the files at these paths are still
        // the same ones.
        // SQLite keeps the log and its index beside the file a link leads to.
        if (char* real = ::realpath(path_.c_str(), nullptr)) {
            realPath_ = real;
            std::free(real);
        } else {
            realPath_ = path_;
        }
        fileId_ = fileIdOf(path_);
        walId_ = fileIdOf(realPath_ + "-wal", false);
        shmId_ = fileIdOf(realPath_ + "-shm", false);
        std::optional<Header> h;
        if (readHeader(&h) && h) pageSize_ = (uint32_t(h->at(kPageSizeAt)) << 8) | h->at(kPageSizeAt + 1);
    }
    ~Db() { sqlite3_close_v2(db_); }

    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }
    std::string lockPath() const { return path_ + ".lck"; }

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw Error("database error: " + msg);
        }
    }

    void wrote() { ++ownWrites_; }

    // True when the file at the path is no longer the database this connection opened: removed,
    // renamed, replaced by another file, or overwritten in place with another database (as far as
    // its header tells). SQLite in WAL mode would go on writing into a removed file, where every
    // change is lost while it reports success, and its write-ahead log would be taken for the log
    // of whatever file now has the name. Once found, the connection lets go of the path (see
    // letGo) and stays lost.
    bool moved() const {
        if (lost_) return true;
        int hasMoved = 0;
        const bool gone = sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &hasMoved) != SQLITE_OK ||
                          hasMoved != 0 || fileIdOf(path_) != fileId_;
        if (gone || overwritten()) letGo(gone);
        return lost_;
    }
    // Called before every write: a change to a database that is gone is refused, not lost.
    void requirePresent() const {
        if (moved()) throw Error("the database file " + path_ + " has been removed or replaced");
    }
    uint64_t ownWrites() const { return ownWrites_; }

private:
    static std::string stripPrefix(const std::string& m) {
        const std::string p = "database error: ";
        return m.rfind(p, 0) == 0 ? m.substr(p.size()) : m;
    }

    // The database's stamp (its user version): a random number given once, the first time this
    // engine connects. Two connections that come at once agree, as the stamp is read and set in
    // one write transaction. A database that cannot be written keeps what it has.
    uint32_t ensureStamp() {
        auto read = [this] {
            Stmt st(db_, "PRAGMA user_version");
            return st.step() ? static_cast<uint32_t>(st.integer(0)) : 0u;
        };
        uint32_t stamp = read();
        if (stamp != 0) return stamp;
        try {
            exec("BEGIN IMMEDIATE");
            stamp = read();
            if (stamp == 0) {
                std::random_device random;
                std::uniform_int_distribution<uint32_t> pick(1, 0x7fffffff);
                stamp = pick(random);
                exec("PRAGMA user_version=" + std::to_string(stamp));
            }
            exec("COMMIT");
        } catch (const Error&) {
            try { exec("ROLLBACK"); } catch (const Error&) {}
            stamp = read();
        }
        return stamp;
    }

    // Whether the file at the path, still the same file, now holds another database: not a
    // database header any more, another page size, or another database's stamp. A stamp of 0 in
    // the file says nothing (it may still be in the write-ahead log), nor does any stamp when this
    // connection could not learn its own. Only what never changes in a database's own file
    // counts: a wrong verdict would take the log away from under the other clients.
    bool overwritten() const {
        std::optional<Header> h;
        if (!readHeader(&h)) return false;
        if (!h) return pageSize_ != 0;  // it had a header when connected
        if (std::memcmp(h->data(), kHeaderMagic, sizeof kHeaderMagic) != 0) return true;
        if (pageSize_ != 0 && ((uint32_t(h->at(kPageSizeAt)) << 8) | h->at(kPageSizeAt + 1)) != pageSize_) return true;
        const uint32_t stamp = bigEndian32(*h, kStampAt);
        return stamp_ != 0 && stamp != 0 && stamp != stamp_;
    }

    // The header of the file this connection has open, read through SQLite's own descriptor: a
    // descriptor of our own, once closed, would drop every lock the process holds on the file
    // (POSIX record locks belong to the process and the file), SQLite's among them. False when it
    // cannot be read (nothing known); an empty header when the file is shorter than one.
    bool readHeader(std::optional<Header>* header) const {
        sqlite3_file* file = nullptr;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
            !file->pMethods)
            return false;
        Header h{};
        const int rc = file->pMethods->xRead(file, h.data(), static_cast<int>(h.size()), 0);
        if (rc == SQLITE_IOERR_SHORT_READ) {
            header->reset();
            return true;
        }
        if (rc != SQLITE_OK) return false;
        *header = h;
        return true;
    }

    // Lets go of the path once the database is found gone: nothing of this connection may reach
    // the file that now has the name. Closing must not checkpoint (the log would be copied into
    // a file overwritten in place), and the write-ahead log and its index beside the path, which
    // belong to the old file, are removed, so the next program that opens the path does not read
    // the old file's pages into the new one. When the old file lives on under another name, what
    // its log holds is first copied into it (through this connection's own descriptors, which
    // still reach the old file).
    void letGo(bool renamedOrRemoved) const {
        lost_ = true;
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (renamedOrRemoved) sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        const std::pair<const char*, std::optional<FileId>> own[] = {{"-wal", walId_}, {"-shm", shmId_}};
        for (const auto& [suffix, id] : own) {
            const std::string file = realPath_ + suffix;
            if (id && fileIdOf(file, false) == id) ::unlink(file.c_str());
        }
    }

    std::string path_, realPath_;
    sqlite3* db_ = nullptr;
    uint64_t ownWrites_ = 0;
    uint32_t stamp_ = 0;
    std::optional<FileId> fileId_, walId_, shmId_;
    uint32_t pageSize_ = 0;
    mutable bool lost_ = false;
};

// A transaction that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!done_) {
            try { db_.exec("ROLLBACK"); } catch (...) {}
        }
    }
    void commit() {
        db_.exec("COMMIT");
        done_ = true;
    }

private:
    Db& db_;
    bool done_ = false;
};

Structure loadStructure(Db& db, const std::string& table, int64_t* tableId) {
    Stmt t(db.handle(), "SELECT ID FROM _TABLES WHERE NAME=?1");
    t.bind(1, table);
    if (!t.step()) throw Error("table " + table + " does not exist");
    *tableId = t.integer(0);
    Stmt f(db.handle(), "SELECT NAME, TYPE, WIDTH, DECIMALS FROM _FIELDS WHERE TNAME=?1 ORDER BY POS");
    f.bind(1, table);
    Structure s;
    while (f.step()) {
        Field fd;
        fd.name = f.text(0);
        const std::string type = f.text(1);
        fd.type = static_cast<FieldType>(type.empty() ? 'C' : type[0]);
        fd.width = static_cast<int>(f.integer(2));
        fd.decimals = static_cast<int>(f.integer(3));
        s.push_back(fd);
    }
    // The catalogue is data: check it before any of its names reaches SQL.
    return checkStructure(s);
}

std::string sqlIndexName(const std::string& table, const std::string& index) {
    return "_IX_" + table + "_" + index;
}

std::string createIndexSql(const std::string& table, const std::string& index, const std::string& keySql) {
    return "CREATE INDEX " + quoteIdent(sqlIndexName(table, index)) + " ON " + quoteIdent(table) +
           "(" + keySql + ")";
}

// ---- the cursor ------------------------------------------------------------------------------

class SqliteTable final : public BlockCursor {
public:
    SqliteTable(std::shared_ptr<Db> db, std::string name, bool exclusive, int attempts)
        : db_(std::move(db)), name_(std::move(name)), exclusive_(exclusive) {
        fields_ = loadStructure(*db_, name_, &tableId_);
        Stmt present(db_->handle(), "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
        if (!present.bind(1, name_).step())
            throw Error("table " + name_ + " is in the catalogue but not in the database");
        locks_ = std::make_unique<RecordLocks>(db_->lockPath(), tableId_);
        if (!locks_->open(exclusive, attempts))
            throw Error(std::string("table ") + name_ +
                        (exclusive ? " is in use by another client" : " is opened exclusively by another client"));
        std::string cols;
        for (const Field& f : fields_) cols += ", " + quoteIdent(f.name);
        selectCols_ = "SELECT \"_RECNO\", \"_DELETED\", {KEY}" + cols + " FROM " + quoteIdent(name_);
        setNaturalOrder();
        goTop();
    }

    const std::string& name() const override { return name_; }
    const std::string& engineName() const override { return engineName_; }
    const Structure& structure() const override { return fields_; }
    bool exclusive() const override { return exclusive_; }

    int64_t lastRec() override {
        Stmt& st = prepared(kLastRec, [] { return std::string("SELECT seq FROM sqlite_sequence WHERE name=?1"); });
        st.reset().bind(1, name_);
        const int64_t n = st.step() ? st.integer(0) : 0;
        st.reset();
        return n;
    }

    // -- fields --

    void put(int pos, const Value& value) override {
        rangeCheck(pos);
        if (eof()) throw Error("table " + name_ + ": no record to write at end of file");
        requireLock();
        if (holdsNew()) {
            try {
                db_->requirePresent();
            } catch (...) {
                dropNew();
                throw;
            }
            putNew(pos, value);
            return;
        }
        db_->requirePresent();
        const Field& f = fields_[pos];
        const Value fitted = fitValue(f, value);
        Stmt st(db_->handle(), "UPDATE " + quoteIdent(name_) + " SET " + quoteIdent(f.name) +
                                   "=?1 WHERE \"_RECNO\"=?2");
        bindStored(st, 1, f, fitted);
        st.bind(2, cur().recno);
        st.run();
        db_->wrote();
        cur().fields[pos] = fitted;
        refreshKey();
    }

    ~SqliteTable() override {
        try {
            storeHeldNew();
        } catch (...) {
            // Closed without a commit while the database went away: the record is not there.
        }
    }

    // Reserves the next record number (in order of appending, never reused) and locks it; the
    // record itself is written with its fields later (BlockCursor::storeHeldNew).
    bool append() override {
        try {
            storeHeldNew();
            db_->requirePresent();
            int64_t recno = 0;
            {
                Transaction tx(*db_);
                Stmt up(db_->handle(), "UPDATE sqlite_sequence SET seq=max(seq, (SELECT coalesce(max(\"_RECNO\"), 0) FROM " +
                                           quoteIdent(name_) + ")) + 1 WHERE name=?1");
                up.bind(1, name_).run();
                if (sqlite3_changes(db_->handle()) == 0) {
                    Stmt first(db_->handle(), "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, coalesce(max(\"_RECNO\"), 0) + 1 FROM " +
                                                  quoteIdent(name_));
                    first.bind(1, name_).run();
                }
                Stmt seq(db_->handle(), "SELECT seq FROM sqlite_sequence WHERE name=?1");
                if (!seq.bind(1, name_).step()) throw Error("table " + name_ + ": no record number could be reserved");
                recno = seq.integer(0);
                seq.reset();
                tx.commit();
            }
            db_->wrote();
            if (!exclusive_ && !locks_->lock(recno, 1)) {
                lastError_ = "the new record " + std::to_string(recno) + " could not be locked";
                return false;
            }
            Row row;
            row.recno = recno;
            for (const Field& f : fields_) row.fields.push_back(blankValue(f));
            holdNew(std::move(row));
            return true;
        } catch (const Error& e) {
            lastError_ = e.what();
            return false;
        }
    }

    void markDeleted() override { setDeleted(true); }
    void recall() override { setDeleted(false); }

    // -- locks --

    bool lock(int64_t recno, int attempts) override {
        if (exclusive_) return true;
        return locks_->lock(recno, attempts);
    }
    void unlock() override {
        try {
            storeHeldNew();
        } catch (...) {
            locks_->unlockAll();
            throw;
        }
        locks_->unlockAll();
    }
    bool locked(int64_t recno) const override { return exclusive_ || locks_->holds(recno); }

    // -- indexes --

    bool indexUsable(std::string_view indexName, std::string_view keyExpression) override {
        try {
            const std::string index = checkName(indexName, "index");
            const std::optional<std::string> stored = storedKey(index);
            if (!stored) return false;
            const std::string keySql = translate(*stored).sql;
            if (!keyExpression.empty() && translate(keyExpression).sql != keySql) return false;
            Stmt st(db_->handle(), "SELECT sql FROM sqlite_master WHERE type='index' AND name=?1");
            st.bind(1, sqlIndexName(name_, index));
            return st.step() && st.text(0) == createIndexSql(name_, index, keySql);
        } catch (const Error& e) {
            lastError_ = e.what();
            return false;
        }
    }

    void createIndex(std::string_view keyExpression, std::string_view indexName) override {
        const std::string index = checkName(indexName, "index");
        const std::string keySql = translate(keyExpression).sql;
        storeHeldNew();
        db_->requirePresent();
        Transaction tx(*db_);
        // Another client may have built the same index meanwhile: then there is nothing to do.
        if (!indexUsable(index, keyExpression)) {
            db_->exec("DROP INDEX IF EXISTS " + quoteIdent(sqlIndexName(name_, index)));
            db_->exec(createIndexSql(name_, index, keySql));
            Stmt st(db_->handle(), "INSERT OR REPLACE INTO _INDEXES (TNAME, NAME, KEYEXPR) VALUES (?1, ?2, ?3)");
            st.bind(1, name_).bind(2, index).bind(3, std::string(keyExpression));
            st.run();
        }
        tx.commit();
        db_->wrote();
    }

    void setIndexes(const std::vector<std::string>& names) override {
        storeHeldNew();
        std::optional<expr::SqlKey> first;
        std::string firstName;
        for (const std::string& n : names) {
            const std::string index = checkName(n, "index");
            const std::optional<std::string> stored = storedKey(index);
            if (!stored) throw Error("table " + name_ + " has no index " + index);
            expr::SqlKey key = translate(*stored);
            if (!first) {
                first = std::move(key);
                firstName = index;
            }
        }
        if (!first) {
            setNaturalOrder();
        } else {
            orderName_ = firstName;
            keySql_ = first->sql;
            keyType_ = first->type;
            statements_.clear();
        }
        goTop();
    }

    std::string orderName() const override { return orderName_; }

    // Every other write is committed when it is made.
    void commit() override { storeHeldNew(); }

protected:
    std::vector<Row> fetchEdge(bool forward, int limit) override {
        Stmt& st = prepared(forward ? kFirst : kLast, [&] {
            const char* dir = forward ? "" : " DESC";
            return selectSql() + " WHERE \"_DELETED\"=0 ORDER BY " + keySql_ + dir + ", \"_RECNO\"" +
                   dir + " LIMIT ?1";
        });
        st.reset().bind(1, int64_t(limit));
        return readRows(st, limit);
    }

    std::vector<Row> fetchAfter(const Row& from, bool forward, int limit) override {
        Stmt& st = prepared(forward ? kNext : kPrev, [&] {
            // A range on the key alone lets SQLite search the index; records with the same key
            // are told apart by record number. (A row-value comparison would scan the index.)
            const std::string cmp = forward ? ">" : "<";
            const char* dir = forward ? "" : " DESC";
            return selectSql() + " WHERE \"_DELETED\"=0 AND " + keySql_ + " " + cmp + "= ?1 AND (" +
                   keySql_ + " " + cmp + " ?1 OR \"_RECNO\" " + cmp + " ?2) ORDER BY " + keySql_ + dir +
                   ", \"_RECNO\"" + dir + " LIMIT ?3";
        });
        st.reset().bindValue(1, from.key).bind(2, from.recno).bind(3, int64_t(limit));
        return readRows(st, limit);
    }

    std::vector<Row> fetchRecno(int64_t recno, int after) override {
        Stmt& st = prepared(kGoto, [&] {
            const std::string keyOf = "(SELECT " + keySql_ + " FROM " + quoteIdent(name_) + " WHERE \"_RECNO\"=?1)";
            return selectSql() + " WHERE \"_RECNO\"=?1 UNION ALL SELECT * FROM (" + selectSql() +
                   " WHERE \"_DELETED\"=0 AND " + keySql_ + " >= " + keyOf + " AND (" + keySql_ + " > " + keyOf +
                   " OR \"_RECNO\" > ?1) ORDER BY " + keySql_ + ", \"_RECNO\" LIMIT ?2)";
        });
        st.reset().bind(1, recno).bind(2, int64_t(after));
        return readRows(st, after + 1);
    }

    std::vector<Row> fetchFrom(const Value& want, const std::optional<Value>& below, int limit, int after) override {
        if (!below) {
            Stmt& st = prepared(kSeek, [&] {
                return selectSql() + " WHERE \"_DELETED\"=0 AND " + keySql_ + " >= ?1 ORDER BY " + keySql_ +
                       ", \"_RECNO\" LIMIT ?2";
            });
            st.reset().bindValue(1, want).bind(2, int64_t(limit));
            return readRows(st, limit);
        }
        Stmt& st = prepared(kSeekGroup, [&] {
            return "SELECT * FROM (" + selectSql() + " WHERE \"_DELETED\"=0 AND " + keySql_ + " >= ?1 AND " +
                   keySql_ + " < ?3 ORDER BY " + keySql_ + ", \"_RECNO\" LIMIT ?2) UNION ALL SELECT * FROM (" +
                   selectSql() + " WHERE \"_DELETED\"=0 AND " + keySql_ + " >= ?3 ORDER BY " + keySql_ +
                   ", \"_RECNO\" LIMIT ?4)";
        });
        st.reset().bindValue(1, want).bind(2, int64_t(limit)).bindValue(3, *below).bind(4, int64_t(after));
        return readRows(st, limit + after);
    }

    void storeNew(Row& row) override {
        db_->requirePresent();
        Stmt& st = prepared(kInsert, [&] {
            std::string cols = "\"_RECNO\", \"_DELETED\"", params = "?1, ?2";
            for (size_t i = 0; i < fields_.size(); ++i) {
                cols += ", " + quoteIdent(fields_[i].name);
                params += ", ?" + std::to_string(i + 3);
            }
            return "INSERT INTO " + quoteIdent(name_) + " (" + cols + ") VALUES (" + params + ")";
        });
        st.reset().bind(1, row.recno).bind(2, int64_t(row.deleted ? 1 : 0));
        for (size_t i = 0; i < fields_.size(); ++i) bindStored(st, static_cast<int>(i + 3), fields_[i], row.fields[i]);
        st.run();
        db_->wrote();
        refreshKey();
    }

    uint64_t writeCount() const override { return db_->ownWrites(); }
    std::chrono::milliseconds readAheadAge() const override { return sqlite::readAheadAge(); }
    char keyType() const override { return keyType_; }

private:
    enum StatementKind { kFirst, kLast, kNext, kPrev, kGoto, kSeek, kSeekGroup, kLastRec, kInsert, kKeyOf, kCount };

    Stmt& prepared(StatementKind kind, const std::function<std::string()>& sql) {
        auto it = statements_.find(kind);
        if (it == statements_.end()) it = statements_.emplace(kind, Stmt(db_->handle(), sql())).first;
        return it->second;
    }

    std::string selectSql() const {
        std::string s = selectCols_;
        s.replace(s.find("{KEY}"), 5, keySql_);
        return s;
    }

    void setNaturalOrder() {
        orderName_.clear();
        keySql_ = "\"_RECNO\"";
        keyType_ = 'N';
        statements_.clear();
    }

    expr::SqlKey translate(std::string_view keyExpression) const {
        return expr::translateKey(expr::Expression::parse(keyExpression), expr::Dialect::SQLite,
                                  keyFieldInfos(fields_));
    }

    std::optional<std::string> storedKey(const std::string& index) {
        Stmt st(db_->handle(), "SELECT KEYEXPR FROM _INDEXES WHERE TNAME=?1 AND NAME=?2");
        st.bind(1, name_).bind(2, index);
        if (!st.step()) return std::nullopt;
        return st.text(0);
    }

    void bindStored(Stmt& st, int i, const Field& f, const Value& v) const {
        switch (f.type) {
            case FieldType::Logical: st.bind(i, int64_t(v.logical() ? 1 : 0)); break;
            case FieldType::Date: st.bind(i, v.date().dtos()); break;
            case FieldType::Numeric: st.bindDouble(i, v.number()); break;
            default: st.bind(i, v.text()); break;
        }
    }

    Value readField(const Stmt& st, int col, const Field& f) const {
        switch (f.type) {
            case FieldType::Character: return Value(characterToWidth(st.text(col), f));
            case FieldType::Memo: return Value(st.text(col));
            case FieldType::Numeric: return Value::number(st.real(col), f.decimals);
            case FieldType::Logical: return Value(st.integer(col) != 0);
            case FieldType::Date: return Value(Date::fromDtos(st.text(col)));
        }
        return {};
    }

    Value readKey(const Stmt& st, int col) const {
        switch (st.columnType(col)) {
            case SQLITE_INTEGER:
            case SQLITE_FLOAT: return Value(st.real(col));
            case SQLITE_NULL: return Value();
            default: return Value(st.text(col));
        }
    }

    std::vector<Row> readRows(Stmt& st, int limit) {
        std::vector<Row> rows;
        while (static_cast<int>(rows.size()) < limit && st.step()) {
            Row r;
            r.recno = st.integer(0);
            r.deleted = st.integer(1) != 0;
            r.key = readKey(st, 2);
            r.fields.reserve(fields_.size());
            for (size_t i = 0; i < fields_.size(); ++i)
                r.fields.push_back(readField(st, static_cast<int>(i + 3), fields_[i]));
            rows.push_back(std::move(r));
        }
        st.reset();
        return rows;
    }

    // After a write the current record's key may have changed; read it back from the database.
    void refreshKey() {
        Stmt& st = prepared(kKeyOf, [&] {
            return "SELECT " + keySql_ + " FROM " + quoteIdent(name_) + " WHERE \"_RECNO\"=?1";
        });
        st.reset().bind(1, cur().recno);
        if (st.step()) cur().key = readKey(st, 0);
        st.reset();
        holdOnly(std::move(cur()));
    }

    void requireLock() const {
        if (!exclusive_ && !locks_->holds(cur().recno))
            throw Error("record " + std::to_string(cur().recno) + " of " + name_ +
                        " must be locked before it is changed");
    }

    void setDeleted(bool mark) {
        if (eof()) throw Error("table " + name_ + ": no record to delete at end of file");
        requireLock();
        db_->requirePresent();
        storeHeldNew();
        Stmt st(db_->handle(), "UPDATE " + quoteIdent(name_) + " SET \"_DELETED\"=?1 WHERE \"_RECNO\"=?2");
        st.bind(1, int64_t(mark ? 1 : 0)).bind(2, cur().recno);
        st.run();
        db_->wrote();
        cur().deleted = mark;
        refreshKey();
    }

    std::shared_ptr<Db> db_;
    std::string name_;
    std::string engineName_ = kEngineName;
    bool exclusive_;
    int64_t tableId_ = 0;
    Structure fields_;
    std::unique_ptr<RecordLocks> locks_;
    std::string selectCols_;
    std::string orderName_;
    std::string keySql_;
    char keyType_ = 'N';
    std::map<int, Stmt> statements_;
};

// ---- the engine ------------------------------------------------------------------------------

class SqliteEngine final : public Engine {
public:
    const std::string& name() const override { return name_; }
    // Not connected also when the database file has gone from under the connection.
    bool connected() const override { return db_ != nullptr && !db_->moved(); }

    void connect(const std::string& path, bool create) {
        disconnect();
        db_ = std::make_shared<Db>(path, create);
    }

    void disconnect() {
        // Work areas of this engine hold the old connection: close them.
        for (int area : areas().usedAreas())
            if (areas().engineName(area) == name_) areas().close(area);
        db_.reset();
    }

    std::string path() const { return db_ ? db_->path() : std::string(); }

    std::unique_ptr<Table> open(std::string_view table, bool exclusive, int attempts) override {
        const std::string name = checkName(table, "table");
        return std::make_unique<SqliteTable>(database(), name, exclusive, attempts);
    }

    bool exists(std::string_view table) override {
        Stmt st(database()->handle(), "SELECT 1 FROM _TABLES WHERE NAME=?1");
        st.bind(1, text::upper(text::trim(table)));
        return st.step();
    }

    void create(std::string_view table, const Structure& fields) override {
        const std::string name = checkName(table, "table");
        const Structure s = checkStructure(fields);
        Db& db = *database();
        db.requirePresent();
        Transaction tx(db);
        {
            Stmt check(db.handle(), "SELECT 1 FROM _TABLES WHERE NAME=?1");
            check.bind(1, name);
            if (check.step()) throw Error("table " + name + " exists already");
        }
        std::string sql = "CREATE TABLE " + quoteIdent(name) +
                          " (\"_RECNO\" INTEGER PRIMARY KEY AUTOINCREMENT, \"_DELETED\" INTEGER NOT NULL DEFAULT 0";
        for (const Field& f : s) {
            const char* type = f.type == FieldType::Numeric ? "REAL"
                               : f.type == FieldType::Logical ? "INTEGER"
                                                              : "TEXT";
            sql += ", " + quoteIdent(f.name) + " " + type + " NOT NULL";
        }
        db.exec(sql + ")");
        Stmt id(db.handle(), "SELECT COALESCE(MAX(ID), 0) + 1 FROM _TABLES");
        id.step();
        const int64_t tableId = id.integer(0);
        id.reset();
        Stmt t(db.handle(), "INSERT INTO _TABLES (NAME, ID) VALUES (?1, ?2)");
        t.bind(1, name).bind(2, tableId);
        t.run();
        Stmt f(db.handle(), "INSERT INTO _FIELDS (TNAME, POS, NAME, TYPE, WIDTH, DECIMALS) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        for (size_t i = 0; i < s.size(); ++i) {
            f.reset()
                .bind(1, name)
                .bind(2, int64_t(i + 1))
                .bind(3, s[i].name)
                .bind(4, std::string(1, static_cast<char>(s[i].type)))
                .bind(5, int64_t(s[i].width))
                .bind(6, int64_t(s[i].decimals));
            f.run();
        }
        tx.commit();
        db.wrote();
    }

    void widenField(std::string_view table, std::string_view field, int width) override {
        const std::string name = checkName(table, "table");
        const std::string fieldName = checkName(field, "field");
        Db& db = *database();
        db.requirePresent();
        Transaction tx(db);
        Stmt st(db.handle(), "SELECT TYPE, WIDTH FROM _FIELDS WHERE TNAME=?1 AND NAME=?2");
        st.bind(1, name).bind(2, fieldName);
        if (!st.step()) throw Error("table " + name + " has no field " + fieldName);
        const std::string type = st.text(0);
        const int64_t present = st.integer(1);
        st.reset();
        if (type != "C") throw Error("field " + fieldName + " of table " + name + " is not of character type");
        if (width <= present || width > 4000)
            throw Error("field " + fieldName + " of table " + name + ": the new width must be above " +
                        std::to_string(present) + " and at most 4000");
        Stmt w(db.handle(), "UPDATE _FIELDS SET WIDTH=?3 WHERE TNAME=?1 AND NAME=?2");
        w.bind(1, name).bind(2, fieldName).bind(3, int64_t(width));
        w.run();
        Stmt pad(db.handle(), "UPDATE " + quoteIdent(name) + " SET " + quoteIdent(fieldName) + "=" +
                                  quoteIdent(fieldName) + " || substr(?1, 1, max(?2 - length(" +
                                  quoteIdent(fieldName) + "), 0))");
        pad.bind(1, std::string(static_cast<size_t>(width), ' ')).bind(2, int64_t(width));
        pad.run();
        tx.commit();
        db.wrote();
    }

    std::vector<std::string> tables() override {
        Stmt st(database()->handle(), "SELECT NAME FROM _TABLES ORDER BY NAME");
        std::vector<std::string> r;
        while (st.step()) r.push_back(st.text(0));
        return r;
    }

private:
    std::shared_ptr<Db> database() {
        if (!db_) throw Error("no database is connected for the engine " + name_);
        return db_;
    }
    std::string name_ = kEngineName;
    std::shared_ptr<Db> db_;
};

std::shared_ptr<SqliteEngine>& theEngine() {
    static std::shared_ptr<SqliteEngine> engine;
    return engine;
}

}  // namespace

Engine& registerEngine() {
    static std::once_flag once;
    std::call_once(once, [] {
        theEngine() = std::make_shared<SqliteEngine>();
        rt::table::registerEngine(theEngine());
        registerEngineOperations(kEngineName);
        installFieldResolver();
    });
    return *theEngine();
}

bool connect(const std::string& path, bool create, std::string* error) {
    registerEngine();
    try {
        theEngine()->connect(path, create);
        return true;
    } catch (const Error& e) {
        if (error) *error = e.what();
        areas().setLastError(e.what());
        return false;
    }
}

void disconnect() {
    if (theEngine()) theEngine()->disconnect();
}

void setReadAheadAge(int milliseconds) { gReadAheadMs = std::max(0, milliseconds); }

std::string databasePath() { return theEngine() ? theEngine()->path() : std::string(); }

}  // namespace rt::table::sqlite
