// The link to a database server: an encrypted link whose server certificate is verified (against a
// certificate authority the client configuration names, and the host name), on a cluster of the
// test's own that takes TLS with certificates made here; and the least-privileged role the clients
// connect with (orbadm role), on the environment's cluster.
#include <signal.h>
#include <sys/wait.h>

#include <QTimer>
#include <chrono>
#include <thread>

#include "fake_pg_server.h"
#include "menumethod.h"
#include "orbadm_fixture.h"
#include "rules/recent_store.h"
#include "test_files.h"

namespace orbtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "TESTER";
constexpr const char* kPassword = "Tester#2026!";

fs::path launcherProgram() { return fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE"; }

// ---- certificates ------------------------------------------------------------------------------

using Certificates = testutil::TestCertificates;

// ---- the encrypted link --------------------------------------------------------------------------

// The launcher's tests on a cluster of their own that takes TLS with the server certificate above:
// while a case runs, the environment names that cluster, so the fixture's database is made there.
class ServerLinkTlsTest : public OrbdeskTest {
protected:
    // The cluster is started where the server engine's tests run: with the environment's cluster.
    static void SetUpTestSuite() {
        if (!testutil::pgCluster()) return;
        try {
            certificates_ = new Certificates(Certificates::make());
            if (certificates_->error.empty())
                cluster_ = new testutil::PgOwnCluster(
                    {certificates_->serverCert().string(), certificates_->serverKey().string()});
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
        if (certificates_) fs::remove_all(certificates_->dir);
        delete certificates_;
        certificates_ = nullptr;
    }

    std::string engineName() const override { return rt::table::pgsql::kEngineName; }

    void SetUp() override {
        if (!testutil::pgCluster()) GTEST_SKIP() << testutil::kNoCluster;
        ASSERT_TRUE(certificates_ && certificates_->error.empty())
            << "no certificates: " << (certificates_ ? certificates_->error : startError_);
        ASSERT_TRUE(cluster_ && cluster_->ok()) << startError_;
        if (!fs::exists(launcherProgram())) GTEST_SKIP() << "ORBDESK.EXE not built";
        environment_ = std::make_unique<testutil::PgOwnCluster::Environment>(cluster_->variables());
        OrbdeskTest::SetUp();
        addStandardMenu();
        addUser(kUser, kPassword);
        port_ = testutil::pgCluster(true)->port;
    }
    void TearDown() override {
        for (pid_t pid : launchers_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        OrbdeskTest::TearDown();
        environment_.reset();
    }

    // The client configuration of the fixture (the server, its user and password) with the
    // link's entries: FS_TLS and FS_TLS_CA when verified, none of them when not.
    void configure(const std::string& host, bool verified, const std::string& authority) {
        fs::remove(dir_ / "SysCFG.Dat");
        pointClientAtServer(db_);
        std::vector<std::pair<std::string, std::string>> entries = {
            {"FS_HOST", varnik::ENCODE(host + ":" + port_, varnik::kEncodePlain)}};
        if (verified) {
            entries.push_back({"FS_TLS", "1"});
            entries.push_back({"FS_TLS_CA", varnik::ENCODE(authority, varnik::kEncodePlain)});
        }
        ASSERT_TRUE(varnik::saveCfg(entries));
    }

    // The log-ons of the register, as this process (the cluster's owner) reads them.
    size_t logOns() {
        auto reg = engine().open("LOGONREG", false, 1);
        size_t n = 0;
        for (reg->goTop(); !reg->eof(); reg->skip(1)) ++n;
        return n;
    }

    // Starts ORBDESK.EXE logged on from its command line; true once its log-on is registered.
    // Its pid goes to *pid; its standard error, when it ended at once, to *err.
    bool launcherLogsOn(pid_t* pid, std::string* err) {
        const fs::path work = dir_ / ("launcher" + std::to_string(launchers_.size() + 1));
        fs::create_directories(work);
        const size_t before = logOns();
        *pid = testutil::startProgram({launcherProgram().string(), kUser, kPassword, "0"}, work);
        if (*pid <= 0) return false;
        launchers_.push_back(*pid);
        for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
            if (logOns() > before) return true;
            if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
                launchers_.pop_back();
                *err = testutil::readFile(work / "stderr.txt");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Whether the server's session of the running launcher is encrypted.
    bool launcherLinkEncrypted() {
        return testutil::PgClient(testutil::pgCluster()->database)
                   .exec(
                       "SELECT bool_and(s.ssl) FROM pg_stat_ssl s JOIN pg_stat_activity a ON a.pid = s.pid "
                       "WHERE a.application_name = 'orbdesk' AND a.datname = '" +
                       db_ + "'") == "t";
    }

    static Certificates* certificates_;
    static testutil::PgOwnCluster* cluster_;
    static std::string startError_;
    std::unique_ptr<testutil::PgOwnCluster::Environment> environment_;
    std::string port_;
    std::vector<pid_t> launchers_;
};

Certificates* ServerLinkTlsTest::certificates_ = nullptr;
testutil::PgOwnCluster* ServerLinkTlsTest::cluster_ = nullptr;
std::string ServerLinkTlsTest::startError_;

// With verification on, the launcher logs on over an encrypted link to the server whose
// certificate the named authority signed for the host name it connects to, the authority's file
// named by its plain name in the client directory or by a path; a configuration written before
// the entries existed still logs on. A server whose certificate another authority signed, or that
// was made out for another name than the one connected to, is refused with a message that says
// the server's certificate was refused, and the launcher ends without logging on.
TEST_F(ServerLinkTlsTest, TheLauncherLogsOnOnlyToTheServerItsAuthoritySigned) {
    fs::copy_file(certificates_->ca(), dir_ / "site-ca.crt");
    struct Case {
        std::string name;
        std::string host;
        bool verified;
        std::string authority;  // FS_TLS_CA
        bool logsOn;
    };
    const std::vector<Case> cases = {
        {"the site's authority, in the client directory", "localhost", true, "site-ca.crt", true},
        {"the site's authority, by its path", "localhost", true, certificates_->ca().string(), true},
        {"a configuration without the entries", "localhost", false, "", true},
        {"a certificate another authority signed", "localhost", true, certificates_->otherCa().string(), false},
        {"a certificate made out for another host name", "127.0.0.1", true, certificates_->ca().string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.host, c.verified, c.authority);
        const size_t before = logOns();
        if (c.logsOn) {
            pid_t pid = 0;
            std::string err;
            ASSERT_TRUE(launcherLogsOn(&pid, &err)) << err;
            EXPECT_TRUE(launcherLinkEncrypted());
            kill(pid, SIGTERM);
            int status = 0;
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            launchers_.pop_back();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            continue;
        }
        requests_.clear();
        disconnectDb();
        // A launcher that got through would run on: it is asked to end after a while.
        bool loggedOn = false;
        QTimer fallback;
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, [&] {
            loggedOn = true;
            varnik::quitChannel()->setCargo("QUIT");
        });
        fallback.start(20000);
        EXPECT_TRUE(runMain({Value(kUser), Value(kPassword), Value("0")}));
        varnik::quitChannel()->setCargo("");
        EXPECT_FALSE(loggedOn) << "the launcher ran on that server";
        ASSERT_TRUE(connectDb(false));
        EXPECT_EQ(logOns(), before);
        ASSERT_EQ(requests_.size(), 1u);
        EXPECT_EQ(requests_[0].icon, rt::gui::MessageIcon::Error);
        EXPECT_EQ(requests_[0].text, message("DbTlsRefused"));
        // The detail names the server; never a password.
        EXPECT_NE(requests_[0].detail.find(c.host), std::string::npos) << requests_[0].detail;
        EXPECT_EQ(requests_[0].detail.find(testutil::pgCluster()->password), std::string::npos);
    }
}

// ---- a server that asks for the password -------------------------------------------------------

// What the launcher gives a server that asks for the connection's password in the clear or as an
// MD5 hash (a fake one on loopback that records the answer). Over a link that verifies the server
// (FS_TLS "1") nothing, even when the server's certificate is one the site's authority signed: the
// password goes only to SCRAM bound to that link. Over an unverified link the client library
// answers whatever is asked, which is what Keystead and orbadm check warn of.
TEST_F(OrbdeskTest, TheLauncherGivesAPasswordRequestNothingOverAVerifiedLink) {
    if (!fs::exists(launcherProgram())) GTEST_SKIP() << "ORBDESK.EXE not built";
    const testutil::TestCertificates certificates = testutil::TestCertificates::make();
    ASSERT_TRUE(certificates.error.empty()) << certificates.error;
    using Ask = testutil::FakePgServer::Ask;
    constexpr const char* kRolePassword = "Client#Role2027";
    struct Case {
        std::string name;
        Ask ask;
        bool verified;
        std::string answer;  // what the server gets; empty: no password message at all
    };
    const std::vector<Case> cases = {
        {"verified, asked in the clear", Ask::Cleartext, true, ""},
        {"verified, asked for an MD5 hash", Ask::Md5, true, ""},
        {"not verified, asked in the clear", Ask::Cleartext, false, kRolePassword},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::FakePgServer server(c.ask, c.verified
                                                 ? testutil::FakePgServer::Tls{certificates.serverCert().string(),
                                                                               certificates.serverKey().string()}
                                                 : testutil::FakePgServer::Tls{});
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_TRUE(varnik::saveCfg({{"FS_HOST", varnik::ENCODE("localhost:" + server.port(), varnik::kEncodePlain)},
                                     {"FS_SOURCE", varnik::ENCODE("ERPDATA", varnik::kEncodePlain)},
                                     {"FS_UID", varnik::ENCODE("orbclient", varnik::kEncodePlain)},
                                     {"FS_PWD", varnik::ENCODE(kRolePassword, varnik::kEncodePassword)},
                                     {"DEFA_FSUSER_YN", "0"},
                                     {"FS_TLS", c.verified ? "1" : "0"},
                                     {"FS_TLS_CA", varnik::ENCODE(certificates.ca().string(), varnik::kEncodePlain)}}));
        const fs::path work = dir_ / ("launcher" + std::to_string(++run));
        fs::create_directories(work);
        const pid_t pid = testutil::startProgram({launcherProgram().string(), kUser, kPassword, "0"}, work);
        ASSERT_GT(pid, 0);
        const auto conversations = server.waitFor(1, std::chrono::seconds(60));
        // The launcher cannot go on without its database: it says so and waits for the user.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ASSERT_FALSE(conversations.empty())
            << "the launcher never connected; " << testutil::readFile(work / "stderr.txt");
        for (const auto& talk : conversations) {
            EXPECT_EQ(talk.tls, c.verified);
            EXPECT_EQ(talk.user, "orbclient");
            EXPECT_TRUE(talk.asked);
            EXPECT_EQ(talk.answered, !c.answer.empty());
            EXPECT_EQ(talk.answer, c.answer);
        }
    }
    fs::remove_all(certificates.dir);
}

// ---- the clients' role -------------------------------------------------------------------------

class ClientRoleTest : public OrbadmEngineTest {
protected:
    void SetUp() override {
        OrbadmEngineTest::SetUp();
        if (IsSkipped()) return;
        addStandardMenu();
        addUser(kUser, kPassword);
        role_ = "orbclient_" + std::to_string(getpid());
        rt::table::areas().closeAll();
    }
    void TearDown() override {
        const bool made = !role_.empty();
        OrbadmEngineTest::TearDown();  // drops the database, and the role's privileges with it
        if (made) testutil::PgClient(testutil::pgCluster()->database).exec("DROP ROLE IF EXISTS " + role_);
    }

    // The client configuration naming the server with the role's user id and password.
    void pointClientAtRole() {
        pointClientAtServer(db_);
        ASSERT_TRUE(varnik::saveCfg({{"FS_UID", varnik::ENCODE(role_, varnik::kEncodePlain)},
                                     {"FS_PWD", varnik::ENCODE(kRolePassword, varnik::kEncodePassword)}}));
    }

    // The SQLSTATE of a statement run as the role through libpq: "" when it was carried out.
    std::string asRole(const std::string& sql, const char* password = kRolePassword) {
        const auto c = testutil::pgCluster(true);
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char* values[] = {c->host.c_str(), c->port.c_str(), role_.c_str(), password, db_.c_str(), nullptr};
        PGconn* conn = PQconnectdbParams(keys, values, 0);
        std::string state = "no connection: " + std::string(PQerrorMessage(conn));
        if (PQstatus(conn) == CONNECTION_OK) {
            PGresult* r = PQexec(conn, sql.c_str());
            const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            state = s ? s : "";
            PQclear(r);
        }
        PQfinish(conn);
        return state;
    }

    static constexpr const char* kRolePassword = "Client#Role2026";
    std::string role_;
};

INSTANTIATE_TEST_SUITE_P(Server, ClientRoleTest, ::testing::Values(std::string(rt::table::pgsql::kEngineName)));

// An administrator's role that lacks a right is told which one, for each statement the server
// refuses: creating the clients' role and setting its password need CREATEROLE, reading and
// granting the tables needs their ownership, making them the CREATE right on the schema. Nothing
// is changed.
TEST_P(ClientRoleTest, ARefusalNamesWhatWasRefusedAndTheMissingRight) {
    const std::string admin = "orbadmin_" + std::to_string(getpid());
    constexpr const char* kAdminPassword = "Admin#Role2026";
    testutil::PgClient super(testutil::pgCluster()->database);
    struct Case {
        const char* attributes;  // of the administrator's role
        bool roleExists;         // the clients' role made beforehand
        const char* refusal;
    };
    const Case cases[] = {
        {"NOCREATEROLE", false,
         "may not create the role @: it needs the CREATEROLE attribute (the server's administrator gives it: "
         "ALTER ROLE \"%\" CREATEROLE)"},
        {"NOCREATEROLE", true, "may not set the password of the role @: it needs the CREATEROLE attribute"},
        {"CREATEROLE", false, nullptr},  // the launcher's tables are another user's
    };
    const auto fill = [&](std::string text) {
        for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, role_);
        for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, admin);
        return text;
    };
    super.exec("DROP ROLE IF EXISTS " + admin);
    super.exec("CREATE ROLE " + admin + " LOGIN PASSWORD '" + kAdminPassword + "'");
    // The first cases' administrator owns the database and the tables, as the guide's set-up
    // makes them.
    testutil::PgClient inDatabase(db_);
    const auto giveTables = [&](const std::string& from, const std::string& to) {
        inDatabase.exec("DO $$ DECLARE t record; BEGIN FOR t IN SELECT tablename FROM pg_tables WHERE tableowner = '" +
                        from + "' AND schemaname = 'public' LOOP EXECUTE format('ALTER TABLE %I OWNER TO " + to +
                        "', t.tablename); END LOOP; END $$");
    };
    const std::string owner = inDatabase.exec("SELECT tableowner FROM pg_tables WHERE tablename = '_TABLES'");
    giveTables(owner, admin);
    super.exec("ALTER DATABASE \"" + db_ + "\" OWNER TO " + admin);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + (c.roleExists ? ", role made beforehand" : ""));
        if (!c.refusal) giveTables(admin, owner);
        super.exec("DROP ROLE IF EXISTS " + role_);
        super.exec("ALTER ROLE " + admin + " " + c.attributes);
        if (c.roleExists) super.exec("CREATE ROLE " + role_ + " LOGIN PASSWORD 'Before#2026'");
        const auto cluster = testutil::pgCluster();
        testutil::ProgramIo io;
        io.input = std::string(kRolePassword) + "\n";
        io.env.emplace_back("PGPASSWORD", kAdminPassword);
        const AdmRun run = testutil::runProgram({ORBADM, "--pg-host", cluster->host, "--pg-port", cluster->port,
                                                 "--pg-db", db_, "--pg-user", admin, "role", role_, "--password-stdin"},
                                                dir_, io);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        const std::string said = c.refusal ? fill(std::string("the administrator's role % ") + c.refusal)
                                           : fill(
                                                 "permission denied for table _TABLES: the user % has no right to "
                                                 "the table _TABLES; orbadm needs the user that owns the tables");
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
        EXPECT_EQ(super.exec("SELECT count(*) FROM pg_roles WHERE rolname = '" + role_ + "'"),
                  c.roleExists ? "1" : "0");
        if (c.roleExists) {  // the password it had still logs on
            EXPECT_EQ(asRole("SELECT 1", "Before#2026"), "");
        }
    }
    inDatabase.exec("REASSIGN OWNED BY " + admin + " TO " + owner);

    // Making the tables in a database of another owner needs the CREATE right on its schema.
    const std::string other = db_ + "_other";
    super.exec("CREATE DATABASE \"" + other + "\"");
    {
        const auto cluster = testutil::pgCluster();
        testutil::ProgramIo io;
        io.env.emplace_back("PGPASSWORD", kAdminPassword);
        const AdmRun run = testutil::runProgram({ORBADM, "--pg-host", cluster->host, "--pg-port", cluster->port,
                                                 "--pg-db", other, "--pg-user", admin, "create"},
                                                dir_, io);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("permission denied for schema public: the user " + admin +
                               " may not make tables in the schema public; it needs the CREATE right there"),
                  std::string::npos)
            << run.err;
    }
    super.exec("DROP DATABASE \"" + other + "\"");
    super.exec("DROP ROLE IF EXISTS " + admin);
}

