// Faults: a configuration save killed part way, many times over; the database file taken away
// under a running launcher; a database server that stops answering; a full disk; SIGTERM and
// SIGINT in every state of the programs; plug-ins and data files missing at start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <set>

#include "config.h"
#include "crypto.h"
#include "orbdesk_fixture.h"
#include "test_files.h"
#include "../varnik/cfgsave_sets.h"

namespace orbtest {
namespace {

using testutil::readFile;

// A child process with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    static Child start(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0) return {};
        Child c;
        c.pid = fork();
        if (c.pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        c.out = fds[0];
        return c;
    }
    std::string readLine() {
        std::string line;
        char ch;
        while (read(out, &ch, 1) == 1 && ch != '\n') line += ch;
        return line;
    }
    int killAndWait() {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(out);
        return status;
    }
};

TEST(ConfigurationSaveKilled, TheFileIsAlwaysTheOldOrTheNewOneWhole) {
    char tmpl[] = "/tmp/orb-cfgkill-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const fs::path file = dir / "SysCFG.Dat";
    // The entries Keystead never writes, a comment and a section stay as they are.
    std::ofstream(file) << "; client configuration\nSYSUSER_UID=4:c3lz\nUPGRADE_DIR=/srv/upgrade\n\n[OTHER]\nX=1\n";
    ASSERT_TRUE(varnik::saveCfg(connectionSet(0), file.string()));
    const std::string oldFile = readFile(file);
    ASSERT_TRUE(varnik::saveCfg(connectionSet(1), file.string()));
    const std::string newFile = readFile(file);
    ASSERT_TRUE(varnik::saveCfg(connectionSet(0), file.string()));

    std::mt19937 rng(20260);
    int kills = 0, sawOld = 0, sawNew = 0;
    for (int round = 0; round < 120; ++round) {
        Child saver = Child::start({VARNIK_helper_cfgsave, "--alternate", file.string()});
        ASSERT_GT(saver.pid, 0);
        // "saved" comes after the first save, so a left-over lock of the killed one was taken over.
        ASSERT_EQ(saver.readLine(), "saved") << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        const int status = saver.killAndWait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saver ended by itself: " << status;
        ++kills;
        const std::string now = readFile(file);
        if (now == oldFile)
            ++sawOld;
        else if (now == newFile)
            ++sawNew;
        else
            FAIL() << "round " << round << ": the file is neither the old nor the new one:\n" << now;
    }
    int leftovers = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".SysCFG.Dat.tmp", 0) == 0) ++leftovers;
    std::cout << "[ faults   ] " << kills << " saves killed: " << sawOld << " left the old file, " << sawNew
              << " the new one, none cut; " << leftovers << " unfinished temporary files left beside it\n";
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
    fs::remove_all(dir);
}

// Saves killed part way leave their temporary files beside the configuration. The next save
// removes those of dead writers (old enough, their lock free) and never one a live writer holds,
// nor any other file.
TEST(ConfigurationSaveKilled, TheNextSaveRemovesTheTemporaryFilesOfDeadWritersOnly) {
    char tmpl[] = "/tmp/orb-cfgtemps-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const fs::path file = dir / "SysCFG.Dat";
    ASSERT_TRUE(varnik::saveCfg(connectionSet(0), file.string()));

    // Real leftovers: savers killed at random moments.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        Child saver = Child::start({VARNIK_helper_cfgsave, "--alternate", file.string()});
        ASSERT_GT(saver.pid, 0);
        ASSERT_EQ(saver.readLine(), "saved");
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 5000));
        saver.killAndWait();
    }
    auto temps = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(".SysCFG.Dat.tmp", 0) == 0)
                names.insert(e.path().filename().string());
        return names;
    };
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    const size_t killedLeft = temps().size();
    for (const auto& name : temps()) fs::last_write_time(dir / name, old);

    struct Made {
        std::string name;
        enum { Dead, Young, Live, NotATemp, Link } kind;
    };
    const std::vector<Made> made = {
        {".SysCFG.Dat.tmp0123456789ab", Made::Dead},     {".SysCFG.Dat.tmpa1a1a1a1a1a1", Made::Young},
        {".SysCFG.Dat.tmpfeedfeedfeed", Made::Live},     {".SysCFG.Dat.tmp0123", Made::NotATemp},
        {".SysCFG.Dat.tmpXYZXYZXYZXYZ", Made::NotATemp}, {".Skins.Dat.tmp0123456789ab", Made::NotATemp},
        {"SysCFG.Dat.tmp0123456789ab", Made::NotATemp},  {".SysCFG.Dat.tmpbbbbbbbbbbbb", Made::Link},
    };
    std::ofstream(dir / "elsewhere") << "a file a link points at";
    int liveFd = -1;
    for (const Made& m : made) {
        const fs::path p = dir / m.name;
        if (m.kind == Made::Link) {
            fs::create_symlink(dir / "elsewhere", p);
            continue;
        }
        std::ofstream(p) << "part of a save";
        if (m.kind != Made::Young) fs::last_write_time(p, old);
        if (m.kind == Made::Live) {
            // A writer that is still at work holds its file's lock (another open file description
            // conflicts as another process would).
            liveFd = open(p.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(liveFd, 0);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            ASSERT_EQ(fcntl(liveFd, F_OFD_SETLK, &lock), 0);
        }
    }

    ASSERT_TRUE(varnik::saveCfg(connectionSet(1), file.string()));
    const auto left = temps();
    for (const Made& m : made) {
        const bool kept = m.kind != Made::Dead;
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / m.name)), kept) << m.name;
    }
    size_t killedStill = 0;
    for (const auto& name : left)
        if (std::none_of(made.begin(), made.end(), [&](const Made& m) { return m.name == name; })) ++killedStill;
    EXPECT_EQ(killedStill, 0u) << "temporary files of killed saves are left";
    EXPECT_TRUE(fs::exists(dir / "elsewhere"));
    for (const auto& [key, value] : connectionSet(1)) EXPECT_EQ(varnik::getCfg(key, file.string()), value) << key;
    std::cout << "[ faults   ] " << killedLeft << " temporary files of 20 killed saves removed at the next save\n";
    close(liveFd);
    fs::remove_all(dir);
}

