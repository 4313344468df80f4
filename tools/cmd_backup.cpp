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
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "cmd_sessions.h"
#include "os/filemode.h"
#include "progress.h"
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

private:
    sqlite3* db_ = nullptr;
};

// Whether the database holds the table engine's catalogue.
bool hasCatalogue(Sqlite& db) {
    return db.value("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('_TABLES', '_FIELDS')") ==
           "2";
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

// The table-data entries of a dump's listing; throws when the file is not a dump of a database
// of the system.
int64_t checkServerDump(const fs::path& file) {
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
        checkServerDump(part);
        syncFile(part, false);
        fs::rename(part, file);
        syncFile(fs::absolute(file).parent_path(), true);
    } catch (const std::exception& x) {
        fs::remove(part, e);
        throw rt::Error("no backup written to " + file.string() + ": " + x.what());
    }
    out << "backed up " << o.pgDatabase << " to " << file.string() << "\n";
}

void restoreServer(const DatabaseOptions& o, const fs::path& file, int64_t tables, std::ostream& out) {
    QStringList args = {"--clean",
                        "--if-exists",
                        "--single-transaction",
                        "--exit-on-error",
                        "--dbname=" + QString::fromStdString(serverConnectionString(o)),
                        QString::fromStdString(file.string())};
    if (Progress::shown()) args.prepend("--verbose");
    const ToolRun run =
        runServerProgram("pg_restore", args, "restoring " + o.pgDatabase, tables, "processing data for table");
    if (run.status != 0) throw rt::Error("the database " + o.pgDatabase + " is left as it was: " + run.lastError);
    out << "restored " << o.pgDatabase << " from " << file.string() << "\n";
}


}  // namespace

void backup(const DatabaseOptions& database, const std::string& file, std::ostream& out) {
    if (database.engine == rt::table::kSqliteEngineName)
        backupEmbedded(database.file, file, out);
    else
        backupServer(database, file, out);
}

void restore(const DatabaseOptions& database, const std::string& file, bool force,
             const std::optional<std::string>& message, std::ostream& out, std::ostream& err) {
    const bool embedded = database.engine == rt::table::kSqliteEngineName;
    // The backup is checked whole before the database is touched.
    int64_t tables = 0;
    if (embedded)
        checkEmbeddedBackup(file);
    else
        tables = checkServerDump(file);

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
        restoreServer(database, file, tables, out);
}

}  // namespace orb::admin
