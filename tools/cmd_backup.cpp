// orbadm backup and restore (see cmd_backup.h).
#include "cmd_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cmd_rekey.h"
#include "cmd_secure.h"
#include "cmd_sessions.h"
#include "contracts/credentials.h"
#include "contracts/logon_lockout.h"
#include "contracts/passwords.h"
#include "contracts/varnik.h"
#include "os/filemode.h"
#include "progress.h"
#include "schema.h"
#include "table/connect.h"

namespace orb::admin {

namespace fs = std::filesystem;

namespace {

constexpr int kPagesPerStep = 256;
// How long a step of the embedded engine's backup waits for a writer to let go of the database.
constexpr auto kBusyWait = std::chrono::seconds(30);
constexpr int kBusyTimeoutMs = 10000;
// The server's bounds on the dump's and the restore's waits for table locks and the connection.
constexpr const char* kLockWait = "60s";

// ---- the embedded engine --------------------------------------------------------------------

class Sqlite {
public:
    Sqlite(const std::string& path, int flags, const std::string& what) {
        if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw rt::Error("cannot open " + what + " " + path + ": " + msg);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    ~Sqlite() { close(); }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    sqlite3* get() const { return db_; }
    void close() {
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // The first column of the first row of a statement's result (empty when none).
    std::string value(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw rt::Error(sqlite3_errmsg(db_));
        std::string result;
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW && sqlite3_column_text(st, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw rt::Error(sqlite3_errmsg(db_));
        return result;
    }

    // Every row of a statement's result, each column as text (empty for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw rt::Error(sqlite3_errmsg(db_));
        std::vector<std::vector<std::string>> result;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* text = sqlite3_column_text(st, c);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            result.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw rt::Error(sqlite3_errmsg(db_));
        return result;
    }

private:
    sqlite3* db_ = nullptr;
};

// Whether the database holds the table engine's catalogue.
bool hasCatalogue(Sqlite& db) {
    return db.value("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('_TABLES', '_FIELDS')") ==
           "2";
}

// ---- what a backup may hold ------------------------------------------------------------------
//
// A backup is put back only when it holds what create and the programs make: the catalogue
// (_TABLES, _FIELDS, _INDEXES), the tables it names with their indexes, and the system tables. A
// trigger, view, function, rule or any other object would run or stay in the restored database
// with the administrator's rights; a file without the system tables would wipe the database.

const std::vector<std::string>& catalogueTables() {
    static const std::vector<std::string> names = {"_TABLES", "_FIELDS", "_INDEXES"};
    return names;
}

// Refuses a backup that lacks a system table: the catalogue, the tables of every application mode
// but the recent-starts and log-on failure tables (the programs make those), the lock-out
// settings (missing: the defaults) and a menu table.
void requireSystemTables(const std::set<std::string>& tables) {
    std::vector<std::string> missing;
    for (const std::string& name : catalogueTables())
        if (!tables.count(name)) missing.push_back(name);
    const std::string menu = orb::schema::menuTableName(orb::schema::kDefaultAppMode);
    for (const orb::schema::TableDef& def : orb::schema::systemTables())
        if (def.name != menu && def.name != orb::schema::kRecentTable && def.name != varnik::kLogOnFailureTable &&
            def.name != varnik::kLockOutSettingsTable && def.name != varnik::kCredentialTable &&
            !tables.count(def.name))
            missing.push_back(def.name);
    const bool anyMenu = std::any_of(tables.begin(), tables.end(), [](const std::string& t) {
        return t != "USERMENU" && t.size() > 4 && t.compare(t.size() - 4, 4, "MENU") == 0;
    });
    if (!anyMenu) missing.push_back("a menu table (" + menu + ")");
    if (missing.empty()) return;
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    throw rt::Error("it lacks system tables of the database (" + list + "): restoring it would wipe the database");
}

// Copies every page of src into dest with the engine's backup, in one write transaction on dest.
void copyPages(Sqlite& dest, Sqlite& src, const std::string& what) {
    sqlite3_backup* b = sqlite3_backup_init(dest.get(), "main", src.get(), "main");
    if (!b) throw rt::Error(what + ": " + sqlite3_errmsg(dest.get()));
    std::optional<Progress> progress;
    auto busySince = std::chrono::steady_clock::now();
    int rc = SQLITE_OK;
    for (;;) {
        rc = sqlite3_backup_step(b, kPagesPerStep);
        if (rc == SQLITE_OK || rc == SQLITE_DONE) {
            const int total = sqlite3_backup_pagecount(b);
            if (!progress) progress.emplace(what + " (pages)", total);
            progress->step(total - sqlite3_backup_remaining(b));
            busySince = std::chrono::steady_clock::now();
            if (rc == SQLITE_DONE) break;
            continue;
        }
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() - busySince < kBusyWait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        break;
    }
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        throw rt::Error(
            what + ": " +
            (rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? "the database stayed busy" : std::string(sqlite3_errstr(rc))));
}

void syncFile(const fs::path& path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The new backup file, empty and readable by its owner only: it holds the password hashes.
void makePrivateFile(const fs::path& path) {
    std::string why;
    const int fd = rt::os::createPrivateFile(path.string(), O_WRONLY, rt::os::kOwnerOnly, &why);
    if (fd < 0) throw rt::Error(why);
    ::close(fd);
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code e;
    return fs::exists(a, e) && fs::exists(b, e) && fs::equivalent(a, b, e);
}

std::string fileStart(const fs::path& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

constexpr const char* kSqliteMagic = "SQLite format 3";
constexpr const char* kDumpMagic = "PGDMP";

void backupEmbedded(const std::string& database, const fs::path& file, std::ostream& out) {
    if (!fs::exists(database)) throw rt::Error("the database file " + database + " does not exist");
    if (sameFile(database, file)) throw rt::Error("the backup file must not be the database itself");
    Sqlite src(database, SQLITE_OPEN_READWRITE, "the database");
    // One read transaction for the whole copy: every page comes from the same snapshot, while the
    // programs go on writing (they write to the log, which this snapshot does not see).
    try {
        src.value("BEGIN");
        if (!hasCatalogue(src))
            throw rt::Error(database + " holds no table catalogue: it is not a database of the system");
    } catch (const rt::Error& e) {
        throw rt::Error("cannot read the database " + database + ": " + e.what());
    }
    const fs::path part = file.string() + ".part-" + std::to_string(::getpid());
    auto removePart = [&] {
        std::error_code e;
        fs::remove(part, e);
        fs::remove(part.string() + "-journal", e);
    };
    removePart();
    try {
        makePrivateFile(part);
        Sqlite dest(part.string(), SQLITE_OPEN_READWRITE, "the backup file");
        copyPages(dest, src, "backing up " + database);
        // The copy is one file of its own: no log beside it.
        if (rt::text::lower(dest.value("PRAGMA journal_mode=DELETE")) != "delete")
            throw rt::Error("the backup cannot be made a single file");
        if (dest.value("PRAGMA quick_check") != "ok") throw rt::Error("the copy does not pass the engine's check");
        dest.close();
        syncFile(part, false);
        fs::rename(part, file);
        syncFile(fs::absolute(file).parent_path(), true);
    } catch (const std::exception& e) {
        removePart();
        throw rt::Error("no backup written to " + file.string() + ": " + e.what());
    }
    src.value("COMMIT");
    out << "backed up " << database << " to " << file.string() << "\n";
}

// A text as an SQL string literal.
std::string sqlText(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Refuses a database file holding anything but the catalogue, the tables it names (plain columns,
// none computed) with their indexes, and the engine's record-number sequence; the first object
// refused is named.
// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void checkEmbeddedObjects(Sqlite& b) {
    std::set<std::string> tables(catalogueTables().begin(), catalogueTables().end());
    for (const auto& row : b.rows("SELECT \"NAME\" FROM \"_TABLES\"")) tables.insert(row[0]);
    requireSystemTables(tables);
    for (const auto& row : b.rows("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master")) {
        const std::string &type = row[0], &name = row[1], &table = row[2], &sql = row[3];
        const std::string what = type + " " + name;
        if (type == "table") {
            if (name == "sqlite_sequence") continue;
            if (!tables.count(name)) throw rt::Error("it holds the " + what + ", which is no table of its catalogue");
            if (rt::text::upper(sql).rfind("CREATE TABLE", 0) != 0)
                throw rt::Error("it holds the " + what + ", which is not a plain table");
            for (const auto& column : b.rows("SELECT name, hidden FROM pragma_table_xinfo(" + sqlText(name) + ")"))
                if (column[1] != "0")
                    throw rt::Error("it holds the " + what + " with the computed column " + column[0]);
        } else if (type == "index") {
            if (!tables.count(table)) throw rt::Error("it holds the " + what + " of no table of its catalogue");
            if (sql.empty() ? name.rfind("sqlite_autoindex_", 0) != 0 : name.rfind("_IX_", 0) != 0)
                throw rt::Error("it holds the " + what + ", which no program makes");
        } else {
            throw rt::Error("it holds the " + what + (table.empty() || table == name ? "" : " on " + table) +
                            ", which no program makes: a backup holds tables and indexes only");
        }
    }
}

// Refuses a file that is not a backup of an embedded database of the system.
void checkEmbeddedBackup(const fs::path& file) {
    const std::string name = file.string();
    if (!fs::is_regular_file(file)) throw rt::Error("there is no backup file " + name);
    const std::string start = fileStart(file, 16);
    if (start.rfind(kDumpMagic, 0) == 0)
        throw rt::Error(name + " is a backup of a server database: restore it with the server's options (--pg-db)");
    if (start.rfind(kSqliteMagic, 0) != 0) throw rt::Error(name + " is not a backup of a database of the system");
    try {
        Sqlite b(name, SQLITE_OPEN_READONLY, "the backup file");
        if (!hasCatalogue(b)) throw rt::Error("it holds no table catalogue");
        const std::string check = b.value("PRAGMA integrity_check");
        if (check != "ok") throw rt::Error("it does not pass the engine's integrity check: " + check);
    } catch (const rt::Error& e) {
        throw rt::Error(name + " is not a backup of a database of the system: " + e.what());
    }
    try {
        Sqlite b(name, SQLITE_OPEN_READONLY, "the backup file");
        checkEmbeddedObjects(b);
    } catch (const rt::Error& e) {
        throw rt::Error(name + " is refused, the database is left as it was: " + e.what());
    }
}

void restoreEmbedded(const std::string& database, const fs::path& file, std::ostream& out) {
    if (sameFile(database, file)) throw rt::Error("the backup file is the database itself");
    Sqlite src(file.string(), SQLITE_OPEN_READONLY, "the backup file");
    // The copy goes into the database file through the engine, in one write transaction: a
    // program that still has it open sees the old records or the restored ones, and a log left
    // by a program that died is taken in first, so none stays behind to be applied later.
    // The database is private as the engine makes it (its logs take its mode).
    const rt::os::PrivateMode mode = rt::os::privateModeFor(database);
    if (!fs::exists(database)) {
        std::string why;
        const int fd = rt::os::createPrivateFile(database, O_RDWR, mode, &why);
        if (fd < 0) throw rt::Error(why);
        ::close(fd);
    }
    rt::os::restrictFile(database, mode);
    Sqlite dest(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "the database");
    copyPages(dest, src, "restoring " + database);
    dest.value("PRAGMA wal_checkpoint(TRUNCATE)");
    dest.close();
    out << "restored " << database << " from " << file.string() << "\n";
}

// ---- the server engine ------------------------------------------------------------------------

QString serverProgram(const char* name) {
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        throw rt::Error(std::string(name) +
                        " is not on the PATH: a server database's backup and restore need the PostgreSQL client "
                        "programs");
    return path;
}

struct ToolRun {
    int status = -1;
    std::string out, lastError;
};

// Runs a server program; each line it writes on standard error that begins with lineMark counts
// one step of the progress.
ToolRun runServerProgram(const char* name, const QStringList& args, const std::string& what, int64_t total,
                         const std::string& lineMark) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString options = env.value("PGOPTIONS");
    options += QString(" -c lock_timeout=") + kLockWait;
    env.insert("PGOPTIONS", options.trimmed());
    p.setProcessEnvironment(env);
    p.start(serverProgram(name), args);
    if (!p.waitForStarted(30000)) throw rt::Error(std::string("cannot start ") + name);
    ToolRun run;
    Progress progress(what, total);
    int64_t done = 0;
    std::string err;
    auto take = [&] {
        err += p.readAllStandardError().toStdString();
        for (size_t nl; (nl = err.find('\n')) != std::string::npos; err.erase(0, nl + 1)) {
            const std::string line = err.substr(0, nl);
            if (!lineMark.empty() && line.find(lineMark) != std::string::npos) progress.step(++done);
            if (line.find("error:") != std::string::npos || line.find("FATAL") != std::string::npos ||
                line.find("fatal:") != std::string::npos)
                if (run.lastError.empty()) run.lastError = line;
        }
        run.out += p.readAllStandardOutput().toStdString();
    };
    while (!p.waitForFinished(100)) {
        if (p.state() == QProcess::NotRunning) break;
        take();
    }
    take();
    if (!err.empty() && run.lastError.empty()) run.lastError = err;
    if (p.exitStatus() == QProcess::NormalExit) run.status = p.exitCode();
    if (run.status == 0) progress.finish();
    return run;
}

// The rows of one table in a dump, read with pg_restore: the column names and the values as text
// (COPY's escapes undone, a NULL as an empty text).
struct DumpRows {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

std::string copyValue(const std::string& field) {
    if (field == "\\N") return {};
    std::string v;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            v += field[i];
            continue;
        }
        const char c = field[++i];
        v += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return v;
}

DumpRows dumpRows(const fs::path& file, const std::string& table) {
    const ToolRun run = runServerProgram("pg_restore",
                                         {"--data-only", "--table=" + QString::fromStdString(table), "--file=-",
                                          QString::fromStdString(file.string())},
                                         "", 0, "");
    if (run.status != 0) throw rt::Error("cannot read the table " + table + " of the backup: " + run.lastError);
    DumpRows d;
    std::istringstream lines(run.out);
    bool inCopy = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inCopy) {
            if (line.rfind("COPY ", 0) != 0) continue;
            const size_t open = line.find(" ("), close = line.rfind(") FROM stdin;");
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            std::istringstream names(line.substr(open + 2, close - open - 2));
            for (std::string n; std::getline(names, n, ',');) {
                n = rt::text::trim(n);
                if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
                d.columns.push_back(n);
            }
            inCopy = true;
            continue;
        }
        if (line == "\\.") break;
        std::vector<std::string> row;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            row.push_back(copyValue(line.substr(from, tab - from)));
        row.push_back(copyValue(line.substr(from)));
        d.rows.push_back(std::move(row));
    }
    return d;
}

// One entry of a dump's table of contents: "ID; OID OID TYPE SCHEMA NAME... OWNER".
struct TocEntry {
    std::string type, schema;
    std::vector<std::string> names;  // the words between the schema and the owner
    std::string line;
};

std::optional<TocEntry> tocEntry(const std::string& line) {
    const size_t semi = line.find("; ");
    if (semi == std::string::npos) return std::nullopt;
    std::istringstream in(line.substr(semi + 2));
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.size() < 5) return std::nullopt;
    TocEntry e;
    e.line = line;
    size_t at = 2;
    e.type = w[at++];
    // The types of two words that a backup of the system holds; any other stays one word, and is
    // then refused.
    if ((e.type == "TABLE" && w[at] == "DATA") || (e.type == "SEQUENCE" && w[at] == "SET") ||
        (e.type == "ROW" && w[at] == "SECURITY"))
        e.type += " " + w[at++];
    if (at + 2 > w.size()) return std::nullopt;
    e.schema = w[at++];
    e.names.assign(w.begin() + static_cast<std::ptrdiff_t>(at), w.end() - 1);
    return e;
}

std::string unquoted(std::string name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return name;
}

// What a restore of a checked dump puts back: the entries of its listing that are restored, and
// whether it is a secured site's, whose own functions, policies and tables (orb_*) are left out
// and made anew by secure's code after the restore.
struct DumpPlan {
    std::string restored;  // the listing's lines to restore
    bool securedSite = false;
};

// A name of the listing without its argument list: "orb_me()" -> "orb_me".
std::string functionName(const std::string& word) { return word.substr(0, word.find('(')); }

bool isSiteFunction(const std::string& word) {
    const std::vector<std::string>& names = siteFunctionNames();
    return std::find(names.begin(), names.end(), functionName(word)) != names.end();
}

// An entry secure makes: the functions and their grants, the policies, and the tables orb_users
// and orb_settings with their keys, indexes and grants.
bool isSiteEntry(const TocEntry& e, const std::string& schema, const std::function<bool(const std::string&)>& isTable) {
    const size_t n = e.names.size();
    if (e.schema != schema || n == 0) return false;
    const auto siteTable = [](const std::string& name) { return name == "orb_users" || name == "orb_settings"; };
    if (e.type == "FUNCTION") return isSiteFunction(e.names[0]);
    if (e.type == "ACL" && e.names[0] == "FUNCTION") return n >= 2 && isSiteFunction(e.names[1]);
    if (e.type == "POLICY") {
        const std::vector<std::string>& names = sitePolicyNames();
        return n == 2 && isTable(e.names[0]) && std::find(names.begin(), names.end(), e.names[1]) != names.end();
    }
    if (e.type == "TABLE" || e.type == "TABLE DATA") return n == 1 && siteTable(e.names[0]);
    if (e.type == "CONSTRAINT") return n == 2 && siteTable(e.names[0]);
    if (e.type == "INDEX") return n == 1 && e.names[0] == "orb_users_userid";
    if (e.type == "ACL" && e.names[0] == "TABLE") return n == 2 && siteTable(e.names[1]);
    return false;
}

// A listing as a file for pg_restore --use-list; removed when it goes.
class ListFile {
public:
    explicit ListFile(const std::string& lines) {
        if (!file_.open())
            throw rt::Error("cannot write a list of the backup's entries: " + file_.errorString().toStdString());
        const QByteArray bytes = QByteArray::fromStdString(lines);
        if (file_.write(bytes) != bytes.size() || !file_.flush())
            throw rt::Error("cannot write a list of the backup's entries");
    }
    QString path() const { return file_.fileName(); }

private:
    QTemporaryFile file_;
};

// Refuses a dump holding anything but the catalogue, the tables it names with their record-number
// sequences, keys, indexes, grants and row security, and the grant of the schema; the first entry
// refused is named. A secured site's own objects are left out (see DumpPlan). The definitions
// that would be restored are read too: a table's columns are plain (no computed value, no default
// but the delete mark's), and no grant goes to every role or passes the right to grant on.
// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
DumpPlan checkServerObjects(const fs::path& file, const std::string& listing) {
    std::vector<TocEntry> entries;
    std::string schema;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == ';') continue;
        const std::optional<TocEntry> e = tocEntry(line);
        if (!e) throw rt::Error("it holds the entry \"" + line + "\", which no program makes");
        if (e->type == "TABLE" && e->names.size() == 1 && e->names[0] == "_TABLES") schema = e->schema;
        entries.push_back(*e);
    }
    if (schema.empty()) throw rt::Error("it holds no table catalogue");
    std::set<std::string> tables(catalogueTables().begin(), catalogueTables().end());
    const DumpRows catalogue = dumpRows(file, "_TABLES");
    for (const auto& row : catalogue.rows)
        if (!row.empty()) tables.insert(row[0]);
    requireSystemTables(tables);

