// The log-on lock-out on both engines: wrong passwords for a user id are answered later and later,
// then refused for a time that doubles with each further failure, whatever is typed; each failure
// is recorded with the user id, account, host and time; unknown user ids are counted alike; the
// administrator's tool lists locked ids and lifts a lock. The guesser is the real runner started
// with the password on its command line; the clock is the time stored with each failure, which a
// case moves back rather than waiting.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "contracts/logon_lockout.h"
#include "orbadm_fixture.h"

namespace orbtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "TESTER";
constexpr const char* kPassword = "Tester#2026!";

struct Failure {
    std::string user, account, host;
    std::time_t failed = 0;
};

class LockOutTest : public OrbadmEngineTest {
protected:
    void SetUp() override {
        OrbadmEngineTest::SetUp();
        if (IsSkipped()) return;
        addStandardMenu();
        addUser(kUser, kPassword);
    }

    // The failures in a row of a user id as the database holds them (none without the table).
    std::vector<Failure> failures(const std::string& id) {
        std::vector<Failure> rows;
        if (!engine().exists(varnik::kLogOnFailureTable)) return rows;
        auto t = engine().open(varnik::kLogOnFailureTable, false, 1);
        for (t->goTop(); !t->eof(); t->skip(1))
            if (rt::text::trim(t->get("USERID").text()) == id && rt::text::trim(t->get("CLEARED").text()).empty())
                rows.push_back({rt::text::trim(t->get("USERID").text()), rt::text::trim(t->get("ACCOUNT").text()),
                                rt::text::trim(t->get("HOST").text()), varnik::lockOutTime(t->get("FAILED").text())});
        return rows;
    }
    // The clock moved on: every failure of the id is stored `seconds` earlier.
    void ageFailures(const std::string& id, int seconds) {
        auto t = engine().open(varnik::kLogOnFailureTable, false, 1);
        std::vector<std::pair<int64_t, std::time_t>> records;
        for (t->goTop(); !t->eof(); t->skip(1))
            if (rt::text::trim(t->get("USERID").text()) == id)
                records.emplace_back(t->recno(), varnik::lockOutTime(t->get("FAILED").text()));
        for (const auto& [recno, failed] : records)
            ASSERT_TRUE(t->writeRecord(recno, {{"FAILED", Value(varnik::lockOutTimestamp(failed - seconds))}}, 1));
    }
    size_t runnerLogOns() {
        size_t n = 0;
        auto reg = engine().open("LOGONREG", false, 1);
        for (reg->goTop(); !reg->eof(); reg->skip(1)) n += rt::text::trim(reg->get("PROGRAM").text()) == "QUICKHOP";
        return n;
    }

