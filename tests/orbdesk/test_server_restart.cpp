// The database server restarted under running launchers: eight real ORBDESK.EXE processes on a
// cluster of the test's own, driven through a stand-in for the plug-in KVEX0017
// (driver_kvex0017.cpp). A restart is passed over: each launcher goes on, logged on, with its one
// server connection, and what its user does afterwards is stored once. A server that stays down
// ends them with DbLost, as before.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "orbadm_fixture.h"

namespace orbtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLaunchers = 8;
constexpr const char* kPassword = "Restart#2026!";
constexpr const char* kDatabase = "orbrestart";

class ServerRestartTest : public OrbadmEngineTest {
protected:
    void SetUp() override {
        OrbadmEngineTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE")) GTEST_SKIP() << "ORBDESK.EXE not built";
        cluster_.emplace();
        ASSERT_TRUE(cluster_->ok()) << cluster_->error();
        testutil::PgClient(cluster_->connection("postgres")).exec(std::string("CREATE DATABASE ") + kDatabase);
        // The tables, menu and users on that cluster, as on the environment's.
        disconnectDb();
        std::string error;
        ASSERT_TRUE(rt::table::pgsql::connect(cluster_->connection(kDatabase), true, &error)) << error;
        for (const auto& t : orb::schema::systemTables("SYS")) engine().create(t.name, t.fields);
        addStandardMenu();
        for (int i = 1; i <= kLaunchers; ++i) addUser(user(i), kPassword);
        // The test reads through connections of its own from here on: a restart ends them all.
        disconnectDb();
        const auto c = cluster_->connection(kDatabase);
        ASSERT_TRUE(varnik::saveCfg({{"FS_HOST", varnik::ENCODE(c.host + ":" + c.port, varnik::kEncodePlain)},
                                     {"FS_SOURCE", varnik::ENCODE(kDatabase, varnik::kEncodePlain)},
                                     {"FS_UID", varnik::ENCODE(c.user, varnik::kEncodePlain)},
                                     {"FS_PWD", varnik::ENCODE(c.password, varnik::kEncodePassword)},
                                     {"DEFA_FSUSER_YN", "0"}}));
        fs::remove(dir_ / "KVEX0017.so");
        fs::create_symlink(ORBDESK_DRIVER_PLUGIN, dir_ / "KVEX0017.so");
    }