    auto refuse = [](const TocEntry& e) {
        throw rt::Error("it holds the " + e.type + " " + e.schema +
                        [&] {
                            std::string n;
                            for (const std::string& w : e.names) n += " " + w;
                            return n;
                        }() +
                        ", which no program makes: a backup holds the tables of its catalogue, their keys, "
                        "indexes, sequences and grants only");
    };
    auto isTable = [&](const std::string& name) { return tables.count(unquoted(name)) > 0; };
    auto isSequence = [&](const std::string& name) {
        const std::string n = unquoted(name), suffix = "__RECNO_seq";
        return n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0 &&
               tables.count(n.substr(0, n.size() - suffix.size()));
    };
    std::set<std::string> present;
    DumpPlan plan;
    for (const TocEntry& e : entries) {
        const size_t n = e.names.size();
        if (isSiteEntry(e, schema, isTable)) {
            plan.securedSite = true;
            continue;
        }
        plan.restored += e.line + "\n";
        bool ok = false;
        if (e.type == "ACL" && e.schema == "-")
            ok = n == 2 && e.names[0] == "SCHEMA" && e.names[1] == schema;
        else if (e.schema != schema)
            ok = false;
        else if (e.type == "TABLE" || e.type == "TABLE DATA")
            ok = n == 1 && isTable(e.names[0]);
        else if (e.type == "SEQUENCE" || e.type == "SEQUENCE SET")
            ok = n == 1 && isSequence(e.names[0]);
        else if (e.type == "CONSTRAINT")
            ok = n == 2 && isTable(e.names[0]);
        else if (e.type == "INDEX")
            ok = n == 1 && e.names[0].rfind("_IX_", 0) == 0;
        else if (e.type == "ACL" && n == 2 && e.names[0] == "TABLE")
            ok = isTable(e.names[1]);
        else if (e.type == "ACL" && n == 2 && e.names[0] == "SEQUENCE")
            ok = isSequence(e.names[1]);
        else if (e.type == "ACL" && n == 2 && e.names[0] == "COLUMN")
            ok = isTable(e.names[1].substr(0, e.names[1].find("\".\"") + 1));
        else if (e.type == "ROW SECURITY")  // it only takes rows away from roles without a policy
            ok = n == 1 && isTable(e.names[0]);
        if (!ok) refuse(e);
        if (e.type == "TABLE") present.insert(unquoted(e.names[0]));
    }
    for (const std::string& t : tables)
        if (!present.count(t)) throw rt::Error("its catalogue names the table " + t + ", which it does not hold");

