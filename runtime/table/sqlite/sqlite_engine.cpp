// The embedded engine's dialect on SQLite: the database file (its replacement check, its stamp),
// statements through the C API, record locks on the lock file. The table core (table/sql_core.h)
// does the rest.
//
// Storage (see table/README.md): each table is an SQL table with "_RECNO" INTEGER PRIMARY KEY
// AUTOINCREMENT (record numbers in order of appending, never reused), "_DELETED" (the delete mark)
// and one column per field: character and memo as TEXT (character padded to its width), numeric
// as REAL, logical as INTEGER 0/1, date as TEXT "YYYYMMDD" (eight blanks when empty). An index is
// an SQL expression index over the translated key; queries repeat the same SQL text so SQLite
// uses it.
#include "table/sqlite/sqlite_engine.h"

#include <fcntl.h>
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

#include "expr/expr.h"
#include "os/filemode.h"
#include "table/reclock.h"
#include "table/sql_core.h"

namespace rt::table::sqlite {
namespace {

std::atomic<int> gReadAheadMs{50};
std::chrono::milliseconds readAheadAge() { return std::chrono::milliseconds(gReadAheadMs.load()); }

std::string quoteIdent(const std::string& checkedName) { return sql::Session::quote(checkedName); }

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
    int columns() const { return sqlite3_column_count(st_); }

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
class Db final : public sql::Session {
public:
    Db(const std::string& path, bool create) : path_(path) {
        struct stat st {};
        const bool present = ::stat(path.c_str(), &st) == 0;
        if (!create && !present) throw Error("the database file " + path + " does not exist");
        // A new database is made private (SQLite gives its logs the database file's mode).
        if (!present) {
            const int fd = os::createPrivateFile(path, O_RDWR, os::privateModeFor(path));
            if (fd >= 0) ::close(fd);
        }
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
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
            sql::ensureCatalogue(*this, create);
            stamp_ = ensureStamp();
        } catch (const Error& e) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error("the file " + path + " cannot be used as a database: " + stripPrefix(e.what()));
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
        keepPrivate();
        fileId_ = fileIdOf(path_);
        walId_ = fileIdOf(realPath_ + "-wal", false);
        shmId_ = fileIdOf(realPath_ + "-shm", false);
        std::optional<Header> h;
        if (readHeader(&h) && h) pageSize_ = (uint32_t(h->at(kPageSizeAt)) << 8) | h->at(kPageSizeAt + 1);
    }
    ~Db() override { sqlite3_close_v2(db_); }