// Found by fuzzing: a key that starts with a byte order mark was saved as a file's first line,
// where the mark is no part of the key, and could never be read back.
TEST(ConfigurationKeys, AKeyStartingWithAByteOrderMarkIsRefusedAndTheFileKept) {
    char tmpl[] = "/tmp/orb-cfgbom-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path file = fs::path(tmpl) / "SysCFG.Dat";
    for (const std::string before : {"", "A=1\n"}) {
        std::ofstream(file, std::ios::trunc) << before;
        std::string error;
        EXPECT_FALSE(varnik::saveCfg({{"\xEF\xBB\xBF"
                                       "FS_UID",
                                       "x"}},
                                     file.string(), &error));
        EXPECT_NE(error.find("byte order mark"), std::string::npos) << error;
        EXPECT_EQ(readFile(file), before);
    }
    fs::remove_all(tmpl);
}

// Found by fuzzing: a last line ending in a bare carriage return (no line feed) got a "\n" when a
// new key was added behind it; the two made a "\r\n" line end and the return was taken out of that
// line's value. Every entry reads as before, and lines that had an end keep it byte for byte.
TEST(ConfigurationKeys, AddingAKeyKeepsALastLineThatEndsInACarriageReturn) {
    char tmpl[] = "/tmp/orb-cfgcr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path file = fs::path(tmpl) / "SysCFG.Dat";
    struct Case {
        std::string before, key;  // key: the entry on the last line
    };
    const std::vector<Case> cases = {
        {"FS_UID=abc\r", "FS_UID"},       {"A=1\nFS_UID=abc\\\r", "FS_UID"}, {"A=1\r\nFS_UID=abc\r", "FS_UID"},
        {"A=1\r\nFS_UID=\r\r", "FS_UID"}, {"\nfs_uid==x=\\\r", "FS_UID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.before;
        const std::string value = varnik::getCfg(c.key, file.string());
        const std::string a = varnik::getCfg("A", file.string());
        ASSERT_TRUE(varnik::saveCfg({{"FS_PWD", "2:stored"}}, file.string()));
        EXPECT_EQ(varnik::getCfg(c.key, file.string()), value);
        EXPECT_EQ(varnik::getCfg("A", file.string()), a);
        EXPECT_EQ(varnik::getCfg("FS_PWD", file.string()), "2:stored");
        const std::string after = readFile(file);
        EXPECT_EQ(after.substr(0, c.before.size()), c.before) << "the lines before the new one are kept";
    }
    fs::remove_all(tmpl);
}

// ---- the database taken away under a running launcher ----------------------------------------

using Clock = std::chrono::steady_clock;

// Runs `run` (the launcher's Main) and, 300 ms into it, `takeAway`. True when the launcher ended
// by itself; false when it went on and a quit request had to end it after `bound`.
bool endsByItself(const std::function<void()>& takeAway, const std::function<void()>& run,
                  std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    QTimer taking;
    taking.setSingleShot(true);
    QObject::connect(&taking, &QTimer::timeout, takeAway);
    taking.start(300);
    bool stuck = false;
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [&] {
        stuck = true;
        varnik::quitChannel()->setCargo("QUIT");
    });
    fallback.start(bound);
    run();
    return !stuck;
}