    // The definitions, as the restore would run them.
    const ListFile restored(plan.restored);
    const ToolRun ddl = runServerProgram("pg_restore",
                                         {"--schema-only", "--use-list=" + restored.path(), "--file=-",
                                          QString::fromStdString(file.string())},
                                         "", 0, "");
    if (ddl.status != 0) throw rt::Error("cannot read the definitions of the backup: " + ddl.lastError);
    static const std::regex column(R"re(^    "[A-Za-z0-9_]+" [a-z ]+ NOT NULL,?$)re");
    static const std::regex deleteMark(R"re(^    "_DELETED" smallint DEFAULT 0 NOT NULL,?$)re");
    std::istringstream sql(ddl.out);
    bool inTable = false;
    std::string table;
    for (std::string line; std::getline(sql, line);) {
        if (line.rfind("--", 0) == 0) continue;
        if (line.rfind("CREATE TABLE ", 0) == 0) {
            inTable = true;
            table = line.substr(13, line.find(" (") == std::string::npos ? std::string::npos : line.find(" (") - 13);
            continue;
        }
        if (inTable) {
            if (line == ");") {
                inTable = false;
            } else if (!std::regex_match(line, column) && !std::regex_match(line, deleteMark)) {
                throw rt::Error("the table " + table + " has a column no program makes: " + rt::text::trim(line));
            }
            continue;
        }
        const std::string upper = rt::text::upper(line);
        if (upper.find(" CHECK (") != std::string::npos || upper.find(" CHECK(") != std::string::npos)
            throw rt::Error("it holds a check no program makes: " + rt::text::trim(line));
        if ((upper.rfind("GRANT ", 0) == 0 || upper.rfind("REVOKE ", 0) == 0) &&
            (upper.find(" TO PUBLIC") != std::string::npos || upper.find("GRANT OPTION") != std::string::npos ||
             upper.rfind("GRANT ALL", 0) == 0))
            throw rt::Error("it holds a grant no program makes: " + line);
    }
    return plan;
}

// The table-data entries of a dump's listing; throws when the file is not a dump of a database
// of the system, or, with objects, when it holds what checkServerObjects refuses.
int64_t checkServerDump(const fs::path& file, bool objects, DumpPlan* plan = nullptr) {
    const std::string name = file.string();
    if (!fs::is_regular_file(file)) throw rt::Error("there is no backup file " + name);
    const std::string start = fileStart(file, 16);
    if (start.rfind(kSqliteMagic, 0) == 0)
        throw rt::Error(name + " is a backup of an embedded database: restore it with --db FILE");
    if (start.rfind(kDumpMagic, 0) != 0) throw rt::Error(name + " is not a backup of a database of the system");
    const ToolRun list = runServerProgram("pg_restore", {"--list", QString::fromStdString(name)}, "", 0, "");
    if (list.status != 0) throw rt::Error(name + " is not a backup of a database of the system: " + list.lastError);
    int64_t tables = 0;
    bool catalogue = false;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == ';') continue;
        if (line.find(" TABLE DATA ") == std::string::npos) continue;
        ++tables;
        if (line.find(" _TABLES ") != std::string::npos) catalogue = true;
    }
    if (!catalogue) throw rt::Error(name + " is not a backup of a database of the system: it holds no table catalogue");
    if (!objects) return tables;
    try {
        const DumpPlan checked = checkServerObjects(file, list.out);
        if (plan) *plan = checked;
    } catch (const rt::Error& e) {
        throw rt::Error(name + " is refused, the database is left as it was: " + e.what());
    }
    return tables;
}