    // Takes from the database file and its logs what other accounts may do beyond the data files'
    // mode, where this process may (it owns them): a database made by an older version was open to
    // every account. The owner's first connection puts that right.
    void keepPrivate() const {
        const os::PrivateMode mode = os::privateModeFor(realPath_);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) os::restrictFile(realPath_ + suffix, mode);
    }

    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }
    std::string lockPath() const { return path_ + ".lck"; }

    void exec(const std::string& sql) override {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw Error("database error: " + msg);
        }
    }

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

    // -- the dialect for the table core --

    sql::Rows query(const std::string& sql, const sql::Params& params) override {
        Stmt st(db_, sql);
        for (size_t i = 0; i < params.size(); ++i) st.bindValue(static_cast<int>(i + 1), params[i]);
        sql::Rows rows;
        while (st.step()) {
            std::vector<sql::Rows::Cell>& row = rows.cells.emplace_back();
            for (int c = 0; c < st.columns(); ++c) {
                if (st.columnType(c) == SQLITE_NULL)
                    row.emplace_back();
                else
                    row.emplace_back(st.text(c));
            }
        }
        return rows;
    }
    std::string param(int n) const override { return "?" + std::to_string(n); }
    bool usable() const override { return !moved(); }
    void requireWritable() override { requirePresent(); }
    // An immediate transaction takes the database's write lock at once: one writer at a time.
    std::string beginStatement() const override { return "BEGIN IMMEDIATE"; }
    std::string typeName(sql::ColumnType t) const override {
        switch (t) {
            case sql::ColumnType::Text: return "TEXT";
            case sql::ColumnType::Real: return "REAL";
            default: return "INTEGER";
        }
    }
    std::string recnoColumn() const override { return "\"_RECNO\" INTEGER PRIMARY KEY AUTOINCREMENT"; }
    std::string foreignObjectsQuery() const override {
        // The engine makes tables and indexes only.
        return "SELECT type || ' ' || name || CASE WHEN type = 'trigger' THEN ' on ' || tbl_name ELSE '' END "
               "FROM sqlite_master WHERE type NOT IN ('table', 'index') ORDER BY 1";
    }
    bool tablePresent(const std::string& table) override {
        Stmt st(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
        return st.bind(1, table).step();
    }
    void padColumn(const std::string& table, const std::string& field, int width) override {
        const std::string column = quote(field);
        Stmt pad(db_, "UPDATE " + quote(table) + " SET " + column + "=" + column +
                          " || substr(?1, 1, max(?2 - length(" + column + "), 0))");
        pad.bind(1, std::string(static_cast<size_t>(width), ' ')).bind(2, int64_t(width));
        pad.run();
    }
    std::string insertOrReplace(const std::string& table, const std::vector<std::string>& columns,
                                const std::vector<std::string>&) const override {
        std::string cols, values;
        for (size_t i = 0; i < columns.size(); ++i) {
            cols += (i ? ", " : "") + quote(columns[i]);
            values += (i ? ", " : "") + param(static_cast<int>(i + 1));
        }
        return "INSERT OR REPLACE INTO " + quote(table) + " (" + cols + ") VALUES (" + values + ")";
    }
    expr::Dialect keyDialect() const override { return expr::Dialect::SQLite; }
    std::string sqlIndexName(const std::string& table, const std::string& index, int64_t) const override {
        return "_IX_" + table + "_" + index;
    }
    // SQLite keeps this text as the index's definition: an index is usable when it reads back.
    std::string createIndexSql(const std::string& table, const std::string& ixName,
                               const std::string& keySql) const override {
        return "CREATE INDEX " + quote(ixName) + " ON " + quote(table) + "(" + keySql + ")";
    }
    std::optional<std::string> indexDefinition(const std::string& ixName) override {
        Stmt st(db_, "SELECT sql FROM sqlite_master WHERE type='index' AND name=?1");
        if (!st.bind(1, ixName).step() || st.columnType(0) == SQLITE_NULL) return std::nullopt;
        return st.text(0);
    }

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
            try {
                exec("ROLLBACK");
            } catch (const Error&) {
            }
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
    uint32_t stamp_ = 0;
    std::optional<FileId> fileId_, walId_, shmId_;
    uint32_t pageSize_ = 0;
    mutable bool lost_ = false;
};
// The record locks of one table: open-file-description locks on the lock file (table/reclock.h).
// They go when the table's descriptor closes, with the table.
class FileLocks final : public sql::LockBook {
public:
    FileLocks(const std::string& lockFile, int64_t tableId) : locks_(lockFile, tableId) {}
    bool open(bool exclusive, int attempts) override { return locks_.open(exclusive, attempts); }
    void close() override {}
    bool lock(int64_t recno, int attempts) override { return locks_.lock(recno, attempts); }
    void unlockAll() override { locks_.unlockAll(); }
    bool holds(int64_t recno) const override { return locks_.holds(recno); }

private:
    RecordLocks locks_;
};

// ---- the cursor ------------------------------------------------------------------------------

class SqliteTable final : public sql::SqlTable {
public:
    SqliteTable(std::shared_ptr<Db> db, std::string name, bool exclusive)
        : SqlTable(db, std::move(name), kEngineName, exclusive), db_(std::move(db)) {}
    ~SqliteTable() override { closeTable(); }

    int64_t lastRec() override {
        Stmt& st = prepared(kLastRec, [] { return std::string("SELECT seq FROM sqlite_sequence WHERE name=?1"); });
        st.reset().bind(1, name());
        const int64_t n = st.step() ? st.integer(0) : 0;
        st.reset();
        return n;
    }

protected:
    std::unique_ptr<sql::LockBook> makeLocks() override {
        return std::make_unique<FileLocks>(db_->lockPath(), tableId());
    }

    void structureLoaded() override {
        std::string cols;
        for (const Field& f : fields()) cols += ", " + quoteIdent(f.name);
        selectCols_ = "SELECT \"_RECNO\", \"_DELETED\", {KEY}" + cols + " FROM " + quoteIdent(name());
    }

    void orderChanged() override { statements_.clear(); }

    std::optional<Value> writeField(int pos, const Value& fitted) override {
        const Field& f = fields()[pos];
        Stmt st(db_->handle(),
                "UPDATE " + quoteIdent(name()) + " SET " + quoteIdent(f.name) + "=?1 WHERE \"_RECNO\"=?2");
        bindStored(st, 1, f, fitted);
        st.bind(2, cur().recno);
        st.run();
        db_->wrote();
        return keyOf(cur().recno);
    }

    std::optional<Value> writeDeleted(bool mark) override {
        Stmt st(db_->handle(), "UPDATE " + quoteIdent(name()) + " SET \"_DELETED\"=?1 WHERE \"_RECNO\"=?2");
        st.bind(1, int64_t(mark ? 1 : 0)).bind(2, cur().recno);
        st.run();
        db_->wrote();
        return keyOf(cur().recno);
    }