class DatabaseGoneTest : public OrbdeskTest {
protected:
    void SetUp() override {
        OrbdeskTest::SetUp();
        addStandardMenu();
        addUser("TESTER", "Tester#2026!");
    }
    const std::vector<Value> args = {Value("tester"), Value("Tester#2026!"), Value("0")};
};

TEST_F(DatabaseGoneTest, TheLauncherSaysSoAndEndsWritingNothing) {
    enum class Way { Removed, Replaced };
    for (Way way : {Way::Removed, Way::Replaced}) {
        SCOPED_TRACE(way == Way::Removed ? "removed" : "replaced");
        if (way == Way::Replaced) {
            rt::table::sqlite::disconnect();
            fs::remove(db_);
            fs::remove(db_ + "-wal");
            fs::remove(db_ + "-shm");
            ASSERT_TRUE(rt::table::sqlite::connect(db_, true));
            for (const auto& t : orb::schema::systemTables("SYS")) engine().create(t.name, t.fields);
            addStandardMenu();
            addUser("TESTER", "Tester#2026!");
        }
        shown_.clear();
        window()->clear();
        std::string replacement;
        bool ran = false;
        const bool ended = endsByItself(
            [&] {
                ASSERT_NE(rt::gui::findPart(window(), 201), nullptr) << "the window was not built";
                if (way == Way::Removed) {
                    fs::remove(db_);
                } else {
                    fs::rename(db_, db_ + ".old");
                    std::ofstream(db_) << "a file that is not this launcher's database";
                    replacement = readFile(db_);
                }
            },
            [&] { ran = runMain(args); });
        EXPECT_TRUE(ran);
        EXPECT_TRUE(ended) << "the launcher went on without its database";
        EXPECT_TRUE(wasShown(message("DbLost")));
        EXPECT_EQ(std::count(shown_.begin(), shown_.end(), message("DbLost")), 1);
        if (way == Way::Removed) {
            EXPECT_FALSE(fs::exists(db_)) << "nothing is made in its place";
        } else {
            EXPECT_EQ(readFile(db_), replacement) << "the file in its place is left alone";
        }
        rt::table::areas().closeAll();
        varnik::quitChannel()->setCargo("");
    }
}

// What a fresh connection of the plain SQLite library makes of a database file: the result of its
// integrity check, then the user ids of USERFLM ("error: ..." when it cannot read them).
std::string plainRead(const std::string& file) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        out = std::string("error: ") + sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    for (const char* sql : {"PRAGMA integrity_check", "SELECT trim(USERID) FROM USERFLM ORDER BY 1"}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            out += std::string("error: ") + sqlite3_errmsg(db) + ";";
            continue;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + ";";
        if (rc != SQLITE_DONE) out += std::string("error: ") + sqlite3_errmsg(db) + ";";
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Another database put in the place of a running launcher's (a restored backup, say): moved in
// over it, put there after the old file was moved aside, or copied over the file in place. The
// launcher says so once and ends; the new file stays exactly as it was put there and reads whole
// with the plain library after the launcher has gone (its old write-ahead log left beside the new
// file would be read into it); a file moved aside keeps what the launcher had written.
TEST_F(DatabaseGoneTest, ADatabasePutInItsPlaceStaysExactlyAsItWasPut) {
    const std::string other = (dir_ / "other.db").string();
    // A database of its own, closed (its log written into it), with one user OTHER.
    auto makeDatabase = [&](const std::string& file, const std::string& user) {
        rt::table::areas().closeAll();
        rt::table::sqlite::disconnect();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file + suffix);
        ASSERT_TRUE(rt::table::sqlite::connect(file, true));
        for (const auto& t : orb::schema::systemTables("SYS")) engine().create(t.name, t.fields);
        if (user == "TESTER") addStandardMenu();
        addUser(user, user == "TESTER" ? "Tester#2026!" : "Other#2026!");
        rt::table::sqlite::disconnect();
    };
    enum class Way { MovedOver, MovedAside, CopiedInPlace };
    for (Way way : {Way::MovedOver, Way::MovedAside, Way::CopiedInPlace}) {
        SCOPED_TRACE(way == Way::MovedOver    ? "moved over it"
                     : way == Way::MovedAside ? "old one moved aside"
                                              : "copied in place");
        makeDatabase(db_, "TESTER");
        makeDatabase(other, "OTHER");
        const std::string replacement = readFile(other);
        ASSERT_EQ(plainRead(other), "ok;OTHER;");
        fs::remove(db_ + ".old");
        shown_.clear();
        window()->clear();
        const bool ended = endsByItself(
            [&] {
                ASSERT_NE(rt::gui::findPart(window(), 201), nullptr) << "the window was not built";
                switch (way) {
                    case Way::MovedOver: fs::rename(other, db_); break;
                    case Way::MovedAside:
                        fs::rename(db_, db_ + ".old");
                        fs::rename(other, db_);
                        break;
                    case Way::CopiedInPlace: testutil::writeFile(db_, replacement); break;
                }
            },
            [&] { runMain(args); });
        // The program's end closes its connection.
        rt::table::areas().closeAll();
        rt::table::sqlite::disconnect();
        EXPECT_TRUE(ended) << "the launcher went on with a database that is not its own";
        EXPECT_EQ(std::count(shown_.begin(), shown_.end(), message("DbLost")), 1);
        EXPECT_TRUE(readFile(db_) == replacement) << "the file put in place was changed";
        EXPECT_EQ(plainRead(db_), "ok;OTHER;");
        EXPECT_TRUE(readFile(db_) == replacement) << "the file put in place was changed when read";
        if (way == Way::MovedAside) {
            EXPECT_EQ(plainRead(db_ + ".old"), "ok;TESTER;");
        }
        varnik::quitChannel()->setCargo("");
    }
    // The fixture's own connection again, for its end.
    ASSERT_TRUE(rt::table::sqlite::connect(db_, false));
}