void backupServer(const DatabaseOptions& o, const fs::path& file, std::ostream& out) {
    int64_t tables = 0;
    {
        rt::table::Engine& engine = connect(o, false);
        if (!engine.exists("USERFLM") && engine.tables().empty())
            throw rt::Error("the database " + o.pgDatabase + " holds no table of the system");
        tables = static_cast<int64_t>(engine.tables().size()) + 3;  // and the catalogue's three
        rt::table::disconnectEngine(o.engine);
    }
    const fs::path part = file.string() + ".part-" + std::to_string(::getpid());
    std::error_code e;
    fs::remove(part, e);
    try {
        makePrivateFile(part);
    } catch (const std::exception& x) {
        throw rt::Error("no backup written to " + file.string() + ": " + x.what());
    }
    QStringList args = {"--format=custom", QString("--lock-wait-timeout=") + kLockWait,
                        "--file=" + QString::fromStdString(part.string()),
                        "--dbname=" + QString::fromStdString(serverConnectionString(o))};
    if (Progress::shown()) args.prepend("--verbose");
    const ToolRun run =
        runServerProgram("pg_dump", args, "backing up " + o.pgDatabase, tables, "dumping contents of table");
    if (run.status != 0) {
        fs::remove(part, e);
        throw rt::Error("no backup written to " + file.string() + ": " + run.lastError);
    }
    try {
        checkServerDump(part, false);
        syncFile(part, false);
        fs::rename(part, file);
        syncFile(fs::absolute(file).parent_path(), true);
    } catch (const std::exception& x) {
        fs::remove(part, e);
        throw rt::Error("no backup written to " + file.string() + ": " + x.what());
    }
    out << "backed up " << o.pgDatabase << " to " << file.string() << "\n";
}

