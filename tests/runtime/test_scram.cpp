// The stored form of a login role's password made on the desk: the server takes it, a client
// that knows the password logs on with it and one that does not is refused, and its iteration
// count is what it says.
#include <gtest/gtest.h>
#include <unistd.h>

#include "pg_cluster.h"
#include "table/pgsql/scram.h"

namespace {

using rt::table::pgsql::scramIterations;
using rt::table::pgsql::scramVerifier;

TEST(ScramVerifier, HasTheFormTheServerReadsAndAFreshSaltEachTime) {
    const std::string a = scramVerifier("secret", 1000);
    const std::string b = scramVerifier("secret", 1000);
    EXPECT_NE(a, b) << "two verifiers of one password share their salt";
    EXPECT_EQ(scramIterations(a), 1000);
    // SCRAM-SHA-256$<n>:<salt, 16 bytes>$<StoredKey, 32 bytes>:<ServerKey, 32 bytes>, base64.
    EXPECT_EQ(a.size(), std::string("SCRAM-SHA-256$1000:").size() + 24 + 1 + 44 + 1 + 44) << a;
    EXPECT_TRUE(scramVerifier("pässwort").empty()) << "a non-ASCII password needs the server's preparation";
}

TEST(ScramVerifier, IterationsOfOtherTextsAreNone) {
    for (const char* text : {"", "SCRAM-SHA-256$", "SCRAM-SHA-256$x:", "SCRAM-SHA-256$4096", "md5abc",
                             "SCRAM-SHA-256$-5:a$b:c", "SCRAM-SHA-1$4096:a$b:c"})
        EXPECT_EQ(scramIterations(text), 0) << text;
    EXPECT_EQ(scramIterations("SCRAM-SHA-256$4096:a$b:c"), 4096);
}

TEST(ScramVerifier, TheServerLogsOnWithTheRightPasswordOnly) {
    auto cluster = testutil::pgCluster(true);
    if (!cluster) GTEST_SKIP() << testutil::kNoCluster;
    testutil::PgTempDatabase db("orbscram");
    const std::string role = "orbt_scram_" + std::to_string(getpid());
    testutil::PgClient admin(db.name());
    admin.exec("CREATE ROLE " + role + " LOGIN PASSWORD '" + scramVerifier("right horse") + "'");
    admin.exec("GRANT CONNECT ON DATABASE " + db.name() + " TO " + role);
    auto logOn = [&](const std::string& password) {
        rt::table::pgsql::Connection c = db.connection(true);
        c.user = role;
        c.password = password;
        const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char* values[] = {c.host.c_str(), c.port.c_str(),     c.database.c_str(),
                                c.user.c_str(), c.password.c_str(), nullptr};
        PGconn* conn = PQconnectdbParams(keys, values, 0);
        const bool ok = PQstatus(conn) == CONNECTION_OK;
        PQfinish(conn);
        return ok;
    };
    EXPECT_TRUE(logOn("right horse"));
    EXPECT_FALSE(logOn("wrong horse"));
    EXPECT_FALSE(logOn(""));
    admin.exec("DROP OWNED BY " + role);
    admin.exec("DROP ROLE " + role);
}

}  // namespace
