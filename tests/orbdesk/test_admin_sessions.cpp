// The administrator's sessions commands (orbadm sessions, logoff, broadcast) against real
// launchers: ORBDESK.EXE started on the test's database, logged on from its command line, and
// orbadm run as the real program beside it.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "orbadm_fixture.h"

namespace orbtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "TESTER";
constexpr const char* kPassword = "Tester#2026!";

// A log-on in the register as the test reads it.
struct Logon {
    int64_t recno = 0;
    std::string logId, program, logoff;
};

// A request in LOGONMSG as the test reads it.
struct Request {
    std::string logId, kind, text, shown;
    bool deleted = false;
};

class AdminSessionsTest : public OrbadmEngineTest {
protected:
    void SetUp() override {
        OrbadmEngineTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE")) GTEST_SKIP() << "ORBDESK.EXE not built";
        addStandardMenu();
        addUser(kUser, kPassword);
        rt::table::areas().closeAll();
    }

    void TearDown() override {
        for (pid_t pid : launchers_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        OrbadmEngineTest::TearDown();
    }

    std::vector<Logon> logons() {
        std::vector<Logon> rows;
        auto reg = engine().open("LOGONREG", false, 1);
        for (reg->goTop(); !reg->eof(); reg->skip(1))
            rows.push_back({reg->recno(), rt::text::trim(reg->get("LOGINID").text()),
                            rt::text::trim(reg->get("PROGRAM").text()), rt::text::trim(reg->get("LOGOFF").text())});
        return rows;
    }
    Logon logon(const std::string& logId) {
        for (const Logon& l : logons())
            if (l.logId == logId) return l;
        ADD_FAILURE() << "no log-on " << logId;
        return {};
    }

    std::vector<Request> requests() {
        std::vector<Request> rows;
        if (!engine().exists("LOGONMSG")) return rows;
        auto t = engine().open("LOGONMSG", false, 1);
        const int64_t last = t->lastRec();
        for (int64_t r = 1; r <= last; ++r) {
            t->goTo(r);
            if (t->eof()) continue;
            rows.push_back({rt::text::trim(t->get("LOGINID").text()), rt::text::trim(t->get("KIND").text()),
                            rt::text::trim(t->get("TEXT").text()), rt::text::trim(t->get("SHOWN").text()),
                            t->deleted()});
        }
        return rows;
    }

    // Starts a launcher logged on as the test user and waits until its log-on is registered;
    // its log-in id. Its pid goes to *pid. Given `work`, the launcher takes commands in its folder
    // (driver_kvex0017.cpp), whose path goes to *work.
    std::string startLauncher(pid_t* pid, fs::path* work = nullptr) {
        const fs::path folder = dir_ / ("launcher" + std::to_string(launchers_.size() + 1));
        fs::create_directories(folder);
        testutil::ProgramIo programIo = io("");
        if (work) {
            *work = folder;
            fs::remove(dir_ / "KVEX0017.so");
            fs::create_symlink(ORBDESK_DRIVER_PLUGIN, dir_ / "KVEX0017.so");
            programIo.env.emplace_back("ORB_DRIVER_DIR", folder.string());
        }
        const size_t before = logons().size();
        *pid =
            testutil::startProgram({(fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE").string(), kUser, kPassword, "0"},
                                   folder, programIo);
        if (*pid > 0) launchers_.push_back(*pid);
        for (int i = 0; i < 1500 && *pid > 0; ++i) {
            const std::vector<Logon> now = logons();
            if (now.size() > before) return now.back().logId;
            if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
                launchers_.pop_back();
                ADD_FAILURE() << "the launcher ended at its start: " << testutil::readFile(folder / "stderr.txt");
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the launcher registered no log-on";
        return {};
    }

    // Waits until the launcher ends (at most `bound`): its exit status, or -1 (then it is killed).
    int waitForEnd(pid_t pid, std::chrono::milliseconds bound) {
        const auto until = Clock::now() + bound;
        int status = 0;
        while (Clock::now() < until) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                launchers_.erase(std::find(launchers_.begin(), launchers_.end(), pid));
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // Waits for the launcher to end within 5 seconds of the moment orbadm's first request is in
    // the table: its exit status, or -1.
    int waitForEndAfterRequest(pid_t pid) {
        std::optional<Clock::time_point> sent;
        for (int i = 0; i < 1000 && !sent; ++i) {
            if (!requests().empty()) sent = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!sent) {
            ADD_FAILURE() << "orbadm wrote no request";
            return -1;
        }
        return waitForEnd(pid, std::chrono::milliseconds(5000) -
                                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *sent));
    }
    // orbadm logoff LOGID --message TEXT: the launcher ends within 5 s of the request, and orbadm
    // says it is logged off with the message shown.
    void logOffWithMessage(pid_t pid, const std::string& logId, const std::string& text) {
        const pid_t adm = start({"logoff", logId, "--message", text});
        EXPECT_EQ(waitForEndAfterRequest(pid), 0) << "the launcher did not end within 5 s of the request";
        const AdmRun r = finish(adm);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("logged off " + logId + " (" + std::string(kUser)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("the message shown"), std::string::npos) << r.out;
    }
    bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

    // The line of `orbadm sessions` that shows the log-in id.
    static std::string lineOf(const std::string& out, const std::string& logId) {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(logId + " ", 0) == 0) return line;
        return {};
    }

    std::vector<pid_t> launchers_;
};

ORB_ON_BOTH_ENGINES(AdminSessionsTest);

// orbadm logoff --message: the launcher shows the message, ends within 5 seconds of the request,
// and its session is closed. Addressed by log-in id, another launcher keeps running; addressed by
// user, without a message, that one ends as well.
TEST_P(AdminSessionsTest, LogOffWithAMessageEndsTheLauncherAndClosesItsSession) {
    pid_t first = 0, second = 0;
    const std::string firstId = startLauncher(&first);
    const std::string secondId = startLauncher(&second);
    ASSERT_FALSE(firstId.empty());
    ASSERT_FALSE(secondId.empty());

    logOffWithMessage(first, firstId, "Maintenance at noon: please log on again later");

    const std::vector<Request> sentRequests = requests();
    ASSERT_EQ(sentRequests.size(), 1u);
    EXPECT_EQ(sentRequests[0].logId, firstId);
    EXPECT_EQ(sentRequests[0].kind, "LOGOFF");
    EXPECT_EQ(sentRequests[0].text, "Maintenance at noon: please log on again later");
    EXPECT_EQ(sentRequests[0].shown.size(), 19u) << "the launcher did not show the message";
    EXPECT_EQ(logon(firstId).logoff.size(), 19u) << "the session was left open";
    EXPECT_TRUE(running(second)) << "the other launcher ended too";
    EXPECT_EQ(logon(secondId).logoff, "");

    const AdmRun byUser = orbadm({"logoff", "--user", "tester"});
    EXPECT_EQ(byUser.status, 0) << byUser.err;
    EXPECT_EQ(waitForEnd(second, std::chrono::milliseconds(5000)), 0);
    EXPECT_NE(byUser.out.find("logged off " + secondId), std::string::npos) << byUser.out;
    EXPECT_EQ(logon(secondId).logoff.size(), 19u);
}

// A launcher whose user has its quit question open (a modal dialog, with its own wait) takes the
// log-off as well: the question closes, the message shows and the launcher ends within 5 seconds,
// without waiting for the question's answer.
TEST_P(AdminSessionsTest, LogOffEndsALauncherWhoseQuitQuestionIsOpen) {
    pid_t pid = 0;
    fs::path work;
    const std::string logId = startLauncher(&pid, &work);
    ASSERT_FALSE(logId.empty());
    testutil::writeFile(work / "command.part", "ask-quit\n");
    fs::rename(work / "command.part", work / "command");
    for (int i = 0; i < 3000 && !fs::exists(work / "modal"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(work / "modal")) << "the launcher did not ask its quit question";

    logOffWithMessage(pid, logId, "The server restarts now");
    EXPECT_EQ(logon(logId).logoff.size(), 19u);
}

// orbadm sessions tells a launcher that was killed (its session left open) from a running one,
// without disturbing the running one; logoff closes the dead session at once and ends the live.
TEST_P(AdminSessionsTest, SessionsTellsAKilledLaunchersSessionFromALiveOne) {
    pid_t killed = 0, live = 0;
    const std::string killedId = startLauncher(&killed);
    const std::string liveId = startLauncher(&live);
    ASSERT_FALSE(killedId.empty());
    ASSERT_FALSE(liveId.empty());
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    launchers_.erase(std::find(launchers_.begin(), launchers_.end(), killed));

    for (int round = 0; round < 2; ++round) {  // the probe leaves both as they were
        const AdmRun r = orbadm({"sessions"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("LOGIN ID"), std::string::npos) << r.out;
        const std::string dead = lineOf(r.out, killedId), alive = lineOf(r.out, liveId);
        EXPECT_NE(dead.find(" dead"), std::string::npos) << r.out;
        EXPECT_NE(alive.find(" live"), std::string::npos) << r.out;
        for (const std::string& line : {dead, alive}) {
            EXPECT_NE(line.find(kUser), std::string::npos) << line;
            EXPECT_NE(line.find("ORBDESK"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(running(live));
    EXPECT_EQ(logon(killedId).logoff, "");

    const AdmRun closed = orbadm({"logoff", killedId});
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_NE(closed.out.find("closed " + killedId), std::string::npos) << closed.out;
    EXPECT_EQ(logon(killedId).logoff.size(), 19u);
    EXPECT_TRUE(running(live));
    EXPECT_TRUE(requests().empty()) << "a request went to a dead session";

    const AdmRun all = orbadm({"logoff", "--all"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(waitForEnd(live, std::chrono::milliseconds(5000)), 0);
    EXPECT_EQ(logon(liveId).logoff.size(), 19u);
    const AdmRun after = orbadm({"sessions"});
    EXPECT_EQ(after.out, "nobody is logged on\n");
}

// orbadm broadcast: the running launcher shows the message and goes on running, logged on.
TEST_P(AdminSessionsTest, BroadcastReachesARunningLauncherWhichKeepsRunning) {
    pid_t pid = 0;
    const std::string logId = startLauncher(&pid);
    ASSERT_FALSE(logId.empty());
    const AdmRun r = orbadm({"broadcast", "The system stops at five for the backup"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("shown in " + logId), std::string::npos) << r.out;
    const std::vector<Request> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, "MESSAGE");
    EXPECT_EQ(sent[0].text, "The system stops at five for the backup");
    EXPECT_EQ(sent[0].shown.size(), 19u);
    // Well past the time a log-off would have taken: still there, still logged on.
    EXPECT_EQ(waitForEnd(pid, std::chrono::milliseconds(3000)), -1) << "the launcher ended";
    EXPECT_EQ(logon(logId).logoff, "");
    EXPECT_NE(lineOf(orbadm({"sessions"}).out, logId).find(" live"), std::string::npos);
}

// A restore does not pull the database from under a running launcher: it is refused with the
// session named and nothing changed; with --force the launcher is logged off first (it shows the
// message and ends), then the backup is put in place.
TEST_P(AdminSessionsTest, RestoreIsRefusedUnderARunningLauncherAndForceLogsItOffFirst) {
    const std::string backup = (dir_ / "before.bak").string();
    ASSERT_EQ(orbadm({"backup", backup}).status, 0);
    pid_t pid = 0;
    const std::string logId = startLauncher(&pid);
    ASSERT_FALSE(logId.empty());
    addUser("LATER", "Later#2026!");
    rt::table::areas().closeAll();
    auto users = [&] {
        std::vector<std::string> ids;
        auto t = engine().open("USERFLM", false, 1);
        for (t->goTop(); !t->eof(); t->skip(1)) ids.push_back(rt::text::trim(t->get("USERID").text()));
        rt::table::areas().closeAll();
        return ids;
    };
    const std::vector<std::string> before = users();
    ASSERT_NE(std::find(before.begin(), before.end(), "LATER"), before.end());

    const AdmRun refused = orbadm({"restore", backup});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("logged on, " + logId + " (" + kUser), std::string::npos) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_EQ(users(), before);
    EXPECT_TRUE(running(pid));
    EXPECT_TRUE(requests().empty());

    disconnectDb();
    const pid_t adm = start({"restore", "--force", "--message", "Restoring last night's copy", backup});
    EXPECT_EQ(waitForEnd(pid, std::chrono::milliseconds(20000)), 0) << "the launcher was not logged off";
    const AdmRun forced = finish(adm);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("logged off " + logId + " (" + kUser), std::string::npos) << forced.out;
    EXPECT_NE(forced.out.find("the message shown"), std::string::npos) << forced.out;
    EXPECT_NE(forced.out.find("restored"), std::string::npos) << forced.out;
    ASSERT_TRUE(connectDb(false));
    const std::vector<std::string> after = users();
    EXPECT_EQ(std::find(after.begin(), after.end(), "LATER"), after.end()) << "the backup was not put in place";
    EXPECT_NE(std::find(after.begin(), after.end(), kUser), after.end());
}

// Bad input: one line on standard error, exit status 1 (2 for a bad command line), nothing
// changed and nothing sent.
TEST_P(AdminSessionsTest, BadInputChangesNothing) {
    pid_t pid = 0;
    const std::string logId = startLauncher(&pid);
    ASSERT_FALSE(logId.empty());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"logoff", "NO-SUCH-ID"}, 1, "there is no session with the log-in id NO-SUCH-ID"},
        {{"logoff", "--user", "NOBODY"}, 1, "there is no user NOBODY"},
        {{"logoff", "--all", "--message", std::string(255, 'x')}, 1, "longer than 254 characters"},
        {{"broadcast", "  "}, 1, "the message is empty"},
        {{"broadcast", "two\nlines"}, 1, "one line"},
        {{"logoff"}, 2, "usage: orbadm [options] logoff"},
        {{"logoff", logId, "--all"}, 2, "usage: orbadm [options] logoff"},
        {{"logoff", "--user", kUser, "--all"}, 2, "usage: orbadm [options] logoff"},
        {{"broadcast"}, 2, "usage: orbadm [options] broadcast TEXT"},
        {{"sessions", "extra"}, 2, "usage: orbadm [options] sessions"},
        {{"sessions", "--message", "hello"}, 2, "--message applies to logoff and restore only"},
        {{"sessions", "--all"}, 2, "--user and --all apply to logoff only"},
    };
    const std::vector<Logon> before = logons();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        const AdmRun r = orbadm(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    EXPECT_TRUE(requests().empty());
    ASSERT_EQ(logons().size(), before.size());
    EXPECT_EQ(logon(logId).logoff, "");
    EXPECT_TRUE(running(pid));
}

}  // namespace
}  // namespace orbtest