void restoreServer(const DatabaseOptions& o, const fs::path& file, int64_t tables, const DumpPlan& plan,
                   std::ostream& out) {
    // The restored objects belong to the administrator who restores, as create makes them: an
    // owner named in the dump could change the tables' definitions afterwards.
    QStringList args = {"--clean",
                        "--if-exists",
                        "--no-owner",
                        "--single-transaction",
                        "--exit-on-error",
                        "--dbname=" + QString::fromStdString(serverConnectionString(o)),
                        QString::fromStdString(file.string())};
    // A secured site's own objects are left out: secure makes them anew.
    std::optional<ListFile> restored;
    if (plan.securedSite) args.prepend("--use-list=" + restored.emplace(plan.restored).path());
    if (Progress::shown()) args.prepend("--verbose");
    const ToolRun run =
        runServerProgram("pg_restore", args, "restoring " + o.pgDatabase, tables, "processing data for table");
    if (run.status != 0) throw rt::Error("the database " + o.pgDatabase + " is left as it was: " + run.lastError);
    out << "restored " << o.pgDatabase << " from " << file.string() << "\n";
}


// After the restore of a secured site's backup: its functions, policies and grants made anew by
// secure's code, with the gate role the backup's site had, and the times the users' passwords
// were set taken back from the backup. Until then the row security the restore put back shows
// the desks no user's row; a failure says what to run.
void secureRestoredSite(const DatabaseOptions& database, const fs::path& file, std::ostream& out) {
    SecureOptions options;
    options.appMode = orb::schema::kDefaultAppMode;
    const ToolRun ddl =
        runServerProgram("pg_restore", {"--schema-only", "--file=-", QString::fromStdString(file.string())}, "", 0, "");
    static const std::regex gateGrant(
        R"re(^GRANT ALL ON FUNCTION \S+\.orb_logon_begin\(.*\) TO "?([a-z_][a-z0-9_]*)"?;$)re");
    std::istringstream lines(ddl.out);
    for (std::string line; std::getline(lines, line);)
        if (std::smatch m; std::regex_match(line, m, gateGrant)) options.gateRole = m[1];
    out << "the backup is of a secured site: its functions and policies were left out, and are made anew\n";
    try {
        rt::table::Engine& engine = connect(database, false);
        secureSite(engine, database, options, out);
        rt::table::disconnectEngine(database.engine);
        const DumpRows users = dumpRows(file, "orb_users");
        const auto column = [&](const char* name) {
            return static_cast<size_t>(std::find(users.columns.begin(), users.columns.end(), name) -
                                       users.columns.begin());
        };
        const size_t role = column("role"), set = column("password_set");
        ServerAdmin admin(database);
        useSiteSchema(admin);
        for (const std::vector<std::string>& row : users.rows)
            if (role < row.size() && set < row.size() && !row[set].empty())
                admin.run(
                    "UPDATE orb_users SET password_set = $2::timestamptz WHERE role = $1 AND password_set IS NULL",
                    {row[role], row[set]});
    } catch (const rt::Error& e) {
        throw rt::Error("the database is restored, but not secured again: " + std::string(e.what()) +
                        ". Run orbadm secure --gate-role " + options.gateRole +
                        " as the administrator's role that owns the tables now; until then the desks see no user's "
                        "row");
    }
}