// The server taken away under a running launcher: its session ended from the server's side, as a
// server shutdown or an administrator ends it. When the server takes a new connection the launcher
// goes on with it, saying nothing; when it takes none (here: the database refuses connections) the
// launcher tries for about 15 s, then says so once and ends.
class ServerGoneTest : public OrbdeskEngineTest {
protected:
    void SetUp() override {
        OrbdeskEngineTest::SetUp();
        if (IsSkipped()) return;
        addStandardMenu();
        addUser("TESTER", "Tester#2026!");
    }
};

TEST_P(ServerGoneTest, TheLauncherGoesOnWhenTheServerTakesItBackElseSaysSoAndEnds) {
    struct Case {
        const char* name;
        bool serverTakesNoConnection;
    };
    for (const Case c : {Case{"server there", false}, Case{"no new connection", true}}) {
        SCOPED_TRACE(c.name);
        shown_.clear();
        window()->clear();
        testutil::PgClient admin(testutil::pgCluster()->database);
        std::string registerLockFree;
        Clock::time_point endedAt;
        const auto started = Clock::now();
        const bool ended = endsByItself(
            [&] {
                ASSERT_NE(rt::gui::findPart(window(), 201), nullptr) << "the window was not built";
                if (c.serverTakesNoConnection) admin.exec("ALTER DATABASE " + db_ + " WITH ALLOW_CONNECTIONS false");
                admin.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db_ + "'");
                if (c.serverTakesNoConnection) return;
                // Once the launcher is connected again, its log-on's lock is held again.
                QTimer::singleShot(3000, [&] {
                    registerLockFree = testutil::PgClient(db_).exec(
                        "SELECT bool_or(pg_try_advisory_lock((t.\"ID\" << 40) + r.\"_RECNO\")) FROM "
                        "\"LOGONREG\" r, \"_TABLES\" t WHERE t.\"NAME\" = 'LOGONREG'");
                });
            },
            [&] {
                runMain({Value("tester"), Value("Tester#2026!"), Value("0")});
                endedAt = Clock::now();
            },
            std::chrono::milliseconds(c.serverTakesNoConnection ? 40000 : 5000));
        const int dbLost = static_cast<int>(std::count(shown_.begin(), shown_.end(), message("DbLost")));
        if (c.serverTakesNoConnection) {
            EXPECT_TRUE(ended) << "the launcher went on without its server";
            EXPECT_EQ(dbLost, 1);
            EXPECT_GE(endedAt - started, std::chrono::seconds(12)) << "the launcher did not try for about 15 s";
            admin.exec("ALTER DATABASE " + db_ + " WITH ALLOW_CONNECTIONS true");
        } else {
            EXPECT_FALSE(ended) << "the launcher ended although the server was there";
            EXPECT_EQ(dbLost, 0);
            EXPECT_EQ(registerLockFree, "f") << "the log-on's lock was not taken again";
        }
        for (const std::string& s : shown_) EXPECT_EQ(s.find("Tester#2026!"), std::string::npos) << s;
        rt::table::areas().closeAll();
        varnik::quitChannel()->setCargo("");
        rt::table::pgsql::disconnect();
        ASSERT_TRUE(connectDb(false));
    }
}

