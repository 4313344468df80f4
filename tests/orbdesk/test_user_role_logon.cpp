// A site on a database server moved to one login role per member of staff: made as an
// administrator makes one (orbadm create, demo, secure, secure --superuser, user passwd) on a
// cluster of the test's own (the roles are the cluster's), with the client configured for the
// gate role. The launcher's code and the real runner log on as the user's own role there and work
// as on a site of one clients' role; the server, not the desk, checks passwords, slows and locks
// out guessers and keeps each user to their own rows.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "contracts/credentials.h"
#include "contracts/logon_lockout.h"
#include "menumethod.h"
#include "orbadm_fixture.h"
#include "rules/recent_store.h"

namespace orbtest {
namespace {

using Clock = std::chrono::steady_clock;
using rt::gui::ListBox;
using rt::gui::TreeView;

constexpr const char* kSite = "site";
constexpr const char* kAdminRole = "orbadmin";
constexpr const char* kAdminPassword = "Orbadmin#2026!";
constexpr const char* kGatePassword = "Gate#2026!";
constexpr const char* kClerkPassword = "Clerk#Secured1";
constexpr const char* kClerkRole = "orbu_clerk";

// What the launcher's steps cost in round trips (as the engine counts them).
struct Trips {
    uint64_t windowBuild = 0, startEntry = 0, addShortcut = 0, removeShortcut = 0;
};

class UserRoleLogOnTest : public OrbdeskTest {
protected:
    std::string engineName() const override { return rt::table::pgsql::kEngineName; }

    void SetUp() override {
        if (!testutil::pgCluster()) GTEST_SKIP() << testutil::kNoCluster;
        cluster_.emplace();
        ASSERT_TRUE(cluster_->ok()) << cluster_->error();
        // The fixture's own database and connections are on this cluster too.
        environment_.emplace(cluster_->variables());
        OrbdeskTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        disconnectDb();
        superuser().exec(std::string("CREATE ROLE ") + kAdminRole + " LOGIN CREATEROLE PASSWORD '" + kAdminPassword +
                         "'");
        superuser().exec(std::string("CREATE DATABASE ") + kSite + " OWNER " + kAdminRole);
        db_ = kSite;
        for (const std::vector<std::string>& step : {std::vector<std::string>{"create"}, {"demo"}}) {
            const AdmRun r = orbadm(step);
            ASSERT_EQ(r.status, 0) << step[0] << ": " << r.err;
        }
        secure();
        if (HasFatalFailure()) return;
        clientAsGate();
    }

    void TearDown() override {
        rt::table::areas().closeAll();
        OrbdeskTest::TearDown();
        environment_.reset();
        cluster_.reset();
    }

    testutil::PgClient superuser(const std::string& database = "postgres") {
        return testutil::PgClient(cluster_->connection(database));
    }
    // The first value of a statement on the site, as the server's superuser sees it.
    std::string sql(const std::string& statement) { return superuser(kSite).exec(statement); }

    // orbadm as the site's administrator (or, with asSuperuser, as the server's superuser).
    AdmRun orbadm(const std::vector<std::string>& args, const std::string& input = {}, bool asSuperuser = false) {
        rt::table::areas().closeAll();
        const auto c = cluster_->connection(kSite);
        std::vector<std::string> all = {ORBADM,      "--pg-host", c.host,
                                        "--pg-port", c.port,      "--pg-db",
                                        kSite,       "--pg-user", asSuperuser ? c.user : std::string(kAdminRole)};
        all.insert(all.end(), args.begin(), args.end());
        testutil::ProgramIo io;
        io.input = input;
        io.env.emplace_back("PGPASSWORD", asSuperuser ? c.password : std::string(kAdminPassword));
        return testutil::runProgram(all, dir_, io);
    }