    // One try through the real runner's command line, as a guesser makes it: the runner started
    // with the user id and password, ended once its answer is in the database (a log-on in the
    // register, or a failure recorded) or after 10 s.
    enum class Outcome { LoggedOn, FailureRecorded, NothingSeen };
    Outcome runnerTry(const std::string& user, const std::string& password) {
        rt::table::areas().closeAll();
        const size_t logOnsBefore = runnerLogOns();
        const size_t failuresBefore = failures(varnik::lockOutKey(user)).size();
        std::vector<std::string> argv = {(fs::path(ORB_BUILD_CLIENT_DIR) / "QUICKHOP.EXE").string(),
                                         "LOG-LOCK",
                                         user,
                                         password,
                                         "0",
                                         "FRM9001",
                                         "DEMO"};
        testutil::ProgramIo io;
        io.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        fs::create_directories(dir_ / "runs");
        const pid_t pid = testutil::startProgram(argv, dir_ / "runs", io);
        Outcome outcome = Outcome::NothingSeen;
        for (const auto until = Clock::now() + std::chrono::seconds(10);
             outcome == Outcome::NothingSeen && Clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (runnerLogOns() > logOnsBefore)
                outcome = Outcome::LoggedOn;
            else if (failures(varnik::lockOutKey(user)).size() > failuresBefore)
                outcome = Outcome::FailureRecorded;
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return outcome;
    }

    // A try through the session plug-in, as the runner's and the launcher's log-on make it; the
    // message shown for it ("" for none) and the seconds it took.
    struct Try {
        bool loggedOn = false;
        std::string shown;
        double seconds = 0;
    };
    Try pluginTry(const std::string& user, const std::string& password) {
        shown_.clear();
        const auto start = Clock::now();
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd",
                                            {Value(user), Value(password), Value(0), Value(false)});
        Try t;
        t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        t.loggedOn = r.items()[1].logical();
        t.shown = shown_.empty() ? std::string() : shown_.back();
        rt::table::areas().closeAll();
        return t;
    }
    // The lock a shown message reports, in seconds (a count of minutes as that many times 60); -1
    // when the message is not the locked one.
    static long reportedLock(const std::string& shown) {
        const std::string text = varnik::SLL("LogOnLocked", 0);
        const size_t at = text.find("%1");
        if (at == std::string::npos || shown.size() < text.size() || shown.compare(0, at, text, 0, at) != 0) return -1;
        const long count = std::atol(shown.c_str() + at);
        const bool minutes = shown.find(" " + varnik::SLL("LockMinutes", 0) + " ", at) != std::string::npos;
        return minutes ? count * 60 : count;
    }
    // Whether a shown message reports a lock of about `seconds` (as the clock moved on since).
    static bool reportsLock(const std::string& shown, long seconds) {
        const long reported = reportedLock(shown);
        return reported >= seconds - 3 && reported < seconds + (seconds >= 120 ? 60 : 1);
    }
};

ORB_ON_BOTH_ENGINES(LockOutTest);

// Thirty wrong passwords on the runner's command line: each is recorded, the fifth locks the user
// id, and the right password is refused while the lock lasts; the administrator sees the lock and
// lifts it, after which the right password logs on at once. An unknown user id fares the same.
TEST_P(LockOutTest, ThirtyWrongTriesThroughTheRunnerLockTheUserIdUntilTheAdministratorUnlocksIt) {
    if (!fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / "QUICKHOP.EXE") ||
        !fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / "FRM9001.dll"))
        GTEST_SKIP() << "QUICKHOP.EXE or FRM9001.dll not built";
    fs::create_symlink(fs::path(ORB_BUILD_CLIENT_DIR) / "FRM9001.dll", dir_ / "FRM9001.dll");
    const std::time_t begun = std::time(nullptr);
    for (const std::string& id : {std::string("tester"), std::string("nobody")}) {
        SCOPED_TRACE(id);
        for (int i = 1; i <= 30; ++i)
            ASSERT_EQ(runnerTry(id, "guess-" + std::to_string(i)), Outcome::FailureRecorded) << "try " << i;
        // Locked: the right password is refused, and the refusal counts.
        if (id == "tester") {
            EXPECT_EQ(runnerTry(id, kPassword), Outcome::FailureRecorded);
        }
    }
    const std::time_t ended = std::time(nullptr);
    const std::vector<Failure> recorded = failures(kUser);
    ASSERT_EQ(recorded.size(), 31u);
    EXPECT_EQ(failures("NOBODY").size(), 30u);
    for (const Failure& f : recorded) {
        EXPECT_EQ(f.account, rt::os::accountName());
        EXPECT_EQ(f.host, rt::text::trim(varnik::HOSTNAME()));
        EXPECT_GE(f.failed, begun - 1);
        EXPECT_LE(f.failed, ended + 1);
    }

    // The administrator's list shows both ids locked, the unknown one as no user.
    AdmRun list = orbadm({"user", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    auto lineOf = [](const std::string& out, const std::string& start) {
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(start, 0) == 0) return line;
        return std::string();
    };
    EXPECT_NE(lineOf(list.out, kUser).find("locked until "), std::string::npos) << list.out;
    EXPECT_NE(lineOf(list.out, "NOBODY").find("no such user  locked until "), std::string::npos) << list.out;

    const AdmRun unlock = orbadm({"user", "unlock", "tester"});
    ASSERT_EQ(unlock.status, 0) << unlock.err;
    EXPECT_NE(unlock.out.find("TESTER unlocked: 31 failed log-ons cleared"), std::string::npos) << unlock.out;
    list = orbadm({"user", "list"});
    EXPECT_EQ(lineOf(list.out, kUser).find("locked"), std::string::npos) << list.out;
    EXPECT_NE(lineOf(list.out, "NOBODY").find("locked until "), std::string::npos) << list.out;
    EXPECT_EQ(runnerTry("tester", kPassword), Outcome::LoggedOn);
}

