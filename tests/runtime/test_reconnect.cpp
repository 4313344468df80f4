// The server engine after its connection was lost (the server restarted, the session ended by an
// administrator): Engine::reconnect connects again and the open tables go on where they were,
// with their open locks and the kept record locks taken again; it refuses when the loss came in
// the middle of a change.
#include <atomic>
#include <chrono>
#include <thread>

#include "table_fixture.h"

using rt::Value;
using namespace rt::table;
using R = Engine::Reconnect;

namespace {

constexpr int kRecords = 40;

class ReconnectTest : public testutil::EngineDb {
protected:
    void SetUp() override {
        EngineDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        engine().create("T", {{"TAG", FieldType::Character, 8, 0}, {"SEQ", FieldType::Numeric, 6, 0}});
        auto t = engine().open("T", false, 1);
        for (int i = 1; i <= kRecords; ++i) {
            ASSERT_TRUE(t->append());
            t->put("SEQ", Value(i));
            t->unlock();
        }
        tableBase_ = std::stoll(other().exec("SELECT \"ID\" FROM \"_TABLES\" WHERE \"NAME\" = 'T'")) << 40;
    }

    testutil::PgClient other() { return testutil::PgClient(pgDb_->name()); }

    // The server ends this process's session, as a restart or an administrator does.
    void endSession() {
        other().exec(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
            "AND pid <> pg_backend_pid()");
        for (int i = 0; i < 250 && engine().connected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(engine().connected()) << "the engine did not notice that its session ended";
        // The session's locks go when its server process has ended.
        for (int i = 0; i < 250 && sessions() != "0"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string sessions() {
        return other().exec(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND application_name = "
            "'orbdesk'");
    }

    // Whether another client can have the advisory lock (exclusively); it lets it go at once.
    bool freeForOthers(int64_t key) {
        testutil::PgClient c(pgDb_->name());
        return c.exec("SELECT pg_try_advisory_lock(" + std::to_string(key) + ")") == "t";
    }

    int64_t tableBase_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Server, ReconnectTest, ::testing::Values("PGSQL"), testutil::engineParamName);

// An idle work area: after the new connection it is on the same record, walks on, holds its open
// lock again and takes record locks and writes as before.
TEST_P(ReconnectTest, AnIdleTableGoesOnWhereItWas) {
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive open" : "shared open");
        ASSERT_TRUE(areas().use(engine(), "T", "", exclusive, 1));
        Table& t = areas().table();
        t.goTo(10);
        endSession();
        EXPECT_TRUE(freeForOthers(tableBase_)) << "the server kept the open lock of a session it ended";
        std::string error;
        ASSERT_EQ(engine().reconnect(nullptr, &error), R::Done) << error;
        EXPECT_TRUE(engine().connected());
        EXPECT_EQ(t.recno(), 10);
        t.skip(1);
        EXPECT_EQ(t.recno(), 11);
        EXPECT_EQ(t.get("SEQ").toNumber(), 11);
        EXPECT_FALSE(freeForOthers(tableBase_)) << "the open lock was not taken again";
        ASSERT_TRUE(t.lock(11, 1));
        t.put("TAG", Value(exclusive ? "EXCL" : "SHARED"));
        t.commit();
        t.unlock();
        EXPECT_EQ(other().exec("SELECT \"TAG\" FROM \"T\" WHERE \"_RECNO\" = 11"), exclusive ? "EXCL    " : "SHARED  ");
        EXPECT_EQ(engine().reconnect(nullptr, &error), R::Never) << "a connection that is not lost was made again";
        areas().closeAll();
    }
}

// Record locks held when the connection was lost: one the caller keeps (a session's sign of life)
// is taken again; any other, and a kept one given up after the loss, make the reconnect refuse,
// since another client may have changed the record in between. A kept lock another client holds
// meanwhile waits for it.
TEST_P(ReconnectTest, RecordLocksHeldWhenTheConnectionWasLost) {
    struct Case {
        const char* name;
        bool kept;
        bool takenMeanwhile;
        bool givenUp;
        R first;
    };
    const std::vector<Case> cases = {
        {"a lock the caller keeps", true, false, false, R::Done},
        {"a lock of a change", false, false, false, R::Never},
        {"a kept lock given up after the loss", true, false, true, R::Never},
        {"a kept lock another client took meanwhile", true, true, false, R::NotNow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = engine().open("T", false, 1);
        ASSERT_TRUE(t->lock(5, 1));
        endSession();
        if (c.givenUp) {
            EXPECT_THROW(t->unlock(), rt::Error);
        }
        std::optional<testutil::PgClient> taker;
        if (c.takenMeanwhile) {
            taker.emplace(pgDb_->name());
            ASSERT_EQ(taker->exec("SELECT pg_try_advisory_lock(" + std::to_string(tableBase_ + 5) + ")"), "t");
        }
        int asked = 0;
        const Engine::KeptLock kept = [&](const Table& table, int64_t recno) {
            ++asked;
            EXPECT_EQ(&table, t.get());
            EXPECT_EQ(recno, 5);
            return c.kept;
        };
        std::string error;
        EXPECT_EQ(engine().reconnect(kept, &error), c.first) << error;
        EXPECT_GE(asked, c.givenUp ? 0 : 1);
        if (c.first == R::Never) {
            EXPECT_NE(error.find("record 5 of T was locked"), std::string::npos) << error;
            EXPECT_FALSE(engine().connected());
            EXPECT_EQ(engine().reconnect(kept, &error), R::Never) << "a second try was let through";
        }
        if (c.first == R::NotNow) {
            EXPECT_NE(error.find("locked by another client"), std::string::npos) << error;
            EXPECT_FALSE(engine().connected());
            taker.reset();
            EXPECT_EQ(engine().reconnect(kept, &error), R::Done) << error;
        }
        if (engine().connected()) {
            EXPECT_FALSE(freeForOthers(tableBase_ + 5)) << "the kept lock was not taken again";
            EXPECT_TRUE(t->locked(5));
            t.reset();
            EXPECT_TRUE(freeForOthers(tableBase_ + 5));
        } else {
            // The fixture's next case needs a connection of its own.
            t.reset();
            std::string e;
            ASSERT_TRUE(pgsql::connect(pgDb_->connection(), false, &e)) << e;
        }
    }
}

// A statement under way when the session ends: after a read the table goes on; after a write the
// reconnect refuses, since whether the server made the change is unknown, and it is not sent
// again, until the caller has taken the unknown outcome (it tells the user and reads again).
TEST_P(ReconnectTest, AStatementUnderWayWhenTheSessionEnds) {
    struct Case {
        const char* name;
        const char* write;  // the field written; nullptr: a read
        R expected;
    };
    const std::vector<Case> cases = {
        {"a read", nullptr, R::Done},
        {"a write", "TAG", R::Never},
        // A statement new on the connection goes out with its preparation, in one round trip.
        {"a write sent with its preparation", "SEQ", R::Never},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exclusive open writes without record locks: only the statement under way counts.
        auto t = engine().open("T", true, 1);
        // The statements are prepared on the server before (a statement being prepared changes
        // nothing).
        t->goTop();
        t->goTo(3);
        t->put("TAG", Value("KNOWN"));
        const std::string backend = other().exec(
            "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
            "application_name = 'orbdesk'");
        ASSERT_FALSE(backend.empty());
        // Another client holds the table, so that the statement waits on the server until the
        // session is ended under it.
        testutil::PgClient holder(pgDb_->name());
        holder.exec("BEGIN");
        holder.exec("LOCK TABLE \"T\" IN ACCESS EXCLUSIVE MODE");
        std::thread ender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            testutil::PgClient(pgDb_->name()).exec("SELECT pg_terminate_backend(" + backend + ")");
        });
        bool failed = false;
        try {
            if (c.write) {
                t->put(c.write, std::string(c.write) == "TAG" ? Value("UNKNOWN") : Value(777));
            } else {
                t->goTop();
                t->get("TAG");  // a go-top reads when the record is first needed
            }
        } catch (const rt::Error&) {
            failed = true;
        }
        ender.join();
        holder.exec("ROLLBACK");
        EXPECT_TRUE(failed) << "the statement did not fail with its session";
        EXPECT_FALSE(engine().connected());
        std::string error;
        EXPECT_EQ(engine().reconnect(nullptr, &error), c.expected) << error;
        // The caller can tell the lost answer from a refusal, once; having taken it, it may go on
        // with a new connection.
        EXPECT_EQ(engine().takeUnknownWrite(), c.expected == R::Never);
        EXPECT_FALSE(engine().takeUnknownWrite());
        if (c.expected == R::Never) {
            EXPECT_NE(error.find("whether it was made is unknown"), std::string::npos) << error;
            EXPECT_EQ(engine().reconnect(nullptr, &error), R::Done) << error;
            t->goTo(3);
            EXPECT_EQ(rt::text::trim(t->get("TAG").text()), "KNOWN");
            t.reset();
        } else {
            t->goTop();
            EXPECT_EQ(t->recno(), 1);
            t.reset();
        }
        EXPECT_EQ(other().exec("SELECT count(*) FROM \"T\" WHERE \"TAG\" = 'UNKNOWN' OR \"SEQ\" = 777"), "0");
    }
}

// A write the server did not answer in time, because it waits on a lock of another client: the
// engine gives the connection up, but the server process goes on waiting and holds this process's
// locks. Once the caller has taken the unknown outcome, the reconnect ends that process first: it
// takes the locks again, and the write is not made when the other client lets go, so what the
// caller reads on the new connection is what stays.
TEST_P(ReconnectTest, AWriteLeftWaitingOnTheServerIsEndedBeforeTheReconnect) {
    auto where = pgDb_->connection();
    where.resultTimeoutSeconds = 1;
    std::string error;
    ASSERT_TRUE(pgsql::connect(where, false, &error)) << error;
    auto t = engine().open("T", true, 1);
    t->goTo(3);
    t->put("TAG", Value("KNOWN"));
    const std::string backend = other().exec(
        "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND application_name = 'orbdesk'");
    ASSERT_FALSE(backend.empty());
    testutil::PgClient holder(pgDb_->name());
    holder.exec("BEGIN");
    holder.exec("LOCK TABLE \"T\" IN ACCESS EXCLUSIVE MODE");
    EXPECT_THROW(t->put("TAG", Value("LATE")), rt::Error);
    EXPECT_FALSE(engine().connected());
    EXPECT_EQ(engine().reconnect(nullptr, &error), R::Never) << error;
    ASSERT_TRUE(engine().takeUnknownWrite());
    const R r = engine().reconnect(nullptr, &error);
    holder.exec("ROLLBACK");
    ASSERT_EQ(r, R::Done) << error;
    EXPECT_EQ(other().exec("SELECT count(*) FROM pg_stat_activity WHERE pid = " + backend), "0");
    t->goTo(3);
    EXPECT_EQ(rt::text::trim(t->get("TAG").text()), "KNOWN");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(other().exec("SELECT count(*) FROM \"T\" WHERE \"TAG\" = 'LATE'"), "0");
    EXPECT_FALSE(freeForOthers(tableBase_)) << "the exclusive open was not taken again";
}

}  // namespace
