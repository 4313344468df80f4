// Keystead's Test connection button on both engines: the database the window describes is
// connected as the programs would connect it, closed again at once, and a message says whether it
// works and, when not, why.
#include <signal.h>
#include <sys/wait.h>

#include <QTemporaryDir>

#include "fake_pg_server.h"
#include "keystead_fixture.h"
#include "pg_cluster.h"
#include "run_program.h"
#include "schema.h"
#include "table/connect.h"

namespace keystead_test {
namespace {

using keystead::kBoxHost;
using keystead::kBoxPassword;
using keystead::kBoxSource;
using keystead::kBoxUser;
using keystead::kButtonTest;
using keystead::kCheckDefaultUser;

// Makes a database the engine can open; with the system's tables when `withTables`.
void makeDatabase(const rt::table::EngineSpec& spec, bool withTables) {
    std::string error;
    rt::table::Engine* engine = rt::table::connectEngine(spec, true, &error);
    ASSERT_NE(engine, nullptr) << error;
    if (withTables)
        for (const auto& t : orb::schema::systemTables("SYS")) engine->create(t.name, t.fields);
    rt::table::disconnectEngine(spec.engine);
}

bool connected(const char* engine) {
    const rt::table::Engine* e = rt::table::findEngine(engine);
    return e && e->connected();
}

class KeysteadConnectionTest : public KeysteadTest {
protected:
    // Fills the window as the user does and presses Test connection; the one message it showed.
    std::string tryConnection(const std::string& host, const std::string& source, const std::string& user = {},
                              const std::string& password = {}) {
        setBox(kBoxHost, host);
        setBox(kBoxSource, source);
        if (enabled(kBoxUser)) {
            setBox(kBoxUser, user);
            setBox(kBoxPassword, password);
        }
        asked_.clear();
        click(kButtonTest);
        const std::vector<std::string> shown = messages();
        return shown.size() == 1 ? shown[0] : "<" + std::to_string(shown.size()) + " messages>";
    }
};

TEST_F(KeysteadConnectionTest, ADatabaseFileIsTriedAndTheAnswerSaysWhy) {
    using rt::table::kSqliteEngineName;
    const fs::path good = dir_ / "orbdesk.db", empty = dir_ / "empty.db", text = dir_ / "notes.txt";
    ASSERT_NO_FATAL_FAILURE(makeDatabase({kSqliteEngineName, good.string(), {}}, true));
    ASSERT_NO_FATAL_FAILURE(makeDatabase({kSqliteEngineName, empty.string(), {}}, false));
    std::ofstream(text) << "#!/bin/sh\necho this is no database\n";
    writeTypicalClientCfg();
    build();
    const std::string configBefore = readFile(clientFile());
    struct Case {
        std::string source;
        std::string message;  // the first line
        std::string names;    // the file the message names
    };
    const std::vector<Case> cases = {
        {good.string(), "CfgTestOk", good.string()},
        {"", "CfgTestOk", good.string()},  // no data source: the client directory's database
        {empty.string(), "CfgTestNoTables", empty.string()},
        {(dir_ / "missing.db").string(), "CfgTestNoFile", (dir_ / "missing.db").string()},
        {text.string(), "CfgTestFailed", text.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string shown = tryConnection("", c.source);
        EXPECT_EQ(shown.substr(0, shown.find('\n')), varnik::SLL(c.message));
        EXPECT_NE(shown.find("\n" + c.names), std::string::npos) << shown;
        if (c.message == "CfgTestFailed") {
            EXPECT_GT(std::count(shown.begin(), shown.end(), '\n'), 1) << "the engine's reason: " << shown;
        }
        EXPECT_FALSE(connected(kSqliteEngineName)) << "the connection is kept";
    }
    EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
    EXPECT_EQ(readFile(text), "#!/bin/sh\necho this is no database\n");
    EXPECT_EQ(readFile(clientFile()), configBefore) << "nothing is saved";
}

TEST_F(KeysteadConnectionTest, AServerIsTriedWithTheWindowsUserAndTheAnswerSaysWhy) {
    const auto cluster = testutil::pgCluster(true);
    if (!cluster) GTEST_SKIP() << testutil::kNoCluster;
    using rt::table::kPgsqlEngineName;
    testutil::PgTempDatabase full("orbks"), bare("orbks");
    ASSERT_NO_FATAL_FAILURE(makeDatabase({kPgsqlEngineName, {}, full.connection(true)}, true));
    ASSERT_NO_FATAL_FAILURE(makeDatabase({kPgsqlEngineName, {}, bare.connection(true)}, false));
    const std::string host = cluster->host + ":" + cluster->port;
    // The system's default user of this client is the cluster's user.
    writeCfg(
        {{"SYSUSER_UID", varnik::ENCODE(cluster->user, 4)}, {"SYSUSER_PWD", varnik::ENCODE(cluster->password, 2)}});
    build();
    // The environment's cluster takes no TLS: the link is tried unverified.
    click(keystead::kCheckTls);
    struct Case {
        std::string name, host, source, user, password;
        bool defaultUser;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"works", host, full.name(), cluster->user, cluster->password, false, "CfgTestOk"},
        {"the system's default user", host, full.name(), "", "", true, "CfgTestOk"},
        {"no tables", host, bare.name(), cluster->user, cluster->password, false, "CfgTestNoTables"},
        {"wrong password", host, full.name(), cluster->user, "not-the-password", false, "CfgTestFailed"},
        {"wrong port", cluster->host + ":1", full.name(), cluster->user, cluster->password, false, "CfgTestFailed"},
        {"unknown host", "no-such-host.invalid", full.name(), cluster->user, cluster->password, false, "CfgTestFailed"},
        {"missing database", host, full.name() + "_gone", cluster->user, cluster->password, false, "CfgTestFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.defaultUser != checked()) click(kCheckDefaultUser);
        const std::string shown = tryConnection(c.host, c.source, c.user, c.password);
        EXPECT_EQ(shown.substr(0, shown.find('\n')), varnik::SLL(c.message)) << shown;
        // What was tried, in the second line: user, host and database.
        EXPECT_NE(shown.find("\n" + cluster->user + "@" + c.host + "/" + c.source), std::string::npos) << shown;
        if (c.message == "CfgTestFailed") {
            EXPECT_GT(std::count(shown.begin(), shown.end(), '\n'), 1) << "the engine's reason: " << shown;
        }
        EXPECT_EQ(shown.find(cluster->password), std::string::npos) << "the password is shown";
        EXPECT_FALSE(connected(kPgsqlEngineName)) << "the connection is kept";
    }
}

// A configuration made new in Keystead gives its password to no server that asks for it in the
// clear (a fake one on loopback that records the answer): the link is verified unless the user
// clears the box, so neither Keystead's Test connection nor the launcher started on the saved
// configuration sends it to a server that is not the site's.
TEST_F(KeysteadConnectionTest, ANewConfigurationGivesItsPasswordToNoUnverifiedServer) {
    const fs::path launcher = fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE";
    if (!fs::exists(launcher)) GTEST_SKIP() << "ORBDESK.EXE not built";
    testutil::FakePgServer server(testutil::FakePgServer::Ask::Cleartext);
    ASSERT_TRUE(server.ok()) << server.error();
    constexpr const char* kRolePassword = "Client#Role2027";
    build();
    setBox(kBoxHost, "localhost:" + server.port());
    setBox(kBoxSource, "ERPDATA");
    setBox(kBoxUser, "orbclient");
    setBox(kBoxPassword, kRolePassword);
    click(keystead::kButtonSave);
    EXPECT_EQ(raw("FS_TLS"), "1");

    // Keystead's own try of the connection.
    const std::string shown = tryConnection("localhost:" + server.port(), "ERPDATA", "orbclient", kRolePassword);
    EXPECT_EQ(shown.substr(0, shown.find('\n')), varnik::SLL("DbTlsRefused")) << shown;
    auto conversations = server.waitFor(1, std::chrono::seconds(30));
    ASSERT_EQ(conversations.size(), 1u);

    // The launcher on the saved configuration.
    const fs::path work = dir_ / "launcher";
    fs::create_directories(work);
    const pid_t pid = testutil::startProgram({launcher.string(), "TESTER", "Tester#2026!", "0"}, work);
    ASSERT_GT(pid, 0);
    conversations = server.waitFor(2, std::chrono::seconds(60));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_GE(conversations.size(), 2u) << "the launcher never connected; " << readFile(work / "stderr.txt");
    for (const auto& talk : conversations) {
        EXPECT_FALSE(talk.answered) << "the server got " << talk.answer;
        EXPECT_EQ(talk.answer.find(kRolePassword), std::string::npos);
    }
}

}  // namespace
}  // namespace keystead_test