// A backup never replaces a file the programs need (the client configuration, the site key, the
// database with its logs and lock file), and an existing file only with force.
void checkBackupTarget(const DatabaseOptions& database, const fs::path& file, bool force) {
    std::vector<fs::path> kept = varnik::protectedFiles();
    if (database.engine == rt::table::kSqliteEngineName)
        for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lck"}) kept.emplace_back(database.file + suffix);
    for (const fs::path& p : kept)
        if (varnik::sameFile(file, p))
            throw rt::Error("no backup written to " + file.string() + ": it is " + p.string() +
                            ", a file the programs need; choose another name for the backup");
    std::error_code e;
    if (fs::exists(fs::symlink_status(file, e)) && !force)
        throw rt::Error("no backup written: " + file.string() +
                        " exists already; choose another name, or give --force to replace it");
}

// ---- encrypted passwords of a backup ------------------------------------------------------------

// A stored log-on password of the backup whose encrypted part the site key does not open.
struct StaleCopy {
    std::string user;
    bool opensWithOldKey = false;
};

// The users' stored passwords of a backup, read from the file: user id -> stored form (records
// not deleted).
std::vector<std::pair<std::string, std::string>> backupPasswords(const fs::path& file, bool embedded) {
    std::vector<std::pair<std::string, std::string>> found;
    if (embedded) {
        Sqlite b(file.string(), SQLITE_OPEN_READONLY, "the backup file");
        for (const auto& row : b.rows("SELECT \"USERID\", \"PASSWORD\" FROM \"USERFLM\" WHERE \"_DELETED\" = 0"))
            found.emplace_back(rt::text::trim(row[0]), rt::text::trim(row[1]));
        return found;
    }
    const DumpRows d = dumpRows(file, "USERFLM");
    auto column = [&](const std::string& name) {
        const auto at = std::find(d.columns.begin(), d.columns.end(), name);
        if (at == d.columns.end()) throw rt::Error("the table USERFLM of the backup has no field " + name);
        return static_cast<size_t>(at - d.columns.begin());
    };
    const size_t user = column("USERID"), password = column("PASSWORD"), deleted = column("_DELETED");
    for (const auto& row : d.rows)
        if (row.size() == d.columns.size() && rt::text::trim(row[deleted]) == "0")
            found.emplace_back(rt::text::trim(row[user]), rt::text::trim(row[password]));
    return found;
}