    // The site moved: the roles, functions and policies, the superuser's step, and CLERK's
    // password.
    void secure() {
        AdmRun r = orbadm({"secure", "--password-stdin"}, std::string(kGatePassword) + "\n");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = orbadm({"secure", "--superuser"}, {}, true);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        r = orbadm({"user", "passwd", "CLERK", "--password-stdin"}, std::string(kClerkPassword) + "\n");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // The client configured as Keystead leaves it: the site's server, the gate role and its
    // password stored encrypted.
    void clientAsGate() {
        const auto c = cluster_->connection(kSite);
        ASSERT_TRUE(varnik::saveCfg({{"FS_HOST", varnik::ENCODE(c.host + ":" + c.port, varnik::kEncodePlain)},
                                     {"FS_SOURCE", varnik::ENCODE(kSite, varnik::kEncodePlain)},
                                     {"FS_UID", varnik::ENCODE("orbgate", varnik::kEncodePlain)},
                                     {"FS_PWD", varnik::ENCODE(kGatePassword, varnik::kEncodePassword)},
                                     {"DEFA_FSUSER_YN", "0"}}));
    }

    // The roles of this process's server sessions on the site, in order ("" when none).
    std::string sessionRoles() {
        return sql(
            "SELECT coalesce(string_agg(usename::text, ',' ORDER BY usename), '') FROM pg_stat_activity WHERE "
            "datname = current_database() AND application_name = 'orbdesk' AND pid <> pg_backend_pid()");
    }

    // The program's start as far as the log-on: configuration read and connected, table set open.
    void startProgram() {
        rt::vars().set("ZDM_ACC", Value(false));
        rt::vars().set("IsLogOn", Value(true));
        ASSERT_TRUE(varnik::CALLDLLFUNC("KVEX0010", "InitAppSetting", {Value(true)}).items()[1].truth());
        ASSERT_TRUE(orbdesk::OpenTableSet());
    }

    // The launcher's log-on step with the command line's values; the tree it built.
    std::shared_ptr<TreeView> logOnAs(const std::string& user, const std::string& password) {
        startProgram();
        if (HasFatalFailure()) return nullptr;
        orbdesk::LogOnValues values{user, password, "0"};
        try {
            orbdesk::LogOnStep(oDlg(), values);
        } catch (const rt::QuitApp&) {
            ADD_FAILURE() << "the launcher ended at its log-on";
            return nullptr;
        }
        return tree();
    }

    static std::shared_ptr<ListBox> list() { return rt::gui::findPartAs<ListBox>(window(), orbdesk::kShortcutList); }
    static std::shared_ptr<TreeView> tree() { return rt::gui::findPartAs<TreeView>(window(), orbdesk::kTree); }

    template <class Step>
    static uint64_t trips(Step&& step) {
        const uint64_t before = rt::table::pgsql::roundTrips();
        step();
        return rt::table::pgsql::roundTrips() - before;
    }

    // The launcher's steps after its log-on, counted: a window build, the start of Order entry
    // (its module in place), and a shortcut added and removed again.
    Trips launcherSteps(const std::string& user) {
        Trips t;
        window()->clear();
        orbdesk::LogOnValues again{user, "", "0"};
        t.windowBuild = trips([&] { orbdesk::BuildMainWindow(oDlg(), again); });
        pump();
        orbdesk::ReadRecentStarts();
        auto item = tree() ? findItem(tree()->rootItem(), "Order entry") : nullptr;
        EXPECT_NE(item, nullptr);
        if (!item) return t;
        tree()->setMarkedItem(item);
        pump();
        const fs::path out = dir_ / ("started-" + std::to_string(++starts_) + ".txt");
        setenv("ORB_TEST_OUT", out.c_str(), 1);
        shown_.clear();
        t.startEntry = trips([&] { orbdesk::TreeSelected(oDlg()); });
        EXPECT_TRUE(shown_.empty()) << shown_.front();
        EXPECT_FALSE(waitForFile(out).empty()) << "the entry's module did not run";
        const int lines = list()->count();
        t.addShortcut = trips([&] { orbdesk::ZA_BTN_ADD(oDlg()); });
        EXPECT_EQ(list()->count(), lines + 1);
        list()->select(lines + 1);
        pump();
        t.removeShortcut = trips([&] { orbdesk::ZA_BTN_DEL(oDlg()); });
        EXPECT_EQ(list()->count(), lines);
        return t;
    }

    std::optional<testutil::PgOwnCluster> cluster_;
    std::optional<testutil::PgOwnCluster::Environment> environment_;
    int starts_ = 0;
};

// CLERK logs on with the launcher's code: the server checks the password and the session goes on
// as CLERK's role alone (the gate's connection closed); the tree is CLERK's; starting an entry
// writes CLERK's recent start, a shortcut is added and removed, the log-on and log-off are
// registered, all through the server's rules for CLERK's own rows. The steps cost no more round
// trips than on the same site before it was moved.
TEST_F(UserRoleLogOnTest, TheLauncherLogsOnAsTheUsersRoleAndWorksUnderTheServersRules) {
    fs::create_symlink(ORBDESK_helper_module, dir_ / "ORDERS.EXE");
    // The same steps on a copy of the site made the same way, not moved: what they cost there.
    Trips before;
    {
        superuser().exec(std::string("CREATE DATABASE plain OWNER ") + kAdminRole);
        const auto c = cluster_->connection("plain");
        testutil::ProgramIo io;
        io.env.emplace_back("PGPASSWORD", kAdminPassword);
        for (const char* step : {"create", "demo"}) {
            const AdmRun r = testutil::runProgram({ORBADM, "--pg-host", c.host, "--pg-port", c.port, "--pg-db", "plain",
                                                   "--pg-user", kAdminRole, step},
                                                  dir_, io);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        ASSERT_TRUE(varnik::saveCfg({{"FS_HOST", varnik::ENCODE(c.host + ":" + c.port, varnik::kEncodePlain)},
                                     {"FS_SOURCE", varnik::ENCODE("plain", varnik::kEncodePlain)},
                                     {"FS_UID", varnik::ENCODE(kAdminRole, varnik::kEncodePlain)},
                                     {"FS_PWD", varnik::ENCODE(kAdminPassword, varnik::kEncodePassword)},
                                     {"DEFA_FSUSER_YN", "0"}}));
        ASSERT_NE(logOnAs("CLERK", "Clerk#2026"), nullptr);
        EXPECT_FALSE(engine().perUserRoles());
        rt::table::pgsql::setReadAheadAge(60000);
        before = launcherSteps("CLERK");
        rt::table::pgsql::setReadAheadAge(50);
        orbdesk::IndexMenuTree({});
        window()->clear();
        disconnectDb();
        clientAsGate();
    }

    const std::string failedBefore = sql("SELECT count(*) FROM \"LOGONFAIL\"");
    const auto shown = logOnAs("CLERK", kClerkPassword);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(engine().perUserRoles());
    EXPECT_EQ(rt::vars().text("ZZUSER"), "CLERK");
    EXPECT_EQ(sessionRoles(), kClerkRole);
    EXPECT_EQ(dump(shown->rootItem()),
              "Sales[Orders[Order entry, Order list, Reports[Daily report]], Customers, Quotations, Price list], "
              "Warehouse[Stock levels, Goods receipt, Transfers (module missing), Inventory[Valuation]], "
              "Tools[Extension form, Greeting (expression), Today (expression)], How to start a program");
    // The try was recorded by the server and cleared by the success.
    EXPECT_EQ(sql("SELECT count(*) FROM \"LOGONFAIL\""), std::to_string(std::stoi(failedBefore) + 1));
    EXPECT_EQ(sql("SELECT count(*) FROM \"LOGONFAIL\" WHERE btrim(\"CLEARED\") = ''"), "0");
    const std::string logId = rt::vars().text("ZZLOGID");
    EXPECT_EQ(sql("SELECT count(*) FROM \"LOGONREG\" WHERE rtrim(\"USERID\") = 'CLERK' AND rtrim(\"LOGINID\") = '" +
                  logId + "' AND btrim(\"LOGOFF\") = ''"),
              "1");

    rt::table::pgsql::setReadAheadAge(60000);
    const Trips after = launcherSteps("CLERK");
    rt::table::pgsql::setReadAheadAge(50);
    EXPECT_EQ(sql("SELECT count(*) FROM \"USERRCNT\" WHERE rtrim(\"USERID\") = 'CLERK'"), "1");
    EXPECT_EQ(orbdesk::recentEntries("CLERK").size(), 1u);
    EXPECT_TRUE(varnik::APP_EXIT(logId));
    EXPECT_EQ(sql("SELECT count(*) FROM \"LOGONREG\" WHERE rtrim(\"LOGINID\") = '" + logId +
                  "' AND btrim(\"LOGOFF\") <> ''"),
              "1");
    orbdesk::IndexMenuTree({});

    struct Step {
        const char* name;
        uint64_t Trips::*count;
    };
    for (const Step& s : {Step{"window build", &Trips::windowBuild}, Step{"start entry", &Trips::startEntry},
                          Step{"add shortcut", &Trips::addShortcut}, Step{"remove shortcut", &Trips::removeShortcut}}) {
        EXPECT_LE(after.*s.count, before.*s.count) << s.name;
        EXPECT_GT(after.*s.count, 0u) << s.name;
    }
}

// A wrong password, an unknown user id and the right one through the log-on: the server answers,
// the session stays the gate's until a log-on succeeds, and the lock-out's slow-down is waited.
// A second log-on in the same session (another user) keeps the first user's connection until it
// succeeds; the tables opened before go on on whichever connection is the session's.
TEST_F(UserRoleLogOnTest, AWrongPasswordIsRefusedByTheServerAndTheRightOneLogsOn) {
    const AdmRun admin = orbadm({"user", "passwd", "ADMIN", "--password-stdin"}, "Admin#Secured1\n");
    ASSERT_EQ(admin.status, 0) << admin.err;
    startProgram();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(sessionRoles(), "orbgate");
    struct Case {
        const char* user;
        const char* password;
        bool loggedOn;
        const char* role;       // the session's role after the try
        const char* sessionOf;  // ZZUSER after the try
    };
    for (const Case& c :
         {Case{"CLERK", "not-the-password", false, "orbgate", ""}, Case{"NOBODY", kClerkPassword, false, "orbgate", ""},
          Case{"clerk", kClerkPassword, true, kClerkRole, "CLERK"},
          Case{"ADMIN", "not-the-password", false, kClerkRole, "CLERK"},
          Case{"ADMIN", "Admin#Secured1", true, "orbu_admin", "ADMIN"}}) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        shown_.clear();
        const auto start = Clock::now();
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd",
                                            {Value(c.user), Value(c.password), Value(0), Value(false)});
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(r.items()[1].logical(), c.loggedOn);
        // The first failure in a row is answered after the server's slow-down.
        if (!c.loggedOn) {
            EXPECT_GE(took, varnik::slowDownSeconds(1) - 0.05);
        }
        EXPECT_TRUE(shown_.empty()) << shown_.front();
        EXPECT_EQ(sessionRoles(), c.role);
        EXPECT_EQ(rt::vars().text("ZZUSER"), c.sessionOf);
        // The tables opened before go on on the session's connection.
        rt::table::areas().select("APPMENU");
        rt::table::Table& menu = rt::table::areas().table();
        menu.goTop();
        EXPECT_FALSE(menu.eof());
    }
    EXPECT_EQ(sql("SELECT count(*) FROM \"LOGONFAIL\" WHERE rtrim(\"USERID\") = 'NOBODY' AND btrim(\"CLEARED\") = ''"),
              "1");
}

// The lock the server begins is said as the embedded engine says it: the failure that begins it
// says the lock and its time, and while it lasts the right password is refused with the same
// message and the lock's time grown.
TEST_F(UserRoleLogOnTest, TheLockTheServerBeginsIsSaidWithItsTime) {
    startProgram();
    ASSERT_FALSE(HasFatalFailure());
    const auto lockedFor = [](const std::string& shown) {
        const std::string text = varnik::SLL("LogOnLocked", 0);
        const size_t at = text.find("%1");
        if (at == std::string::npos || shown.compare(0, at, text, 0, at) != 0) return -1L;
        const long count = std::atol(shown.c_str() + at);
        // From two minutes on the time is said in minutes.
        return shown.find(" " + varnik::SLL("LockMinutes", 0) + " ", at) != std::string::npos ? count * 60 : count;
    };
    struct Case {
        const char* password;
        long seconds;  // the lock said (-1: none)
    };
    int n = 0;
    for (const Case& c : {Case{"wrong-1", -1}, Case{"wrong-2", -1}, Case{"wrong-3", -1}, Case{"wrong-4", -1},
                          Case{"wrong-5", 60}, Case{kClerkPassword, 120}}) {
        SCOPED_TRACE(++n);
        shown_.clear();
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd",
                                            {Value("CLERK"), Value(c.password), Value(0), Value(false)});
        EXPECT_FALSE(r.items()[1].logical());
        if (c.seconds < 0) {
            EXPECT_TRUE(shown_.empty()) << shown_.front();
        } else {
            ASSERT_EQ(shown_.size(), 1u);
            EXPECT_GE(lockedFor(shown_.front()), c.seconds - 2) << shown_.front();
            EXPECT_LE(lockedFor(shown_.front()), c.seconds) << shown_.front();
        }
    }
    EXPECT_EQ(sessionRoles(), "orbgate");
}

// The launcher's log-on dialog (no values on its command line): the user id and password typed
// there log on as CLERK's role, and the tree is CLERK's.
TEST_F(UserRoleLogOnTest, TheLogOnDialogLogsOnAsTheUsersRole) {
    startProgram();
    ASSERT_FALSE(HasFatalFailure());
    orbdesk::LogOnValues values{"", "", ""};
    LogOnDriver driver("clerk", kClerkPassword);
    try {
        orbdesk::LogOnStep(oDlg(), values);
    } catch (const rt::QuitApp&) {
        ADD_FAILURE() << "the launcher ended at its log-on";
        return;
    }
    EXPECT_EQ(driver.seen(), 1);
    EXPECT_EQ(rt::vars().text("ZZUSER"), "CLERK");
    EXPECT_EQ(sessionRoles(), kClerkRole);
    ASSERT_NE(tree(), nullptr);
    EXPECT_NE(findItem(tree()->rootItem(), "Order entry"), nullptr);
    EXPECT_EQ(findItem(tree()->rootItem(), "Payroll"), nullptr);
    orbdesk::IndexMenuTree({});
}

// The password form after CLERK's log-on: a wrong old password is said as before and changes
// nothing on the server; the right one sets the new password there (as a SCRAM verifier of the
// role), with which CLERK then logs on, and no longer with the old one.
TEST_F(UserRoleLogOnTest, ThePasswordChangeChecksTheOldPasswordOnTheServer) {
    ASSERT_NE(logOnAs("CLERK", kClerkPassword), nullptr);
    const std::string verifier = "SELECT rolpassword FROM pg_authid WHERE rolname = '" + std::string(kClerkRole) + "'";
    const std::string before = sql(verifier);
    window()->clear();
    ASSERT_TRUE(varnik::CALLMENUMETHOD({Value(rt::vars().text("ZZLOGID")), Value("CLERK"), Value(kClerkPassword),
                                        Value("0"), Value("FRM0238"), Value("USRMENU"), Value(), Value(), Value()}));
    auto area = window()->drawingArea();
    const Value form = rt::gui::toValue(rt::gui::findPart(area, varnik::kPwdFormId));
    ASSERT_FALSE(form.isNil());
    auto submit = [&](const std::string& oldPw, const std::string& newPw) {
        shown_.clear();
        varnik::SETDATAXBP(form, Value(varnik::kPwdOldId), Value(oldPw));
        varnik::SETDATAXBP(form, Value(varnik::kPwdNewId), Value(newPw));
        varnik::SETDATAXBP(form, Value(varnik::kPwdAgainId), Value(newPw));
        rt::gui::postEvent(rt::gui::kActivate, {}, {}, rt::gui::findPart(area, varnik::kPwdOkId));
        pump();
    };
    submit("not-the-password", "Clerk#Changed2");
    EXPECT_EQ(shown_, std::vector<std::string>{message("PwdOldWrong")});
    EXPECT_EQ(sql(verifier), before);
    submit(kClerkPassword, "Clerk#Changed2");
    EXPECT_EQ(shown_, std::vector<std::string>{message("PwdChanged")});
    EXPECT_NE(sql(verifier), before);
    // Made on the desk at the product's iteration count, so each guess costs the guesser.
    EXPECT_EQ(sql(verifier).rfind("SCRAM-SHA-256$250000:", 0), 0u);
    EXPECT_EQ(sql("SELECT count(*) FROM \"USERFLM\" WHERE btrim(\"PASSWORD\") NOT IN ('', '!')"), "0");
    EXPECT_EQ(varnik::GETPASSWORD(), "Clerk#Changed2");

    orbdesk::IndexMenuTree({});
    disconnectDb();
    for (const auto& [password, right] :
         {std::pair<const char*, bool>{kClerkPassword, false}, {"Clerk#Changed2", true}}) {
        SCOPED_TRACE(password);
        startProgram();
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd",
                                            {Value("CLERK"), Value(password), Value(0), Value(false)});
        EXPECT_EQ(r.items()[1].logical(), right);
        disconnectDb();
    }
}