// A client connected with the role orbadm sets up runs the launcher as it runs with any user:
// the real launcher logs on and off, the launcher adds and removes a shortcut, and the runner's
// form changes the user's password. Through libpq the role cannot change a menu entry, a right or
// a program level, nor anything of a user but the password.
TEST_P(ClientRoleTest, TheClientsRoleRunsTheLauncherAndCannotChangeTheMenu) {
    const AdmRun made = orbadm({"role", role_, "--password-stdin"}, std::string(kRolePassword) + "\n");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("role " + role_ + ": created"), std::string::npos) << made.out;
    pointClientAtRole();

    // The real launcher logs on: its log-on is registered, and its sessions are the role's.
    auto logOffs = [this] {
        std::vector<std::string> rows;
        auto reg = engine().open("LOGONREG", false, 1);
        for (reg->goTop(); !reg->eof(); reg->skip(1)) rows.push_back(rt::text::trim(reg->get("LOGOFF").text()));
        return rows;
    };
    if (fs::exists(launcherProgram())) {
        const fs::path work = dir_ / "launcher";
        fs::create_directories(work);
        const pid_t pid = testutil::startProgram({launcherProgram().string(), kUser, kPassword, "0"}, work);
        ASSERT_GT(pid, 0);
        bool registered = false;
        for (const auto until = Clock::now() + std::chrono::seconds(60); !registered && Clock::now() < until;) {
            registered = logOffs().size() == 1;
            if (!registered && waitpid(pid, nullptr, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(registered) << testutil::readFile(work / "stderr.txt");
        EXPECT_NE(testutil::PgClient(testutil::pgCluster()->database)
                      .exec("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ + "' AND usename = '" +
                            role_ + "' AND application_name = 'orbdesk'"),
                  "0");
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const size_t logOnsBefore = logOffs().size();

    // The launcher's code in this process, connected as the role: log on, add a shortcut, remove it.
    disconnectDb();
    size_t shownLines = 0, linesAfterRemove = 99;
    int startsKept = 0;
    bool loggedOff = false;
    QTimer ticker;
    int step = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        auto tree = rt::gui::findPartAs<rt::gui::TreeView>(window(), orbdesk::kTree);
        auto list = rt::gui::findPartAs<rt::gui::ListBox>(window(), orbdesk::kShortcutList);
        if (!tree || !list) return;  // the window is not built yet
        if (step == 0) {
            tree->setMarkedItem(findItem(tree->rootItem(), "Nine"));
            orbdesk::ZA_BTN_ADD(oDlg());
            shownLines = static_cast<size_t>(list->count());
            list->select(1);
            orbdesk::ZA_BTN_DEL(oDlg());
            linesAfterRemove = static_cast<size_t>(list->count());
            // A start's record among the recent starts: added, then written again.
            for (int i = 0; i < 2; ++i) startsKept += orbdesk::rememberStart(kUser, "100", "9") ? 1 : 0;
            // The log-off the quit and log-off commands write.
            loggedOff = varnik::APP_EXIT(rt::vars().text("ZZLOGID"));
        }
        ++step;
        varnik::quitChannel()->setCargo("QUIT");
        ticker.stop();
    });
    ticker.start(30);
    EXPECT_TRUE(runMain({Value(kUser), Value(kPassword), Value("0")}));
    varnik::quitChannel()->setCargo("");
    EXPECT_EQ(shownLines, 1u);
    EXPECT_EQ(linesAfterRemove, 0u);
    EXPECT_EQ(startsKept, 2);
    EXPECT_TRUE(loggedOff);
    EXPECT_EQ(shown_, std::vector<std::string>{message("L000399A")});  // the question before the removal

    // The runner's change-password form, connected as the role.
    window()->clear();
    shown_.clear();
    ASSERT_TRUE(varnik::CALLMENUMETHOD({Value("LOG-R"), Value(kUser), Value(kPassword), Value("0"), Value("FRM0238"),
                                        Value("USRMENU"), Value(), Value(), Value()}));
    auto form = rt::gui::toValue(rt::gui::findPart(window()->drawingArea(), varnik::kPwdFormId));
    ASSERT_FALSE(form.isNil());
    varnik::SETDATAXBP(form, Value(varnik::kPwdOldId), Value(kPassword));
    varnik::SETDATAXBP(form, Value(varnik::kPwdNewId), Value("Changed#2026"));
    varnik::SETDATAXBP(form, Value(varnik::kPwdAgainId), Value("Changed#2026"));
    rt::gui::postEvent(rt::gui::kActivate, {}, {}, rt::gui::findPart(window()->drawingArea(), varnik::kPwdOkId));
    for (rt::gui::Event e = rt::gui::nextEvent(0); e; e = rt::gui::nextEvent(0))
        varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent", {Value(e.code), e.mp1, e.mp2, rt::gui::toValue(e.source)});
    EXPECT_EQ(shown_, std::vector<std::string>{message("PwdChanged")});
    rt::table::areas().closeAll();
    rt::table::pgsql::disconnect();

    // What was written, as the administrator sees it.
    ASSERT_TRUE(connectDb(false));
    {
        auto shortcuts = engine().open("USERMENU", false, 1);
        const int64_t last = shortcuts->lastRec();
        int stored = 0;
        for (int64_t r = 1; r <= last; ++r) {
            shortcuts->goTo(r);
            if (shortcuts->eof()) continue;
            ++stored;
            EXPECT_TRUE(shortcuts->deleted()) << "the removed shortcut is marked deleted";
            EXPECT_EQ(rt::text::trim(shortcuts->get("LANG0").text()), "Nine");
        }
        EXPECT_EQ(stored, 1);
    }
    rt::table::areas().closeAll();
    const std::vector<std::string> rows = logOffs();
    ASSERT_EQ(rows.size(), logOnsBefore + 1);
    EXPECT_NE(rows.back(), "") << "the log-off was not written";
    rt::table::areas().closeAll();

    // Through libpq, the role may not change what the launcher only reads.
    const std::string menu = orb::schema::menuTableName("SYS");
    for (const std::string& sql : std::vector<std::string>{
             "UPDATE \"" + menu + "\" SET \"LANG0\" = 'Changed'",
             "INSERT INTO \"" + menu + "\" (\"PARENT\") VALUES ('0_')",
             "DELETE FROM \"" + menu + "\"",
             "UPDATE \"SECUREM\" SET \"ACCESS\" = 9",
             "INSERT INTO \"SECUREM\" (\"USERID\", \"PROGRAM\", \"ACCESS\") VALUES ('TESTER', 'M9', 9)",
             "UPDATE \"PRGCTLM\" SET \"ACCESS\" = 0",
             "UPDATE \"USERFLM\" SET \"USERID\" = 'ADMIN'",
             "DELETE FROM \"USERMENU\"",
             "UPDATE \"USERRCNT\" SET \"USERID\" = 'ADMIN'",
             "DELETE FROM \"USERRCNT\"",
             "DELETE FROM \"LOGONFAIL\"",
             "UPDATE \"LOGONFAIL\" SET \"USERID\" = 'OTHER'",
             "UPDATE \"LOGONSET\" SET \"AFTER\" = 999",
             "INSERT INTO \"LOGONSET\" (\"AFTER\") VALUES (999)",
             "UPDATE \"_FIELDS\" SET \"WIDTH\" = 1",
             "DROP TABLE \"" + menu + "\"",
         }) {
        EXPECT_EQ(asRole(sql), "42501") << sql;  // insufficient privilege
    }
    EXPECT_EQ(asRole("SELECT count(*) FROM \"" + menu + "\""), "");

    // The new password is the user's now.
    {
        auto users = engine().open("USERFLM", false, 1);
        users->goTop();
        ASSERT_FALSE(users->eof());
        const std::string stored = rt::text::trim(users->get("PASSWORD").text());
        EXPECT_EQ(varnik::checkLogOnPassword(stored, "Changed#2026").outcome, varnik::PasswordCheck::Right);
    }
    rt::table::areas().closeAll();

    // orbadm role once more keeps the role and its password.
    const AdmRun again = orbadm({"role", role_});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(asRole("SELECT 1"), "");
}

}  // namespace
}  // namespace orbtest