// A TCP port on loopback that takes connections and never answers: a database server whose
// process was stopped. The kernel completes the connections; nothing reads them.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool ok() const { return port_ != 0; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A server process stopped (SIGSTOP) while this lives. A watchdog lets it go on after `release`
// even when the test is stuck on it, so that a client blocked without a bound comes back and the
// test fails instead of hanging.
class StoppedProcess {
public:
    StoppedProcess(pid_t pid, std::chrono::seconds release) : pid_(pid) {
        kill(pid_, SIGSTOP);
        watchdog_ = std::thread([this, release] {
            std::unique_lock lock(mutex_);
            if (!done_cv_.wait_for(lock, release, [this] { return done_; })) releasedByWatchdog_ = true;
            kill(pid_, SIGCONT);
        });
    }
    ~StoppedProcess() { finish(); }
    // Lets the process go on; true when the watchdog had to.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        return releasedByWatchdog_;
    }

private:
    pid_t pid_;
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool releasedByWatchdog_ = false;
};

// The server process of the launcher's session stopped under a running launcher, as a server
// stopped by its administrator or frozen: the next statement gets no answer. With a short bound in
// the client configuration the launcher says DbLost once and ends by itself within it.
TEST_P(ServerGoneTest, AServerThatStopsAnsweringGivesDbLostWithinTheConfiguredBound) {
    ASSERT_TRUE(varnik::saveCfg({{"FS_QUERY_TIMEOUT", "2"}}));
    // A launcher that went on after the log-off would ask for a new log-on: nobody answers.
    LogOnDriver nobody("", "", false);
    std::unique_ptr<StoppedProcess> stopped;
    Clock::time_point stoppedAt;
    const bool ended = endsByItself(
        [&] {
            ASSERT_NE(rt::gui::findPart(window(), 211), nullptr) << "the window was not built";
            const std::string backend = testutil::PgClient(db_).exec(
                "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
            ASSERT_FALSE(backend.empty()) << "the launcher's session was not found";
            stopped = std::make_unique<StoppedProcess>(std::stoi(backend), std::chrono::seconds(30));
            stoppedAt = Clock::now();
            // The user logs off: the log-off is written into the log-on register.
            rt::gui::postEvent(rt::gui::kActivate, {}, {}, rt::gui::findPart(window(), 211));
        },
        [&] {
            runMain({Value("tester"), Value("Tester#2026!"), Value("0")});
        });
    const auto took = Clock::now() - stoppedAt;
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->finish()) << "the launcher waited on the stopped server until it went on";
    EXPECT_TRUE(ended) << "the launcher went on without its server";
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(std::count(shown_.begin(), shown_.end(), message("DbLost")), 1);
    rt::table::areas().closeAll();
    varnik::quitChannel()->setCargo("");
}

INSTANTIATE_TEST_SUITE_P(Server, ServerGoneTest, ::testing::Values(std::string("PGSQL")));

// A server that takes no connection (its process stopped): the start ends within the connection
// bound of the client configuration, with a message that names the server.
TEST_F(DatabaseGoneTest, AServerThatTakesNoConnectionEndsTheStartWithinTheConfiguredBound) {
    SilentServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(varnik::saveCfg({{"FS_HOST", varnik::ENCODE(server.hostPort(), varnik::kEncodePlain)},
                                 {"FS_SOURCE", varnik::ENCODE("orbdesk", varnik::kEncodePlain)},
                                 {"FS_UID", varnik::ENCODE("orbdesk", varnik::kEncodePlain)},
                                 {"FS_CONNECT_TIMEOUT", "2"}}));
    const auto started = Clock::now();
    EXPECT_TRUE(runMain(args)) << "the launcher went on without its server";
    const auto took = Clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(1500)) << "the bound was not waited for";
    EXPECT_LT(took, std::chrono::seconds(8)) << "the configured bound of 2 s was not kept";
    const bool named = std::any_of(shown_.begin(), shown_.end(), [&](const std::string& s) {
        return s.find(server.hostPort()) != std::string::npos;
    });
    EXPECT_TRUE(named) << "no message names the server";
}

TEST_F(DatabaseGoneTest, ChangesAfterTheFileIsGoneAreRefusedNotLost) {
    auto t = engine().open("USERMENU", false, 1);
    ASSERT_TRUE(t->append());
    t->put("USERID", Value("TESTER"));
    ASSERT_TRUE(engine().connected());
    fs::remove(db_);
    EXPECT_FALSE(engine().connected());
    try {
        t->put("USERID", Value("OTHER"));
        FAIL() << "a write into the removed file was taken";
    } catch (const rt::Error& e) {
        EXPECT_NE(std::string(e.what()).find(db_), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("removed"), std::string::npos) << e.what();
    }
    EXPECT_THROW(t->markDeleted(), rt::Error);
    EXPECT_FALSE(t->append());
    EXPECT_THROW(engine().create("EXTRA", {{"A", rt::table::FieldType::Character, 5, 0}}), rt::Error);
    EXPECT_THROW(t->createIndex("USERID", "EXTRA1"), rt::Error);
    t->unlock();
    EXPECT_FALSE(fs::exists(db_));
}