// The copies of the backup that the site key (or a pending key) does not open.
std::vector<StaleCopy> staleCopies(const fs::path& file, bool embedded, const RestoreKeys& keys) {
    std::vector<StaleCopy> stale;
    for (const auto& [user, stored] : backupPasswords(file, embedded)) {
        const Sealed s = sealedPart(stored);
        if (s.box.empty() || varnik::storedPasswordKey(s.box) != varnik::SiteKeyOf::None) continue;
        StaleCopy c{user, false};
        if (keys.oldKey) {
            varnik::StoredPassword opened = varnik::openStoredPasswordWithKey(s.box, *keys.oldKey);
            if (opened.outcome == varnik::StoredPassword::KeyUnusable) throw rt::Error(opened.error);
            c.opensWithOldKey = opened.outcome == varnik::StoredPassword::Opened;
            rt::wipe(opened.clear);
        }
        stale.push_back(c);
    }
    return stale;
}

std::string userList(const std::vector<StaleCopy>& copies) {
    std::string list;
    for (const StaleCopy& c : copies) list += (list.empty() ? "" : ", ") + c.user;
    return list;
}

// After the restore: every copy the site key does not open is stored again under it (opened with
// the old key) or removed, record by record under its lock.
// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void mendCopies(const DatabaseOptions& database, const RestoreKeys& keys, std::ostream& out) {
    rt::table::Engine& engine = connect(database, false);
    auto users = engine.open("USERFLM", false, 3);
    int again = 0, dropped = 0;
    std::vector<std::string> disabled;
    std::vector<int64_t> records;
    for (users->goTop(); !users->eof(); users->skip(1)) records.push_back(users->recno());
    for (int64_t recno : records) {
        users->goTo(recno);
        const std::string stored = rt::text::trim(users->get("PASSWORD").text());
        const Sealed s = sealedPart(stored);
        if (s.box.empty() || varnik::storedPasswordKey(s.box) != varnik::SiteKeyOf::None) continue;
        const std::string id = rt::text::trim(users->get("USERID").text());
        std::string replacement;
        if (keys.oldKey) {
            varnik::StoredPassword opened = varnik::openStoredPasswordWithKey(s.box, *keys.oldKey);
            if (opened.outcome != varnik::StoredPassword::Opened)
                throw rt::Error("the stored password of " + id + " does not open with " + keys.oldKey->string());
            replacement = s.prefix + varnik::ENCODE(opened.clear, 2);
            rt::wipe(opened.clear);
            ++again;
        } else {
            // The hash stays; an old form without one leaves no password: the user is disabled.
            std::string rest = s.prefix;
            if (!rest.empty() && rest.back() == '|') rest.pop_back();
            replacement = rest.empty() || rest == "!" ? "!" : rest;
            if (replacement == "!") disabled.push_back(id);
            ++dropped;
        }
        if (!users->lock(recno, 3)) throw rt::Error("the record of " + id + " in USERFLM is locked");
        users->put("PASSWORD", rt::Value(replacement));
        users->commit();
        users->unlock();
    }
    users.reset();
    rt::table::disconnectEngine(database.engine);
    if (again)
        out << "stored " << again << " encrypted password" << (again == 1 ? "" : "s")
            << " of the backup again under the site key " << varnik::siteKeyFile().string() << "\n";
    if (dropped) {
        out << "removed " << dropped << " encrypted password" << (dropped == 1 ? "" : "s")
            << " that no key opens: automatic log-on of those users needs orbadm user map ID ACCOUNT --auto-logon on\n";
        for (const std::string& id : disabled)
            out << id << " had no other stored password and is disabled: set one with orbadm user passwd " << id
                << ", then orbadm user enable " << id << "\n";
    }
}

}  // namespace

