// The embedded database's files on a machine with other accounts: what the administrator's tool
// and the engine make is kept from them, and another account that could once open the lock file
// decides no write. The other account is `nobody`, acted by a forked child that takes its ids.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using Result = testutil::ProgramRun;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Another account on the machine: a child process with nobody's ids that runs steps the test
// asks for, one byte each, and answers each with one byte.
class Outsider {
public:
    // step(command) runs in the child and gives the answer byte.
    explicit Outsider(std::function<char(char)> step) {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
            char command = 0;
            while (::read(toChild[0], &command, 1) == 1) {
                const char answer = step(command);
                if (::write(toParent[1], &answer, 1) != 1) break;
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        out_ = toChild[1];
        in_ = toParent[0];
    }
    ~Outsider() {
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    char ask(char command) {
        char answer = '?';
        if (::write(out_, &command, 1) != 1 || ::read(in_, &answer, 1) != 1) return '?';
        return answer;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
};

// The steps of an outsider against the lock file: 'o' opens it as far as its mode lets anyone
// (answers 'y' or 'n'), 'l' takes a read lock on the whole file through what 'o' opened ('y' or
// 'n'), 'r' opens and reads the file named ('y' when anything could be read).
struct LockFileOutsider {
    std::string lockFile;
    int fd = -1;
    char operator()(char command) {
        if (command == 'o') {
            fd = ::open(lockFile.c_str(), O_RDONLY);
            return fd >= 0 ? 'y' : 'n';
        }
        if (command == 'l') {
            struct flock fl {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
        }
        return '?';
    }
};

// True when nobody can open the file for reading.
bool outsiderCanRead(const fs::path& p) {
    Outsider o([&](char) {
        const int fd = ::open(p.c_str(), O_RDONLY);
        char byte;
        const bool read = fd >= 0 && ::read(fd, &byte, 1) >= 0;
        if (fd >= 0) ::close(fd);
        return read ? 'y' : 'n';
    });
    return o.ask('r') == 'y';
}

class OrbadmFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "orb-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // A client folder as an installation has it: every account may enter it and list it.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        db_ = dir_ / "orbdesk.db";
        lock_ = dir_ / "orbdesk.db.lck";
        setenv("ORBDESK_CLIENT_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        sqlite3_close(open_);
        unsetenv("ORBDESK_CLIENT_DIR");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    Result adm(std::vector<std::string> args) {
        args.insert(args.begin(), {ORBADM, "--db", db_.string()});
        return testutil::runProgram(args, work());
    }
    void ok(const std::vector<std::string>& args) {
        const Result r = adm(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // Where the program's output is captured: a folder of its own, so that it adds no file to the
    // client folder.
    fs::path work() {
        const fs::path w = dir_.string() + "-out";
        fs::create_directories(w);
        return w;
    }
    // The demo database with the lock file made (a grant locks a record).
    void demo() {
        ok({"create"});
        ok({"demo"});
        ok({"grant", "CLERK", "SALES", "2"});
    }
    // A reader that keeps the database open, as a running launcher does: the logs stay beside it.
    void keepOpen() {
        ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &open_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(open_, "SELECT count(*) FROM USERFLM", nullptr, nullptr, nullptr), SQLITE_OK);
        for (const char* log : {"-wal", "-shm"}) ASSERT_TRUE(fs::exists(db_.string() + log)) << log;
    }

    // The level of CLERK's right to SALES, as `list` shows it.
    std::string clerkSales() {
        const Result r = adm({"list", "SECUREM"});
        const std::string row = "\"CLERK   \",\"SALES   \",";
        const size_t at = r.out.find(row);
        if (at == std::string::npos) return "none";
        return r.out.substr(at + row.size(), r.out.find('\n', at) - at - row.size());
    }

    fs::path dir_, db_, lock_;
    sqlite3* open_ = nullptr;
};

TEST_F(OrbadmFiles, TheDatabaseItsLogsLockFileAndExportsAreTheOwnersOnly) {
    ASSERT_NO_FATAL_FAILURE(demo());
    ok({"export", "USERFLM", (dir_ / "users.csv").string()});
    // A backup, and a database a restore makes where there was none.
    ok({"backup", (dir_ / "copy.bak").string()});
    const Result restored =
        testutil::runProgram({ORBADM, "--db", (dir_ / "restored.db").string(), "restore", (dir_ / "copy.bak").string()},
                             work());
    ASSERT_EQ(restored.status, 0) << restored.err;
    ASSERT_NO_FATAL_FAILURE(keepOpen());
    // Each file another account could read would give it every password hash.
    const fs::path files[] = {db_,
                              db_.string() + "-wal",
                              db_.string() + "-shm",
                              lock_,
                              dir_ / "users.csv",
                              dir_ / "copy.bak",
                              dir_ / "restored.db"};
    for (const fs::path& f : files) {
        EXPECT_EQ(modeOf(f), 0600u) << f;
        EXPECT_FALSE(outsiderCanRead(f)) << f;
    }
    // Plainly with the engine's own shell, as the other account.
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "no sqlite3 shell on this machine";
    const Result peek = testutil::runProgram({"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/sqlite3",
                                              db_.string(), "SELECT PASSWORD FROM USERFLM"},
                                             work());
    EXPECT_NE(peek.status, 0);
    EXPECT_FALSE(contains(peek.out, "$")) << peek.out;
}

// Another account that could lock the lock file could make every write fail (log-on, password
// change, grant): it cannot even open it.
TEST_F(OrbadmFiles, AnotherAccountCannotLockTheLockFile) {
    ASSERT_NO_FATAL_FAILURE(demo());
    LockFileOutsider steps{lock_.string()};
    Outsider outsider(std::ref(steps));
    EXPECT_EQ(outsider.ask('o'), 'n');
    outsider.ask('l');
    const Result r = adm({"grant", "CLERK", "SALES", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clerkSales(), "3");
}

// Files made by an older version were open to every account. The owner's next use makes them
// private with their data, and a lock file another account opened back then is replaced, so what
// that account holds decides nothing.
TEST_F(OrbadmFiles, LooseFilesOfAnOlderVersionAreMadePrivateAndTheOldLockFileCountsNoMore) {
    ASSERT_NO_FATAL_FAILURE(demo());
    ASSERT_NO_FATAL_FAILURE(keepOpen());
    ASSERT_EQ(::chmod(db_.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(lock_.c_str(), 0666), 0);
    for (const char* log : {"-wal", "-shm"}) ASSERT_EQ(::chmod((db_.string() + log).c_str(), 0644), 0);
    ASSERT_TRUE(outsiderCanRead(db_));

    LockFileOutsider steps{lock_.string()};
    Outsider outsider(std::ref(steps));
    ASSERT_EQ(outsider.ask('o'), 'y');  // opened while it was open to all

    const Result listed = adm({"list", "USERFLM"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(contains(listed.out, "CLERK")) << listed.out;
    EXPECT_EQ(modeOf(db_), 0600u);
    EXPECT_EQ(modeOf(lock_), 0600u);
    for (const char* log : {"-wal", "-shm"}) {
        EXPECT_EQ(modeOf(db_.string() + log), 0600u) << log;
        EXPECT_FALSE(outsiderCanRead(db_.string() + log)) << log;
    }
    EXPECT_FALSE(outsiderCanRead(db_));

    // The outsider locks what it opened back then: writes go on.
    EXPECT_EQ(outsider.ask('l'), 'y');
    const Result r = adm({"grant", "CLERK", "SALES", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(clerkSales(), "4");
}

// A lock file open to all that someone holds a lock on cannot be told from a live session's: it
// is refused, with what to do, and nothing is written.
TEST_F(OrbadmFiles, ALooseLockFileInUseIsRefusedWithWhatToDo) {
    ASSERT_NO_FATAL_FAILURE(demo());
    ASSERT_EQ(::chmod(lock_.c_str(), 0666), 0);
    {
        LockFileOutsider steps{lock_.string()};
        Outsider outsider(std::ref(steps));
        ASSERT_EQ(outsider.ask('o'), 'y');
        ASSERT_EQ(outsider.ask('l'), 'y');

        const Result r = adm({"grant", "CLERK", "SALES", "5"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, lock_.string() + " can be opened by other accounts (mode 0666)")) << r.err;
        EXPECT_TRUE(contains(r.err, "end every program that uses the database")) << r.err;
    }
    // Once the lock is let go, the next use makes the lock file private; the grant changed nothing.
    EXPECT_EQ(clerkSales(), "2");
    EXPECT_EQ(modeOf(lock_), 0600u);
}

// A shared client folder (set-group-id, its group the staff group): the files are the group's
// too, and still no one else's.
TEST_F(OrbadmFiles, InASharedFolderTheFilesAreTheStaffGroupsAndNoOneElses) {
    const group* staff = ::getgrnam("staff");
    if (!staff) GTEST_SKIP() << "no group staff on this machine";
    ASSERT_EQ(::chown(dir_.c_str(), 0, staff->gr_gid), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 02775), 0);
    ASSERT_NO_FATAL_FAILURE(demo());
    ok({"export", "USERFLM", (dir_ / "users.csv").string()});
    ASSERT_NO_FATAL_FAILURE(keepOpen());
    const fs::path files[] = {db_, db_.string() + "-wal", db_.string() + "-shm", lock_, dir_ / "users.csv"};
    for (const fs::path& f : files) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << f;
        EXPECT_EQ(st.st_gid, staff->gr_gid) << f;
        EXPECT_FALSE(outsiderCanRead(f)) << f;
    }
}

}  // namespace