// The server restarted under a logged-on launcher: the session connects again through the gate
// and the log-on with the password it holds, goes on as CLERK's role and writes CLERK's rows; a
// password a started program changed and sent back is the one the next reconnect logs on with,
// and a password changed elsewhere meanwhile ends the next reconnect.
TEST_F(UserRoleLogOnTest, AReconnectAfterTheServerRestartedGoesOnAsTheUser) {
    ASSERT_NE(logOnAs("CLERK", kClerkPassword), nullptr);
    ASSERT_EQ(sessionRoles(), kClerkRole);
    ASSERT_TRUE(cluster_->halt());
    ASSERT_TRUE(cluster_->resume());
    for (int i = 0; i < 250 && engine().connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(engine().connected());
    ASSERT_TRUE(varnik::reconnectSession());
    EXPECT_EQ(sessionRoles(), kClerkRole);
    EXPECT_TRUE(engine().perUserRoles());
    // CLERK's shortcut written on the new connection, under the server's rules.
    auto item = findItem(tree()->rootItem(), "Customers");
    ASSERT_NE(item, nullptr);
    tree()->setMarkedItem(item);
    pump();
    const int lines = list()->count();
    orbdesk::ZA_BTN_ADD(oDlg());
    EXPECT_EQ(list()->count(), lines + 1);
    EXPECT_EQ(sql("SELECT count(*) FROM \"USERMENU\" WHERE rtrim(\"USERID\") = 'CLERK' AND \"_DELETED\" = 0"),
              std::to_string(lines + 1));
    // The reconnect's log-on was a try like any other, cleared by its success.
    EXPECT_EQ(sql("SELECT count(*) FROM \"LOGONFAIL\" WHERE rtrim(\"USERID\") = 'CLERK'"), "2");
    EXPECT_EQ(sql("SELECT count(*) FROM \"LOGONFAIL\" WHERE btrim(\"CLEARED\") = ''"), "0");
    orbdesk::IndexMenuTree({});

    // The password changed in a program this launcher started (the runner's form sets it on the
    // server and sends it back): the next reconnect logs on with it.
    fs::create_symlink(ORBDESK_helper_module, dir_ / "CHANGER.EXE");
    const fs::path out = dir_ / "changer.txt";
    setenv("ORB_TEST_OUT", out.c_str(), 1);
    setenv("ORB_TEST_NEW_PASSWORD", "Clerk#Changed3", 1);
    ASSERT_TRUE(varnik::OPENMODULEFORM({Value((dir_ / "CHANGER.EXE").string()), Value("LOG-1"), Value("CLERK"),
                                        Value(kClerkPassword), Value("0")},
                                       true));
    unsetenv("ORB_TEST_NEW_PASSWORD");
    ASSERT_FALSE(waitForFile(out).empty());  // its answer is on the channel
    sql(std::string("ALTER ROLE ") + kClerkRole + " PASSWORD 'Clerk#Changed3'");
    sql(std::string("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '") + kClerkRole + "'");
    for (int i = 0; i < 250 && engine().connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(engine().connected());
    EXPECT_TRUE(varnik::reconnectSession());
    EXPECT_EQ(sessionRoles(), kClerkRole);
    EXPECT_EQ(varnik::GETPASSWORD(), "Clerk#Changed3");

    // The password changed by someone else meanwhile: the next reconnect's log-on is refused, and
    // the session does not go on (it is not tried again and again either).
    sql(std::string("ALTER ROLE ") + kClerkRole + " PASSWORD 'Changed#Elsewhere1'");
    sql(std::string("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '") + kClerkRole + "'");
    for (int i = 0; i < 250 && engine().connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(engine().connected());
    const auto start = Clock::now();
    EXPECT_FALSE(varnik::reconnectSession());
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
    EXPECT_EQ(sessionRoles(), "");
}

// Thirty wrong passwords on the real runner's command line, as a guesser sends them: the server
// records each with the account and host (and the address it sees), and locks the user id: the
// right password is refused while the lock lasts (and counts), and logs on once the administrator
// has lifted the lock.
TEST_F(UserRoleLogOnTest, ThirtyWrongTriesThroughTheRunnerAreLockedOutByTheServer) {
    if (!fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / "QUICKHOP.EXE") ||
        !fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / "FRM9001.dll"))
        GTEST_SKIP() << "QUICKHOP.EXE or FRM9001.dll not built";
    fs::create_symlink(fs::path(ORB_BUILD_CLIENT_DIR) / "FRM9001.dll", dir_ / "FRM9001.dll");
    fs::create_directories(dir_ / "runs");
    const auto failures = [&] {
        return std::stoi(
            sql("SELECT count(*) FROM \"LOGONFAIL\" WHERE rtrim(\"USERID\") = 'CLERK' AND btrim(\"CLEARED\") = ''"));
    };
    const auto logOns = [&] {
        return std::stoi(sql("SELECT count(*) FROM \"LOGONREG\" WHERE rtrim(\"PROGRAM\") = 'QUICKHOP'"));
    };
    // One try: the runner started with the password, ended once its answer is in the database (a
    // log-on in the register, or a failure recorded) or after 20 s. The server records each try as
    // a failure when it begins and clears it when the log-on is done, so a failure counts only
    // when no log-on follows it within a second and a half.
    enum class Outcome { LoggedOn, FailureRecorded, NothingSeen };
    const auto runnerTry = [&](const std::string& password) {
        const int failuresBefore = failures(), logOnsBefore = logOns();
        testutil::ProgramIo io;
        io.env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        const pid_t pid = testutil::startProgram({(fs::path(ORB_BUILD_CLIENT_DIR) / "QUICKHOP.EXE").string(),
                                                  "LOG-LOCK", "CLERK", password, "0", "FRM9001", "DEMO"},
                                                 dir_ / "runs", io);
        Outcome outcome = Outcome::NothingSeen;
        std::optional<Clock::time_point> failedAt;
        for (const auto until = Clock::now() + std::chrono::seconds(20);
             outcome == Outcome::NothingSeen && Clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (logOns() > logOnsBefore)
                outcome = Outcome::LoggedOn;
            else if (!failedAt && failures() > failuresBefore)
                failedAt = Clock::now();
            else if (failedAt && Clock::now() - *failedAt > std::chrono::milliseconds(1500) &&
                     failures() > failuresBefore)
                outcome = Outcome::FailureRecorded;
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return outcome;
    };
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(runnerTry("guess-" + std::to_string(i)), Outcome::FailureRecorded) << i;
    EXPECT_EQ(failures(), 30);
    // Locked: the right password is refused, and counts.
    EXPECT_EQ(runnerTry(kClerkPassword), Outcome::FailureRecorded);
    EXPECT_EQ(logOns(), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM \"LOGONFAIL\" WHERE rtrim(\"USERID\") = 'CLERK' AND rtrim(\"ACCOUNT\") = '" +
                  rt::os::accountName() + "' AND \"HOST\" LIKE '" + rt::text::trim(varnik::HOSTNAME()) + " [%'"),
              "31");
    AdmRun r = orbadm({"user", "list"});
    EXPECT_NE(r.out.find("locked until "), std::string::npos) << r.out;
    r = orbadm({"user", "unlock", "CLERK"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(runnerTry(kClerkPassword), Outcome::LoggedOn);
}

// The real launcher (ORBDESK.EXE, driven through the stand-in for KVEX0017) logs on as CLERK from
// its command line: its one server session is CLERK's role, its tree is CLERK's, an entry starts
// (its program gets CLERK's password handed over) and a shortcut is added, and its log-on is
// registered live.
TEST_F(UserRoleLogOnTest, TheRealLauncherLogsOnAsTheUsersRole) {
    if (!fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE")) GTEST_SKIP() << "ORBDESK.EXE not built";
    fs::remove(dir_ / "KVEX0017.so");
    fs::create_symlink(ORBDESK_DRIVER_PLUGIN, dir_ / "KVEX0017.so");
    fs::create_symlink(ORBDESK_helper_module, dir_ / "ORDERS.EXE");
    const fs::path work = dir_ / "launcher";
    fs::create_directories(work);
    testutil::ProgramIo io;
    io.env.emplace_back("ORB_DRIVER_DIR", work.string());
    io.env.emplace_back("ORB_TEST_OUT", (work / "started.txt").string());
    const pid_t pid = testutil::startProgram({(fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE").string(), "CLERK",
                                              kClerkPassword, "0"},
                                             work, io);
    ASSERT_GT(pid, 0);
    struct Ended {
        pid_t pid;
        ~Ended() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } ended{pid};
    const auto waitFor = [](const std::function<bool()>& done) {
        for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    };
    const auto command = [&](const std::string& what) {
        testutil::writeFile(work / "command.part", what + "\n");
        fs::rename(work / "command.part", work / "command");
        return waitFor([&] { return !fs::exists(work / "command"); });
    };
    ASSERT_TRUE(command("tree")) << "the launcher's window did not come: " << sessionRoles();
    EXPECT_EQ(sessionRoles(), kClerkRole);
    EXPECT_EQ(sql("SELECT count(*) FROM \"LOGONREG\" WHERE rtrim(\"USERID\") = 'CLERK' AND rtrim(\"PROGRAM\") = "
                  "'ORBDESK' AND btrim(\"LOGOFF\") = ''"),
              "1");
    EXPECT_EQ(testutil::readFile(work / "tree.txt"),
              "Sales[Orders[Order entry, Order list, Reports[Daily report]], Customers, Quotations, Price list], "
              "Warehouse[Stock levels, Goods receipt, Transfers (module missing), Inventory[Valuation]], "
              "Tools[Extension form, Greeting (expression), Today (expression)], How to start a program\n");
    ASSERT_TRUE(command("start Order entry"));
    EXPECT_TRUE(waitFor([&] { return fs::exists(work / "started.txt"); })) << "the entry's program did not start";
    EXPECT_TRUE(waitFor([&] {
        return sql("SELECT count(*) FROM \"USERRCNT\" WHERE rtrim(\"USERID\") = 'CLERK'") == "1";
    })) << "no recent start of CLERK";
    const std::string shortcuts =
        "SELECT count(*) FROM \"USERMENU\" WHERE rtrim(\"USERID\") = 'CLERK' AND \"_DELETED\" = 0";
    const int before = std::stoi(sql(shortcuts));
    ASSERT_TRUE(command("add"));
    EXPECT_TRUE(waitFor([&] { return std::stoi(sql(shortcuts)) == before + 1; })) << "the shortcut was not stored";
    std::error_code ec;
    const std::string shown = fs::exists(work / "shown.txt", ec) ? testutil::readFile(work / "shown.txt") : "";
    EXPECT_EQ(shown, "");
}

// On a secured site an issued credential is a login role of its own (orba_<n>, a member of staff
// mapped to CLERK): the launcher's automatic log-on and the real runner it hands the credential to
// log on as that role through the server's log-on, whose tries count under the role; the session
// is CLERK's. Withdrawn, the role is gone and the server refuses the same file.
TEST_F(UserRoleLogOnTest, AnIssuedCredentialLogsOnAsARoleOfItsOwnUntilWithdrawn) {
    const fs::path runner = fs::path(ORB_BUILD_CLIENT_DIR) / "QUICKHOP.EXE";
    if (!fs::exists(runner)) GTEST_SKIP() << "QUICKHOP.EXE not built";
    const std::string account = rt::os::accountDomain() + "\\" + rt::os::accountName();
    const fs::path issued = dir_ / "clerk.credential";
    AdmRun r = orbadm({"user", "map", "CLERK", account, "--issue", issued.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::optional<varnik::Credential> c = varnik::parseCredentialText(testutil::readFile(issued));
    ASSERT_TRUE(c);
    EXPECT_EQ(sql("SELECT userid || ' ' || account FROM orb_users WHERE kind = 'credential' AND role = '" + c->id +
                  "'"),
              "CLERK " + rt::text::upper(account));
    EXPECT_EQ(sql("SELECT pg_has_role('" + c->id + "', 'orbstaff', 'MEMBER')"), "t");
    r = orbadm({"check"});
    EXPECT_EQ(r.out.find("automatic log-on without a credential: CLERK"), std::string::npos) << r.out;
    fs::create_directories(varnik::credentialFilePath().parent_path());
    fs::copy_file(issued, varnik::credentialFilePath());
    ASSERT_EQ(chmod(varnik::credentialFilePath().c_str(), 0600), 0);

    // CLERK's record names German; before the log-on the desk may not read it.
    sql("UPDATE \"USERFLM\" SET \"LANGUAGE\" = 1 WHERE rtrim(\"USERID\") = 'CLERK'");
    startProgram();
    orbdesk::LogOnValues values;
    orbdesk::AutoLogOn(values);
    try {
        orbdesk::LogOnStep(oDlg(), values);
    } catch (const rt::QuitApp&) {
        FAIL() << "the launcher ended at its log-on";
    }
    EXPECT_EQ(rt::vars().text("ZZUSER"), "CLERK");
    EXPECT_EQ(rt::vars().number("ZZLANG"), 1);
    EXPECT_EQ(sessionRoles(), c->id);
    EXPECT_NE(tree(), nullptr);
    EXPECT_EQ(rt::gui::findPart(window(), orbdesk::kButtonLogOff), nullptr);  // the reduced button set
    EXPECT_EQ(sql("SELECT count(*) FROM \"LOGONFAIL\" WHERE rtrim(\"USERID\") = '" + rt::text::upper(c->id) + "'"),
              "1");

    // The runner started as the launcher starts it, the credential on the private channel.
    std::string handed = varnik::GETPASSWORD();
    ASSERT_TRUE(varnik::isCredentialToken(handed));
    const auto runnerLogsOn = [&](const std::string& logId) {
        const auto logOns = [&] {
            return std::stoi(
                sql("SELECT count(*) FROM \"LOGONREG\" WHERE rtrim(\"PROGRAM\") = 'QUICKHOP' AND "
                    "rtrim(\"USERID\") = 'CLERK'"));
        };
        const int before = logOns();
        std::string error;
        const pid_t pid =
            rt::os::startDetached(runner.string(), {logId, "CLERK", "", "0", "FRM0238", "USRMENU"}, handed, &error);
        EXPECT_GT(pid, 0) << error;
        bool loggedOn = false;
        for (const auto until = Clock::now() + std::chrono::seconds(10);
             pid > 0 && !loggedOn && Clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            loggedOn = logOns() > before;
        }
        if (pid > 0) kill(pid, SIGKILL);
        return loggedOn;
    };
    EXPECT_TRUE(runnerLogsOn("LOG-C1"));

    r = orbadm({"user", "map", "CLERK", account, "--auto-logon", "off"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sql("SELECT count(*) FROM pg_roles WHERE rolname = '" + c->id + "'"), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM orb_users WHERE kind = 'credential'"), "0");
    EXPECT_FALSE(runnerLogsOn("LOG-C2"));
    rt::wipe(handed);
}

}  // namespace
}  // namespace orbtest