void backup(const DatabaseOptions& database, const std::string& file, bool force, std::ostream& out) {
    checkBackupTarget(database, file, force);
    if (database.engine == rt::table::kSqliteEngineName)
        backupEmbedded(database.file, file, out);
    else
        backupServer(database, file, out);
}

// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void restore(const DatabaseOptions& database, const std::string& file, bool force,
             const std::optional<std::string>& message, const RestoreKeys& keys, std::ostream& out, std::ostream& err) {
    const bool embedded = database.engine == rt::table::kSqliteEngineName;
    // The backup is checked whole before the database is touched.
    int64_t tables = 0;
    DumpPlan plan;
    if (embedded)
        checkEmbeddedBackup(file);
    else
        tables = checkServerDump(file, true, &plan);

    // Encrypted passwords the site key does not open would be lost quietly after the restore.
    const std::vector<StaleCopy> stale = staleCopies(file, embedded, keys);
    if (!stale.empty() && !keys.oldKey && !keys.dropCopies)
        throw rt::Error("restore refused, nothing changed: " + file + " holds encrypted passwords (of " +
                        userList(stale) + ") that do not open with the site key " + varnik::siteKeyFile().string() +
                        ": they were stored under an earlier site key. Give that key file with --old-key (orbadm rekey "
                        "keeps it as " +
                        varnik::siteKeyFile().filename().string() + varnik::kRetiredKeyMark +
                        "TIME), or remove those copies with --drop-copies" +
                        (std::getenv("ORBDESK_CLIENT_DIR") || std::getenv("ORBDESK_SITE_KEY_FILE")
                             ? std::string()
                             : std::string(" (the site key is the clients': set ORBDESK_CLIENT_DIR to a client "
                                           "folder)")));
    if (keys.oldKey) {
        std::vector<StaleCopy> unopened;
        std::copy_if(stale.begin(), stale.end(), std::back_inserter(unopened),
                     [](const StaleCopy& c) { return !c.opensWithOldKey; });
        if (!unopened.empty())
            throw rt::Error("restore refused, nothing changed: the encrypted passwords of " + userList(unopened) +
                            " in " + file + " open neither with the site key " + varnik::siteKeyFile().string() +
                            " nor with " + keys.oldKey->string() +
                            ": give the key they were stored under, or "
                            "--drop-copies");
    }

    // Programs still logged on would go on working against data that is no longer there: the
    // restore waits for them to end, or with --force asks the launchers to end first.
    if (!embedded || fs::exists(database.file)) {
        std::vector<OpenSession> open;
        rt::table::Engine* engine = nullptr;
        try {
            engine = &connect(database, false);
            open = openSessions(*engine);
        } catch (const rt::Error& e) {
            if (!force)
                throw rt::Error(std::string("cannot read the log-on register, so open sessions cannot be ruled out (") +
                                e.what() + "): restore with --force when no program uses the database");
            err << "orbadm: warning: cannot read the log-on register (" << e.what() << "); restoring all the same\n";
        }
        std::vector<OpenSession> live;
        std::copy_if(open.begin(), open.end(), std::back_inserter(live), [](const OpenSession& s) { return s.live; });
        if (!live.empty() && !force)
            throw rt::Error(std::to_string(live.size()) + " program" + (live.size() == 1 ? " is" : "s are") +
                            " logged on, " + live.front().describe() + (live.size() > 1 ? " and more" : "") +
                            ": end them first (orbadm sessions, orbadm logoff), or restore with --force, which "
                            "logs them off first");
        for (const OpenSession& s : open)
            if (!s.live) err << "orbadm: note: " << s.describe() << " was left open by a program that ended\n";
        if (!live.empty()) {
            logOff(*engine, SessionChoice{std::nullopt, std::nullopt, true}, message, out, err);
            for (const OpenSession& s : openSessions(*engine))
                if (s.live) err << "orbadm: warning: restoring while " << s.describe() << " is still running\n";
        }
        rt::table::disconnectEngine(database.engine);
    }

    if (embedded)
        restoreEmbedded(database.file, file, out);
    else
        restoreServer(database, file, tables, plan, out);
    if (!stale.empty()) mendCopies(database, keys, out);
    if (plan.securedSite) secureRestoredSite(database, file, out);
}

}  // namespace orb::admin