// The rule on the clock: wrong tries before the lock are answered later each time; the lock
// refuses even the right password with a message saying for how long, doubles at each further
// failure and ends when its time has passed (the stored times moved back); a success clears the
// count. The site's settings (LOGONSET) replace the defaults.
TEST_P(LockOutTest, TheLockGrowsWithEachFailureAndEndsWithItsTime) {
    // Slowed: the k-th failure in a row waits at least k half seconds (at most two seconds).
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE("failure " + std::to_string(k));
        const Try t = pluginTry(kUser, "wrong-" + std::to_string(k));
        EXPECT_FALSE(t.loggedOn);
        EXPECT_GE(t.seconds, varnik::slowDownSeconds(k) - 0.05);
        EXPECT_LT(t.seconds, varnik::slowDownSeconds(k) + 1.5);
    }
    struct Case {
        const char* what;
        int movedBack;         // seconds the stored failures are moved back before the try
        const char* password;  // what is typed
        bool loggedOn;         // the try's outcome
        long lockedFor;        // the lock the try reports, in seconds (0: none)
    };
    const std::vector<Case> cases = {
        {"the fifth failure locks", 0, "wrong-5", false, 60},
        {"locked: the right password refused, the lock doubled", 0, kPassword, false, 120},
        {"each refusal while locked doubles the lock", 0, "wrong-6", false, 240},
        {"still locked one minute on", 61, kPassword, false, 480},
        {"the lock has passed: the right password", 8 * 60 + 1, kPassword, true, 0},
        {"the count starts again", 0, "wrong-again", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.movedBack) {
            ASSERT_NO_FATAL_FAILURE(ageFailures(kUser, c.movedBack));
        }
        const Try t = pluginTry("tester", c.password);
        EXPECT_EQ(t.loggedOn, c.loggedOn);
        if (c.lockedFor) {
            EXPECT_TRUE(reportsLock(t.shown, c.lockedFor)) << t.shown;
            EXPECT_LT(t.seconds, 1.0) << "a locked id is answered at once";
        } else {
            EXPECT_EQ(reportedLock(t.shown), -1) << t.shown;
        }
    }
    EXPECT_EQ(failures(kUser).size(), 1u) << "the success cleared the count";

    // An unknown user id: the same answers as a known one.
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(reportedLock(pluginTry("Nobody", "guess").shown), -1);
    const std::string unknown = pluginTry("nobody", "guess").shown;
    EXPECT_TRUE(reportsLock(unknown, 60)) << unknown;

    // The site's settings: two failures lock for ten seconds, at most fifteen.
    append(varnik::kLockOutSettingsTable, {{"AFTER", Value(2)}, {"LOCKSECS", Value(10)}, {"LOCKMAX", Value(15)}});
    EXPECT_EQ(reportedLock(pluginTry("ANN", "guess").shown), -1);
    const std::string first = pluginTry("ann", "guess").shown;
    EXPECT_TRUE(reportsLock(first, 10)) << first;
    const std::string longest = pluginTry("ann", "guess").shown;
    EXPECT_TRUE(reportsLock(longest, 15)) << longest;
}

}  // namespace
}  // namespace orbtest