    std::optional<Value> insertRecord(Row& row) override {
        db_->requirePresent();
        const Structure& fs = fields();
        Stmt& st = prepared(kInsert, [&] {
            std::string cols = "\"_RECNO\", \"_DELETED\"", params = "?1, ?2";
            for (size_t i = 0; i < fs.size(); ++i) {
                cols += ", " + quoteIdent(fs[i].name);
                params += ", ?" + std::to_string(i + 3);
            }
            return "INSERT INTO " + quoteIdent(name()) + " (" + cols + ") VALUES (" + params + ")";
        });
        st.reset().bind(1, row.recno).bind(2, int64_t(row.deleted ? 1 : 0));
        for (size_t i = 0; i < fs.size(); ++i) bindStored(st, static_cast<int>(i + 3), fs[i], row.fields[i]);
        st.run();
        db_->wrote();
        return keyOf(row.recno);
    }

    // The next number is the sequence's (kept by AUTOINCREMENT, never reused), raised in one
    // write transaction so that two clients never get the same one.
    int64_t reserveRecord(bool* locked) override {
        db_->requirePresent();
        int64_t recno = 0;
        {
            sql::Transaction tx(*db_);
            Stmt up(db_->handle(),
                    "UPDATE sqlite_sequence SET seq=max(seq, (SELECT coalesce(max(\"_RECNO\"), 0) FROM " +
                        quoteIdent(name()) + ")) + 1 WHERE name=?1");
            up.bind(1, name()).run();
            if (sqlite3_changes(db_->handle()) == 0) {
                Stmt first(db_->handle(),
                           "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, coalesce(max(\"_RECNO\"), 0) + 1 FROM " +
                               quoteIdent(name()));
                first.bind(1, name()).run();
            }
            Stmt seq(db_->handle(), "SELECT seq FROM sqlite_sequence WHERE name=?1");
            if (!seq.bind(1, name()).step()) throw Error("table " + name() + ": no record number could be reserved");
            recno = seq.integer(0);
            seq.reset();
            tx.commit();
        }
        db_->wrote();
        *locked = exclusive() || locks().lock(recno, 1);
        return recno;
    }

    std::vector<Row> fetchEdge(bool forward, int limit) override {
        Stmt& st = prepared(forward ? kFirst : kLast, [&] {
            const char* dir = forward ? "" : " DESC";
            return selectSql() + " WHERE \"_DELETED\"=0 ORDER BY " + keySql() + dir + ", \"_RECNO\"" + dir +
                   " LIMIT ?1";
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
            return selectSql() + " WHERE \"_DELETED\"=0 AND " + keySql() + " " + cmp + "= ?1 AND (" + keySql() + " " +
                   cmp + " ?1 OR \"_RECNO\" " + cmp + " ?2) ORDER BY " + keySql() + dir + ", \"_RECNO\"" + dir +
                   " LIMIT ?3";
        });
        st.reset().bindValue(1, from.key).bind(2, from.recno).bind(3, int64_t(limit));
        return readRows(st, limit);
    }

    std::vector<Row> fetchRecno(int64_t recno, int after) override {
        Stmt& st = prepared(kGoto, [&] {
            const std::string keyOf = "(SELECT " + keySql() + " FROM " + quoteIdent(name()) + " WHERE \"_RECNO\"=?1)";
            return selectSql() + " WHERE \"_RECNO\"=?1 UNION ALL SELECT * FROM (" + selectSql() +
                   " WHERE \"_DELETED\"=0 AND " + keySql() + " >= " + keyOf + " AND (" + keySql() + " > " + keyOf +
                   " OR \"_RECNO\" > ?1) ORDER BY " + keySql() + ", \"_RECNO\" LIMIT ?2)";
        });
        st.reset().bind(1, recno).bind(2, int64_t(after));
        return readRows(st, after + 1);
    }

    std::vector<Row> fetchFrom(const Value& want, const std::optional<Value>& below, int limit, int after) override {
        if (!below) {
            Stmt& st = prepared(kSeek, [&] {
                return selectSql() + " WHERE \"_DELETED\"=0 AND " + keySql() + " >= ?1 ORDER BY " + keySql() +
                       ", \"_RECNO\" LIMIT ?2";
            });
            st.reset().bindValue(1, want).bind(2, int64_t(limit));
            return readRows(st, limit);
        }
        Stmt& st = prepared(kSeekGroup, [&] {
            return "SELECT * FROM (" + selectSql() + " WHERE \"_DELETED\"=0 AND " + keySql() + " >= ?1 AND " +
                   keySql() + " < ?3 ORDER BY " + keySql() + ", \"_RECNO\" LIMIT ?2) UNION ALL SELECT * FROM (" +
                   selectSql() + " WHERE \"_DELETED\"=0 AND " + keySql() + " >= ?3 ORDER BY " + keySql() +
                   ", \"_RECNO\" LIMIT ?4)";
        });
        st.reset().bindValue(1, want).bind(2, int64_t(limit)).bindValue(3, *below).bind(4, int64_t(after));
        return readRows(st, limit + after);
    }