    void TearDown() override {
        for (pid_t pid : launchers_) {
            if (pid <= 0) continue;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        OrbadmEngineTest::TearDown();
        cluster_.reset();
    }

    static std::string user(int n) { return "USER" + std::to_string(n); }
    fs::path work(int n) const { return dir_ / ("launcher" + std::to_string(n)); }

    // The first value of a statement on the launchers' database, through a connection of its own.
    std::string sql(const std::string& statement) {
        return testutil::PgClient(cluster_->connection(kDatabase)).exec(statement);
    }
    // How many registered log-ons have their lock held, as orbadm sessions tells a live one.
    std::string liveSessions() {
        return sql(
            "SELECT count(*) FILTER (WHERE NOT pg_try_advisory_lock((t.\"ID\" << 40) + r.\"_RECNO\")) FROM "
            "\"LOGONREG\" r, \"_TABLES\" t WHERE t.\"NAME\" = 'LOGONREG' AND trim(r.\"LOGOFF\") = ''");
    }
    // The shortcut records of each user, as "USER1=1,USER2=1,...".
    std::string shortcutsPerUser() {
        std::string all;
        for (int i = 1; i <= kLaunchers; ++i)
            all += (i > 1 ? "," : "") + user(i) + "=" +
                   sql("SELECT count(*) FROM \"USERMENU\" WHERE trim(\"USERID\") = '" + user(i) +
                       "' AND \"_DELETED\" = 0");
        return all;
    }

    static bool waitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
        const auto until = Clock::now() + bound;
        while (Clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }

    // Gives launcher n a command (driver_kvex0017.cpp), put in place whole.
    void command(int n, const std::string& what) {
        testutil::writeFile(work(n) / "command.part", what + "\n");
        fs::rename(work(n) / "command.part", work(n) / "command");
    }
    // The texts of the messages launcher n has shown, one per line.
    std::string shown(int n) const {
        std::error_code ec;
        return fs::exists(work(n) / "shown.txt", ec) ? testutil::readFile(work(n) / "shown.txt") : std::string();
    }
    // How often launcher n has shown the message text.
    int timesShown(int n, const std::string& text) const {
        std::istringstream lines(shown(n));
        int times = 0;
        for (std::string line; std::getline(lines, line);) times += line == text ? 1 : 0;
        return times;
    }
    bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

    std::optional<testutil::PgOwnCluster> cluster_;
    std::vector<pid_t> launchers_;
};

INSTANTIATE_TEST_SUITE_P(Server, ServerRestartTest, ::testing::Values(std::string("PGSQL")));

TEST_P(ServerRestartTest, LaunchersGoOnAfterARestartAndEndWithDbLostWhenItStaysDown) {
    for (int i = 1; i <= kLaunchers; ++i) {
        fs::create_directories(work(i));
        testutil::ProgramIo io;
        io.env.emplace_back("ORB_DRIVER_DIR", work(i).string());
        const pid_t pid =
            testutil::startProgram({(fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE").string(), user(i), kPassword, "0"},
                                   work(i), io);
        ASSERT_GT(pid, 0);
        launchers_.push_back(pid);
    }
    ASSERT_TRUE(waitUntil([&] { return liveSessions() == std::to_string(kLaunchers); }, std::chrono::seconds(60)))
        << "the launchers did not all log on: " << liveSessions();
    // Every launcher's window is built and idle.
    for (int i = 1; i <= kLaunchers; ++i) command(i, "none");
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int i = 1; i <= kLaunchers; ++i)
                if (fs::exists(work(i) / "command")) return false;
            return true;
        },
        std::chrono::seconds(60)))
        << "not every launcher built its window";
    const std::string dbLost = message("DbLost");
    // One server connection per launcher (the administrator's requests are read on it too).
    const std::string connections =
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND application_name = 'orbdesk'";
    EXPECT_EQ(sql(connections), std::to_string(kLaunchers));

    // The restart, as an administrator does it: every session ended, the server down a moment.
    ASSERT_TRUE(cluster_->halt()) << cluster_->error();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(cluster_->resume()) << cluster_->error();
    // Each launcher holds its log-on's lock again: it is live for orbadm sessions.
    EXPECT_TRUE(waitUntil([&] { return liveSessions() == std::to_string(kLaunchers); }, std::chrono::seconds(30)))
        << "live sessions after the restart: " << liveSessions();
    for (int i = 1; i <= kLaunchers; ++i) {
        EXPECT_TRUE(running(launchers_[static_cast<size_t>(i - 1)])) << user(i) << " ended: " << shown(i);
        EXPECT_EQ(timesShown(i, dbLost), 0) << user(i);
    }
    EXPECT_EQ(sql(connections), std::to_string(kLaunchers));

    // Each user adds a shortcut: one record each, none lost, none twice.
    for (int i = 1; i <= kLaunchers; ++i) command(i, "add");
    std::string wanted;
    for (int i = 1; i <= kLaunchers; ++i) wanted += (i > 1 ? "," : "") + user(i) + "=1";
    EXPECT_TRUE(waitUntil([&] { return shortcutsPerUser() == wanted; }, std::chrono::seconds(30)))
        << shortcutsPerUser();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(shortcutsPerUser(), wanted);
    EXPECT_EQ(sql("SELECT count(*) FROM \"USERMENU\""), std::to_string(kLaunchers));
    for (int i = 1; i <= kLaunchers; ++i) {
        EXPECT_TRUE(running(launchers_[static_cast<size_t>(i - 1)])) << user(i) << " ended: " << shown(i);
        EXPECT_EQ(shown(i), "") << user(i) << " said something";
    }

    // The server stops and stays down, beyond the launchers' tries: each says DbLost once and ends.
    ASSERT_TRUE(cluster_->halt()) << cluster_->error();
    const auto halted = Clock::now();
    for (int i = 1; i <= kLaunchers; ++i) {
        const pid_t pid = launchers_[static_cast<size_t>(i - 1)];
        int status = -1;
        const bool ended = waitUntil(
            [&] {
                int s = 0;
                if (waitpid(pid, &s, WNOHANG) != pid) return false;
                status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
                return true;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(ended) << user(i) << " went on without its server";
        if (ended) launchers_[static_cast<size_t>(i - 1)] = 0;
        EXPECT_EQ(status, 0) << user(i);
        EXPECT_EQ(timesShown(i, dbLost), 1) << user(i) << ": " << shown(i);
    }
    const auto took = Clock::now() - halted;
    EXPECT_GE(took, std::chrono::seconds(12)) << "the launchers gave up before trying for about 15 s";
    launchers_.erase(std::remove(launchers_.begin(), launchers_.end(), 0), launchers_.end());
}

}  // namespace
}  // namespace orbtest