// ---- a full disk -------------------------------------------------------------------------------

// The launcher's database on a small file system of its own that then fills up. Adding and
// removing a shortcut and registering a log-on fail: each says so with the catalogue's message,
// list and array stay as they were, and once there is room again the table shows that nothing was
// half written. Needs the right to mount (root); skips without it.
class FullDiskTest : public DatabaseGoneTest {
protected:
    void SetUp() override {
        DatabaseGoneTest::SetUp();
        disk_ = dir_ / "disk";
        fs::create_directory(disk_);
        if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=4m") != 0) {
            const int error = errno;
            fs::remove(disk_);
            disk_.clear();
            GTEST_SKIP() << "a small file system cannot be mounted here: " << strerror(error);
        }
        rt::table::areas().closeAll();
        rt::table::sqlite::disconnect();
        db_ = (disk_ / "orbdesk.db").string();
        ASSERT_TRUE(rt::table::sqlite::connect(db_, true));
        for (const auto& t : orb::schema::systemTables("SYS")) engine().create(t.name, t.fields);
        addStandardMenu();
        addUser("TESTER", "Tester#2026!");
    }
    void TearDown() override {
        if (!disk_.empty()) {
            rt::table::areas().closeAll();
            rt::table::sqlite::disconnect();
            umount2(disk_.c_str(), MNT_DETACH);
        }
        DatabaseGoneTest::TearDown();
    }
    // Fills the file system until no byte more fits.
    void fill() {
        std::ofstream out(disk_ / "filler", std::ios::binary);
        const std::string block(65536, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
        out.close();
        for (int size = 4096; size > 0; size /= 2) {
            std::ofstream more(disk_ / ("filler" + std::to_string(size)), std::ios::binary);
            const std::string piece(static_cast<size_t>(size), 'x');
            more.write(piece.data(), size);
        }
    }
    void makeRoom() {
        for (const auto& e : fs::directory_iterator(disk_))
            if (e.path().filename().string().rfind("filler", 0) == 0) fs::remove(e.path());
    }
    bool writeErrShown() const {
        const std::string text = message("WriteErr");
        return std::any_of(shown_.begin(), shown_.end(), [&](const std::string& s) { return s.rfind(text, 0) == 0; });
    }
    fs::path disk_;
};

TEST_F(FullDiskTest, EveryWriteThatFailsSaysSoAndLeavesNothingHalfWritten) {
    rt::vars().set("ZDM_ACC", Value(false));
    openSession("TESTER");
    orbdesk::LogOnValues values{"TESTER", "x", "0"};
    orbdesk::BuildMainWindow(oDlg(), values);
    auto tree = rt::gui::findPartAs<rt::gui::TreeView>(window(), 201);
    auto list = rt::gui::findPartAs<rt::gui::ListBox>(window(), 202);
    ASSERT_TRUE(tree && list);
    tree->setMarkedItem(findItem(tree->rootItem(), "Ten"));
    orbdesk::ZA_BTN_ADD(oDlg());  // while there is room
    ASSERT_EQ(list->count(), 1);
    const auto lines = list->lines();
    auto userMenu = [] {
        std::vector<std::string> r;
        for (const Value& e : rt::vars().get("aUserMenu").items())
            r.push_back(e.items()[0].text() + "|" + e.items()[2].toText());
        return r;
    };
    const auto before = userMenu();
    ASSERT_TRUE(shown_.empty());

    fill();
    struct Case {
        std::string name;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"add", [&] { orbdesk::ZA_BTN_ADD(oDlg()); }},
        {"remove",
         [&] {
             list->select(1);
             orbdesk::ZA_BTN_DEL(oDlg());
         }},
        {"log-on register", [&] { EXPECT_FALSE(varnik::APP_ENTER("host", "ORBDESK", "TESTER", "LOG-FULL")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown_.clear();
        EXPECT_NO_THROW(c.act());
        EXPECT_TRUE(writeErrShown()) << (shown_.empty() ? "nothing was said" : shown_.front());
        EXPECT_EQ(list->lines(), lines);
        EXPECT_EQ(userMenu(), before);
    }

    makeRoom();
    auto shortcuts = engine().open("USERMENU", false, 1);
    int live = 0;
    for (shortcuts->goTop(); !shortcuts->eof(); shortcuts->skip(1)) {
        ++live;
        EXPECT_EQ(rt::text::trim(shortcuts->get("KEY").text()), "10");
        EXPECT_EQ(rt::text::trim(shortcuts->get("USERID").text()), "TESTER");
    }
    EXPECT_EQ(live, 1) << "the shortcut added while there was room is the only one, and not removed";
    auto logons = engine().open("LOGONREG", false, 1);
    for (logons->goTop(); !logons->eof(); logons->skip(1))
        EXPECT_NE(rt::text::trim(logons->get("LOGINID").text()), "LOG-FULL");
    // With room again, adding works.
    shown_.clear();
    orbdesk::ZA_BTN_ADD(oDlg());
    EXPECT_TRUE(shown_.empty()) << shown_.front();
    EXPECT_EQ(list->count(), 2);
}

// ---- SIGTERM and SIGINT -----------------------------------------------------------------------

// Whether a process has its own handlers of SIGTERM and SIGINT (the start-up hooks installed them).
bool catchesQuitSignals(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (SIGTERM - 1) & 1) && (mask >> (SIGINT - 1) & 1);
    }
    return false;
}