    std::chrono::milliseconds readAheadAge() const override { return sqlite::readAheadAge(); }

private:
    enum StatementKind { kFirst, kLast, kNext, kPrev, kGoto, kSeek, kSeekGroup, kLastRec, kInsert, kKeyOf, kCount };

    Stmt& prepared(StatementKind kind, const std::function<std::string()>& sql) {
        auto it = statements_.find(kind);
        if (it == statements_.end()) it = statements_.emplace(kind, Stmt(db_->handle(), sql())).first;
        return it->second;
    }

    std::string selectSql() const {
        std::string s = selectCols_;
        s.replace(s.find("{KEY}"), 5, keySql());
        return s;
    }

    static void bindStored(Stmt& st, int i, const Field& f, const Value& v) {
        switch (f.type) {
            case FieldType::Logical: st.bind(i, int64_t(v.logical() ? 1 : 0)); break;
            case FieldType::Date: st.bind(i, v.date().dtos()); break;
            case FieldType::Numeric: st.bindDouble(i, v.number()); break;
            default: st.bind(i, v.text()); break;
        }
    }

    static Value readField(const Stmt& st, int col, const Field& f) {
        switch (f.type) {
            case FieldType::Character: return Value(characterToWidth(st.text(col), f));
            case FieldType::Memo: return Value(st.text(col));
            case FieldType::Numeric: return Value::number(st.real(col), f.decimals);
            case FieldType::Logical: return Value(st.integer(col) != 0);
            case FieldType::Date: return Value(Date::fromDtos(st.text(col)));
        }
        return {};
    }

    static Value readKey(const Stmt& st, int col) {
        switch (st.columnType(col)) {
            case SQLITE_INTEGER:
            case SQLITE_FLOAT: return Value(st.real(col));
            case SQLITE_NULL: return Value();
            default: return Value(st.text(col));
        }
    }

    std::vector<Row> readRows(Stmt& st, int limit) {
        const Structure& fs = fields();
        std::vector<Row> rows;
        while (static_cast<int>(rows.size()) < limit && st.step()) {
            Row r;
            r.recno = st.integer(0);
            r.deleted = st.integer(1) != 0;
            r.key = readKey(st, 2);
            r.fields.reserve(fs.size());
            for (size_t i = 0; i < fs.size(); ++i) r.fields.push_back(readField(st, static_cast<int>(i + 3), fs[i]));
            rows.push_back(std::move(r));
        }
        st.reset();
        return rows;
    }

    // The key of a record as it now stands (a write may have changed it); nothing when the
    // record is not there.
    std::optional<Value> keyOf(int64_t recno) {
        Stmt& st = prepared(kKeyOf, [&] {
            return "SELECT " + keySql() + " FROM " + quoteIdent(name()) + " WHERE \"_RECNO\"=?1";
        });
        st.reset().bind(1, recno);
        std::optional<Value> key;
        if (st.step()) key = readKey(st, 0);
        st.reset();
        return key;
    }

    std::shared_ptr<Db> db_;
    std::string selectCols_;
    std::map<int, Stmt> statements_;
};

// ---- the engine ------------------------------------------------------------------------------

class SqliteEngine final : public sql::SqlEngine {
public:
    explicit SqliteEngine(bool detached = false) : SqlEngine(kEngineName, detached) {}

    void connect(const std::string& path, bool create) {
        disconnect();
        attach(std::make_shared<Db>(path, create));
    }

    std::string path() const { return current() ? std::static_pointer_cast<Db>(current())->path() : std::string(); }

protected:
    std::unique_ptr<sql::SqlTable> makeTable(std::shared_ptr<sql::Session> session, std::string name,
                                             bool exclusive) override {
        return std::make_unique<SqliteTable>(std::static_pointer_cast<Db>(std::move(session)), std::move(name),
                                             exclusive);
    }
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
        sql::registerSqlEngine(theEngine());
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

ConnectAgain secondConnection() {
    const std::string path = databasePath();
    if (path.empty()) return {};
    return [path](std::string* error) -> std::unique_ptr<Engine> {
        try {
            auto engine = std::make_unique<SqliteEngine>(true);
            engine->connect(path, false);
            return engine;
        } catch (const Error& e) {
            if (error) *error = e.what();
            return nullptr;
        }
    };
}

void setReadAheadAge(int milliseconds) { gReadAheadMs = std::max(0, milliseconds); }

std::string databasePath() { return theEngine() ? theEngine()->path() : std::string(); }

}  // namespace rt::table::sqlite