// Starts a real program of the client (output to /dev/null) as a child of the test.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args) {
    const std::string path = (fs::path(ORB_BUILD_CLIENT_DIR) / program).string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The status of a child that ends within `bound`; nullopt (and the child killed) when it does not.
std::optional<int> waitForEnd(pid_t pid, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    int status = 0;
    while (Clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
}

class QuitSignalTest : public OrbdeskTest {
protected:
    void SetUp() override {
        OrbdeskTest::SetUp();
        addStandardMenu();
        addUser("TESTER", "Tester#2026!");
        for (const char* f : {"QUICKHOP.EXE", "FRM9001.dll"})
            if (fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / f))
                fs::create_symlink(fs::path(ORB_BUILD_CLIENT_DIR) / f, dir_ / f);
    }

    // Rows of the log-on register for a program: the log-off time of each.
    std::vector<std::string> logOffs(const std::string& program) {
        std::vector<std::string> rows;
        auto reg = engine().open("LOGONREG", false, 1);
        for (reg->goTop(); !reg->eof(); reg->skip(1))
            if (rt::text::trim(reg->get("PROGRAM").text()) == program)
                rows.push_back(rt::text::trim(reg->get("LOGOFF").text()));
        return rows;
    }
};

// A program asked by the system to end (SIGTERM, or SIGINT from a terminal) ends, cleanly and at
// once, whatever it is doing: showing a message or the log-on dialog, idle in its window, waiting
// for a server that does not answer, or (the runner) serving a form.
TEST_F(QuitSignalTest, EveryProgramEndsCleanlyInEveryState) {
    for (const char* p : {"ORBDESK.EXE", "QUICKHOP.EXE", "FRM9001.dll"}) {
        if (!fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / p)) GTEST_SKIP() << p << " not built";
    }
    SilentServer server;
    ASSERT_TRUE(server.ok());
    const fs::path cfg = dir_ / "SysCFG.Dat";
    struct Case {
        std::string state;
        std::string program;
        std::vector<std::string> args;
        std::string config;      // SysCFG.Dat for the run
        std::string registered;  // the program's log-on is registered once it is in the state; "": none
    };
    const std::vector<Case> cases = {
        {"the start-up message FileErr", "ORBDESK.EXE", {}, "APP_MODE=XYZ\n", ""},
        {"the log-on dialog", "ORBDESK.EXE", {}, "", ""},
        {"idle in the main window", "ORBDESK.EXE", {"TESTER", "Tester#2026!", "0"}, "", "ORBDESK"},
        {"waiting for a server that does not answer",
         "ORBDESK.EXE",
         {"TESTER", "Tester#2026!", "0"},
         "FS_HOST=" + varnik::ENCODE(server.hostPort(), varnik::kEncodePlain) + "\nFS_CONNECT_TIMEOUT=600\n",
         ""},
        {"the runner serving a form",
         "QUICKHOP.EXE",
         {"LOG-SIG", "TESTER", "Tester#2026!", "0", "FRM9001", "DEMO"},
         "",
         "QUICKHOP"},
    };
    for (const Case& c : cases) {
        for (const int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(c.state + (sig == SIGTERM ? ", SIGTERM" : ", SIGINT"));
            testutil::writeFile(cfg, c.config);
            const size_t before = c.registered.empty() ? 0 : logOffs(c.registered).size();
            const pid_t pid = startProgram(c.program, c.args);
            ASSERT_GT(pid, 0);
            // In the state: its handlers are installed, then its log-on is registered.
            bool ready = false;
            for (int i = 0; i < 1000 && !ready; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ready = catchesQuitSignals(pid) && (c.registered.empty() || logOffs(c.registered).size() > before);
            }
            // Without a register, a moment more to get there; a message shown at start-up waits
            // for its answer well past this (it must not close by itself after a second).
            if (c.registered.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            int early = 0;
            ASSERT_EQ(waitpid(pid, &early, WNOHANG), 0) << "the program ended by itself, status " << early;
            ASSERT_TRUE(ready) << "the program did not reach the state";
            kill(pid, sig);
            const std::optional<int> status = waitForEnd(pid, std::chrono::seconds(10));
            if (!status) {
                ADD_FAILURE() << "the program is still running 10 s after the signal";
                continue;
            }
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
            if (!c.registered.empty()) {
                const auto rows = logOffs(c.registered);
                ASSERT_EQ(rows.size(), before + 1);
                if (c.program == "QUICKHOP.EXE") {
                    EXPECT_NE(rows.back(), "") << "the runner's log-on was left open";
                }
            }
        }
    }
}

// ---- missing plug-ins and data files ---------------------------------------------------------

class MissingFileTest : public OrbdeskTest {
protected:
    void SetUp() override {
        OrbdeskTest::SetUp();
        addStandardMenu();
        addUser("TESTER", "Tester#2026!");
    }
};

TEST_F(MissingFileTest, AMissingPlugInCatalogueOrSkinGivesAMessageNotACrash) {
    struct Case {
        std::string missing;     // the file taken away, or a skin setting naming a missing picture
        bool ends;               // the launcher cannot go on without it
        std::string messageHas;  // a shown message names what is missing
    };
    const std::vector<Case> cases = {
        {"KVEX0010.so", true, "KVEX0010"},       {"KVEX0017.so", false, "KVEX0017"}, {"KVEX0011.so", false, ""},
        {"Messages.Dat", false, "Messages.Dat"}, {"Skins.Dat", false, ""},           {"bgpicture", false, ""},
    };
    // Each case runs in a client directory of its own: a plug-in once loaded stays loaded in a
    // process, so only a directory it was never loaded from shows it missing. The database and
    // the site key stay the fixture's.
    const std::string siteKey = (dir_ / "site.key").string();
    varnik::ENCODE("connection", varnik::kEncodePassword);  // a client's encrypted settings made its key
    ASSERT_TRUE(fs::exists(siteKey));
    setenv(varnik::kSiteKeyVariable, siteKey.c_str(), 1);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        const fs::path client = dir_ / ("client" + std::to_string(++n));
        fs::create_directory(client);
        for (const char* f : {"KVEX0008.so", "KVEX0010.so", "KVEX0011.so", "KVEX0017.so", "Messages.Dat"})
            if (c.missing != f) fs::create_symlink(fs::path(ORB_BUILD_CLIENT_DIR) / f, client / f);
        std::ofstream(client / "SysCFG.Dat") << "FS_SOURCE=" << varnik::ENCODE(db_, 4) << "\n";
        if (c.missing == "bgpicture")
            std::ofstream(client / "Skins.Dat")
                << "ORBDESK_BGPICS=missing-picture.png\nORBDESK_FONTSIZE=11.Nonexistent Font\n";
        setenv(varnik::kClientDirVariable, client.c_str(), 1);
        shown_.clear();
        window()->clear();
        rt::table::areas().closeAll();
        bool looped = false;
        QTimer quit;
        quit.setSingleShot(true);
        QObject::connect(&quit, &QTimer::timeout, [&] {
            looped = true;
            varnik::quitChannel()->setCargo("QUIT");
            rt::gui::postEvent(rt::gui::kUserEvent);
        });
        quit.start(400);
        // As the program starts: the start-up hook first (it calls KVEX0010 too), then MAIN.
        rt::routines().call("APPSYS");
        EXPECT_TRUE(runMain({Value("tester"), Value("Tester#2026!"), Value("0")}));
        EXPECT_EQ(looped, !c.ends);
        if (!c.messageHas.empty()) {
            // Said once, though the start-up hook and the session's set-up both miss it; a
            // plug-in by its file name, not by the client folder's path.
            const auto named = std::count_if(shown_.begin(), shown_.end(), [&](const std::string& s) {
                return s.find(c.messageHas) != std::string::npos;
            });
            EXPECT_EQ(named, 1) << "messages naming " << c.messageHas;
            if (c.missing.find(".so") != std::string::npos) {
                for (const std::string& s : shown_) {
                    EXPECT_EQ(s.find(client.string()), std::string::npos) << s;
                }
            }
        }
        if (!c.ends) {
            EXPECT_NE(rt::gui::findPart(window(), 201), nullptr) << "the launcher did not build its window";
        }
        varnik::quitChannel()->setCargo("");
    }
    setenv(varnik::kClientDirVariable, dir_.c_str(), 1);
    unsetenv(varnik::kSiteKeyVariable);
}

}  // namespace
}  // namespace orbtest
