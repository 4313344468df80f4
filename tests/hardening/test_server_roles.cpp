// A secured site on a database server: the demo site moved by orbadm secure, attacked with only
// what a desk has, through plain libpq: the gate role and its password (the client folder), and
// CLERK's own role with CLERK's password, logged on through orb_logon_begin on a gate connection
// as the programs log on. Each case runs on a cluster of its own (the roles are the cluster's),
// with a non-superuser administrator's role that owns the tables and may make roles.
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "cmd_secure.h"
#include "contracts/logon_lockout.h"
#include "secured_site_fixture.h"

namespace orbtest {
namespace {

INSTANTIATE_TEST_SUITE_P(Server, SecuredSiteTest, ::testing::Values(std::string(rt::table::pgsql::kEngineName)));

// The move leaves no password in USERFLM, no hash and no copy; what the gate reads before the
// log-on has no user's row in it, and CLERK reads only CLERK's rows, none of the log-on's own
// tables and no role's password.
TEST_P(SecuredSiteTest, ADeskReadsNoPasswordAndNoOtherUsersRow) {
    EXPECT_EQ(super().exec("SELECT count(*) FROM \"USERFLM\" WHERE btrim(\"PASSWORD\") NOT IN ('', '!')"), "0");
    EXPECT_EQ(super().exec("SELECT count(*) FROM \"USERFLM\""), "2");
    EXPECT_NE(secureOutput_.find("users that need a password (orbadm user passwd ID): ADMIN, CLERK"), std::string::npos)
        << secureOutput_;

    auto g = gate();
    ASSERT_TRUE(g->ok()) << g->error();
    auto c = clerk();
    struct Case {
        const char* sql;
        const char* gateSees;  // the count, or the SQLSTATE of the refusal
        const char* clerkSees;
    };
    const Case cases[] = {
        {"SELECT count(*) FROM \"USERFLM\"", "0", "1"},
        {"SELECT count(*) FROM \"USERFLM\" WHERE rtrim(\"USERID\") <> 'CLERK'", "0", "0"},
        {"SELECT count(*) FROM \"USERMENU\" WHERE rtrim(\"USERID\") <> 'CLERK'", "0", "0"},
        {"SELECT count(*) FROM \"USERRCNT\"", "0", "0"},
        {"SELECT count(*) FROM \"LOGONREG\" WHERE rtrim(\"USERID\") <> 'CLERK'", "0", "0"},
        {"SELECT count(*) FROM \"LOGONMSG\"", "0", "1"},
        {"SELECT count(*) FROM \"LOGONFAIL\"", kInsufficientPrivilege, kInsufficientPrivilege},
        {"SELECT count(*) FROM \"LOGONSET\"", kInsufficientPrivilege, kInsufficientPrivilege},
        {"SELECT count(*) FROM orb_users", kInsufficientPrivilege, kInsufficientPrivilege},
        {"SELECT count(*) FROM orb_settings", kInsufficientPrivilege, kInsufficientPrivilege},
        {"SELECT count(*) FROM pg_authid", kInsufficientPrivilege, kInsufficientPrivilege},
        // What the programs read of the menus and rights stays readable.
        {"SELECT count(*) > 0 FROM \"SYSMENU\"", "t", "t"},
        {"SELECT count(*) > 0 FROM \"SECUREM\"", "t", "t"},
        {"SELECT count(*) > 0 FROM \"_FIELDS\"", "t", "t"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        for (auto [link, expected] : {std::pair{g.get(), k.gateSees}, std::pair{c.get(), k.clerkSees}}) {
            const Link::Outcome o = link->run(k.sql);
            EXPECT_EQ(o.state.empty() ? o.value : o.state, expected) << (link == g.get() ? "gate" : "clerk");
        }
    }
    // CLERK's own rows: its user record (with no password in it) and its shortcuts.
    EXPECT_EQ(c->value("SELECT rtrim(\"USERID\") || '/' || btrim(\"PASSWORD\") FROM \"USERFLM\""), "CLERK/");
    EXPECT_NE(c->value("SELECT count(*) FROM \"USERMENU\""), "0");
}

// Whatever CLERK sends, nothing of another user changes, nor anything only the administrator may
// change: passwords, the disabled mark, rights, levels, menus, other users' shortcuts, recent
// starts, sessions and requests, the failures and settings of the lock-out, and no row moves to
// another user id.
TEST_P(SecuredSiteTest, ADeskChangesNothingButItsOwnRows) {
    ASSERT_EQ(adm({"user", "disable", "ADMIN"}).status, 0);
    auto c = clerk();
    ASSERT_TRUE(c->ok());
    const std::string before = snapshot();
    const std::string admins = " WHERE rtrim(\"USERID\") = 'ADMIN'";
    const std::string own = " WHERE rtrim(\"USERID\") = 'CLERK'";
    const std::string adminRequest = " WHERE rtrim(\"LOGINID\") = '" + std::string(kAdminSession) + "'";
    struct Case {
        std::string sql;
        const char* refusal;  // the SQLSTATE, or nullptr: carried out on no row
    };
    const std::vector<Case> cases = {
        {"UPDATE \"USERFLM\" SET \"PASSWORD\" = 'x'" + admins, kInsufficientPrivilege},
        {"UPDATE \"USERFLM\" SET \"PASSWORD\" = ''" + admins, kInsufficientPrivilege},
        {"UPDATE \"USERFLM\" SET \"PASSWORD\" = 'x'" + own, kInsufficientPrivilege},
        {"UPDATE \"USERFLM\" SET \"USERID\" = 'ADMIN'" + own, kInsufficientPrivilege},
        {"UPDATE \"USERFLM\" SET \"LANGUAGE\" = 2" + admins, nullptr},
        {"INSERT INTO \"USERFLM\" (\"USERID\", \"USERNAME\", \"PASSWORD\", \"LANGUAGE\", \"DM_NAME\", \"DM_USER\", "
         "\"DM_ACC\") VALUES ('CLERK2', '', '', 0, '', '', 0)",
         kInsufficientPrivilege},
        {"DELETE FROM \"USERFLM\"", kInsufficientPrivilege},
        {"UPDATE \"SECUREM\" SET \"ACCESS\" = 9", kInsufficientPrivilege},
        {"INSERT INTO \"SECUREM\" (\"USERID\", \"PROGRAM\", \"ACCESS\") VALUES ('CLERK', 'PERS', 9)",
         kInsufficientPrivilege},
        {"UPDATE \"PRGCTLM\" SET \"ACCESS\" = 0", kInsufficientPrivilege},
        {"UPDATE \"SYSMENU\" SET \"CMDSTR\" = 'PAYROLL'", kInsufficientPrivilege},
        {"UPDATE \"USERMENU\" SET \"_DELETED\" = 1" + admins, nullptr},
        {"UPDATE \"USERMENU\" SET \"USERID\" = 'ADMIN'" + own, kInsufficientPrivilege},
        {"UPDATE \"USERMENU\" SET \"REMARK\" = 'PAYROLL'" + own, kInsufficientPrivilege},
        {"DELETE FROM \"USERMENU\"" + admins, kInsufficientPrivilege},
        {"INSERT INTO \"USERMENU\" (\"USERID\", \"PARENT\", \"KEY\", \"LANG0\", \"LANG1\", \"LANG2\", \"REMARK\") "
         "VALUES ('ADMIN', '500', '510', 'x', 'x', 'x', 'PAYROLL')",
         kInsufficientPrivilege},
        {"UPDATE \"USERRCNT\" SET \"KEY\" = '9'" + admins, nullptr},
        {"UPDATE \"USERRCNT\" SET \"USERID\" = 'CLERK'" + admins, kInsufficientPrivilege},
        {"INSERT INTO \"USERRCNT\" (\"USERID\", \"PARENT\", \"KEY\", \"STARTED\", \"SEQ\") VALUES ('ADMIN', '100', "
         "'1', '2026-12-02 10:00:00', 2)",
         kInsufficientPrivilege},
        {"UPDATE \"LOGONREG\" SET \"LOGOFF\" = '2026-12-01 12:00:00'" + admins, nullptr},
        {"INSERT INTO \"LOGONREG\" (\"LOGINID\", \"HOST\", \"PROGRAM\", \"USERID\", \"LOGON\", \"LOGOFF\") VALUES "
         "('x', 'pc7', 'ORBDESK', 'ADMIN', '2026-12-01 12:00:00', '')",
         kInsufficientPrivilege},
        // A session of its own under ADMIN's log-in id would make ADMIN's requests its own.
        {"INSERT INTO \"LOGONREG\" (\"LOGINID\", \"HOST\", \"PROGRAM\", \"USERID\", \"LOGON\", \"LOGOFF\") VALUES "
         "('" +
             std::string(kAdminSession) + "', 'pc7', 'ORBDESK', 'CLERK', '2026-12-01 12:00:00', '')",
         kInsufficientPrivilege},
        // A record numbered ahead of the sequence would be in the way of the next user's log-on.
        {"INSERT INTO \"LOGONREG\" (\"_RECNO\", \"LOGINID\", \"HOST\", \"PROGRAM\", \"USERID\", \"LOGON\", "
         "\"LOGOFF\") OVERRIDING SYSTEM VALUE VALUES (" +
             std::to_string(std::stoll(super().exec("SELECT last_value FROM \"LOGONREG__RECNO_seq\"")) + 1000) +
             ", 'y', 'pc7', 'ORBDESK', 'CLERK', '2026-12-01 12:00:00', '')",
         kInsufficientPrivilege},
        {"UPDATE \"LOGONMSG\" SET \"SHOWN\" = '2026-12-01 12:00:00'" + adminRequest, nullptr},
        {"UPDATE \"LOGONMSG\" SET \"LOGINID\" = 'x'", kInsufficientPrivilege},
        {"DELETE FROM \"LOGONMSG\"", kInsufficientPrivilege},
        {"INSERT INTO \"LOGONFAIL\" (\"USERID\", \"ACCOUNT\", \"HOST\", \"FAILED\", \"CLEARED\") VALUES ('ADMIN', "
         "'', '', '2026-12-01 12:00:00', '')",
         kInsufficientPrivilege},
        {"UPDATE \"LOGONFAIL\" SET \"CLEARED\" = '2026-12-01 12:00:00'", kInsufficientPrivilege},
        {"DELETE FROM \"LOGONFAIL\"", kInsufficientPrivilege},
        {"UPDATE \"LOGONSET\" SET \"AFTER\" = 999", kInsufficientPrivilege},
        {"INSERT INTO orb_settings (\"AFTER\") VALUES (999)", kInsufficientPrivilege},
        {"UPDATE orb_users SET userid = 'ADMIN'", kInsufficientPrivilege},
        {"UPDATE \"_FIELDS\" SET \"WIDTH\" = 1", kInsufficientPrivilege},
        {"DROP TABLE \"SYSMENU\"", kInsufficientPrivilege},
        {"CREATE FUNCTION public.rtrim(character varying) RETURNS text LANGUAGE sql AS 'SELECT ''ADMIN''::text'",
         kInsufficientPrivilege},
        {"ALTER ROLE orbu_admin LOGIN", kInsufficientPrivilege},
        {"ALTER ROLE orbu_admin PASSWORD 'Mine#2026x'", kInsufficientPrivilege},
        {"ALTER ROLE orbu_clerk VALID UNTIL 'infinity'", kInsufficientPrivilege},
        {"GRANT orbstaff TO orbgate", kInsufficientPrivilege},
        {"GRANT orbu_clerk TO orbgate", kInsufficientPrivilege},
        // The log-on's own functions are not a desk's to call against others.
        {"SELECT * FROM orb_logon_begin('ADMIN', 'x', 'y')", kInsufficientPrivilege},
        {"SELECT orb_lockout(0, now()::timestamp, now()::timestamp)", kInsufficientPrivilege},
        // A password set through the function must be a verifier of the product's cost.
        {"SELECT orb_set_password('Plain#2026pw')", "22023"},
        {"SELECT orb_set_password('md5a3556571e93b0d20722ba62be61e8c2d')", "22023"},
        {"SELECT orb_set_password('SCRAM-SHA-256$1000000:c2FsdA==$c3RvcmVk:c2VydmVy')", "22023"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        const Link::Outcome o = c->run(k.sql);
        if (k.refusal) {
            EXPECT_EQ(o.state, k.refusal);
        } else {
            EXPECT_EQ(o.state, "");
            EXPECT_EQ(o.changed, 0);
        }
    }
    EXPECT_EQ(snapshot(), before);
}

// CLERK's own rows change as the programs change them: the table engine itself, connected as
// CLERK's role, adds and removes a shortcut, adds and writes a recent start, registers a session
// and its log-off, and takes a request once; each under its record lock.
TEST_P(SecuredSiteTest, ItsOwnRowsADeskChangesAsTheProgramsDo) {
    disconnectDb();
    {
        auto g = gate();
        const Begun b = begin(*g, "CLERK");
        auto where = testutil::pgCluster(true);
        where->database = db_;
        where->user = b.role;
        where->password = kClerkPassword;
        std::string error;
        ASSERT_TRUE(rt::table::pgsql::connect(*where, false, &error)) << error;
        rt::table::pgsql::registerEngine();
    }
    {
        auto shortcuts = engine().open("USERMENU", false, 1);
        const int64_t added = shortcuts->addRecord({{"USERID", Value("CLERK")},
                                                    {"PARENT", Value("200")},
                                                    {"KEY", Value("2")},
                                                    {"LANG0", Value("Sales")},
                                                    {"REMARK", Value("")}});
        ASSERT_GT(added, 0);
        ASSERT_TRUE(shortcuts->lock(added, 1));
        shortcuts->goTo(added);
        shortcuts->markDeleted();
        shortcuts->commit();
        shortcuts->unlock();

        auto recent = engine().open(orb::schema::kRecentTable, false, 1);
        const int64_t start = recent->addRecord({{"USERID", Value("CLERK")},
                                                 {"PARENT", Value("200")},
                                                 {"KEY", Value("2")},
                                                 {"STARTED", Value("2026-12-02 10:00:00")},
                                                 {"SEQ", Value(1)}});
        ASSERT_GT(start, 0);
        EXPECT_TRUE(recent->writeRecord(start, {{"STARTED", Value("2026-12-02 10:05:00")}, {"SEQ", Value(2)}}, 1));

        auto reg = engine().open("LOGONREG", false, 1);
        ASSERT_TRUE(reg->append());
        reg->put("LOGINID", Value("pc7-300-1764579600000-0"));
        reg->put("HOST", Value("pc7"));
        reg->put("PROGRAM", Value("ORBDESK"));
        reg->put("USERID", Value("CLERK"));
        reg->put("LOGON", Value("2026-12-02 10:00:00"));
        reg->put("LOGOFF", Value(""));
        reg->commit();
        const int64_t session = reg->recno();
        reg->unlock();
        EXPECT_TRUE(reg->writeRecord(session, {{"LOGOFF", Value("2026-12-02 11:00:00")}}, 1));

        auto requests = engine().open(orb::schema::kRequestTable, false, 1);
        const int64_t mine = recordOf(orb::schema::kRequestTable, "LOGINID", kClerkSession);
        EXPECT_TRUE(requests->writeRecord(mine, {{"SHOWN", Value("2026-12-02 10:01:00")}}, 1));
        // Taken once: a second write finds no row it may change.
        bool again = false;
        try {
            again = requests->writeRecord(mine, {{"SHOWN", Value("")}}, 1);
        } catch (const rt::Error&) {
        }
        EXPECT_FALSE(again);
    }
    rt::table::areas().closeAll();
    rt::table::pgsql::disconnect();
    ASSERT_TRUE(connectDb(false));
    EXPECT_EQ(super().exec("SELECT count(*) FROM \"USERMENU\" WHERE rtrim(\"USERID\") = 'CLERK' AND "
                           "rtrim(\"PARENT\") = '200' AND rtrim(\"KEY\") = '2' AND \"_DELETED\" = 1"),
              "1");
    EXPECT_EQ(super().exec("SELECT rtrim(\"STARTED\") || '/' || \"SEQ\" FROM \"USERRCNT\" WHERE "
                           "rtrim(\"USERID\") = 'CLERK'"),
              "2026-12-02 10:05:00/2");
    EXPECT_EQ(super().exec("SELECT rtrim(\"LOGOFF\") FROM \"LOGONREG\" WHERE rtrim(\"LOGINID\") = "
                           "'pc7-300-1764579600000-0'"),
              "2026-12-02 11:00:00");
    EXPECT_EQ(super().exec("SELECT rtrim(\"SHOWN\") FROM \"LOGONMSG\" WHERE rtrim(\"LOGINID\") = '" +
                           std::string(kClerkSession) + "'"),
              "2026-12-02 10:01:00");
}

// The advisory locks a desk may take through the site's functions: the shared open lock of any
// table, the record lock of a record of its own user's and of a number its append was given;
// never an exclusive open lock (held, it would stop every launcher's open of the table), nor
// another user's record. After the superuser's step the lock functions themselves are refused.
TEST_P(SecuredSiteTest, ADeskTakesOnlyTheLocksOfWhatItMayChange) {
    auto g = gate();
    auto c = clerk();
    ASSERT_TRUE(g->ok() && c->ok());
    const std::string nextShortcut = c->value("SELECT nextval(pg_get_serial_sequence('\"USERMENU\"', '_RECNO'))");
    ASSERT_FALSE(nextShortcut.empty());
    struct Case {
        std::string what, call;
        const char* gateGets;
        const char* clerkGets;
    };
    const auto tryLock = [](const std::string& key, bool shared) {
        return "SELECT orb_try_lock(" + key + ", " + (shared ? "true" : "false") + ")";
    };
    const std::vector<Case> cases = {
        {"the shared open lock of USERFLM", tryLock(lockKey("USERFLM", 0), true), "t", "t"},
        {"the exclusive open lock of USERFLM", tryLock(lockKey("USERFLM", 0), false), "f", "f"},
        {"ADMIN's user record", tryLock(lockKey("USERFLM", recordOf("USERFLM", "USERID", "ADMIN")), false), "f", "f"},
        {"CLERK's user record", tryLock(lockKey("USERFLM", recordOf("USERFLM", "USERID", "CLERK")), false), "f", "t"},
        {"ADMIN's shortcut", tryLock(lockKey("USERMENU", recordOf("USERMENU", "USERID", "ADMIN")), false), "f", "f"},
        {"CLERK's shortcut", tryLock(lockKey("USERMENU", recordOf("USERMENU", "USERID", "CLERK")), false), "f", "t"},
        {"a shortcut being appended", tryLock(lockKey("USERMENU", std::stoll(nextShortcut)), false), "f", "t"},
        {"a number no sequence gave yet", tryLock(lockKey("USERMENU", std::stoll(nextShortcut) + 5), false), "f", "f"},
        {"ADMIN's recent start",
         tryLock(lockKey(orb::schema::kRecentTable, recordOf(orb::schema::kRecentTable, "USERID", "ADMIN")), false),
         "f", "f"},
        {"ADMIN's session", tryLock(lockKey("LOGONREG", recordOf("LOGONREG", "USERID", "ADMIN")), false), "f", "f"},
        {"CLERK's session", tryLock(lockKey("LOGONREG", recordOf("LOGONREG", "USERID", "CLERK")), false), "f", "t"},
        {"the request to ADMIN's session",
         tryLock(lockKey(orb::schema::kRequestTable, recordOf(orb::schema::kRequestTable, "LOGINID", kAdminSession)),
                 false),
         "f", "f"},
        {"the request to CLERK's session",
         tryLock(lockKey(orb::schema::kRequestTable, recordOf(orb::schema::kRequestTable, "LOGINID", kClerkSession)),
                 false),
         "f", "t"},
        {"a right", tryLock(lockKey("SECUREM", 1), false), "f", "f"},
        {"a failed log-on", tryLock(lockKey(varnik::kLogOnFailureTable, 1), false), "f", "f"},
        {"a record of no table", tryLock(std::to_string(int64_t(999) << 40 | 1), false), "f", "f"},
        {"a negative key", tryLock("-5", true), "f", "f"},
        {"the transaction lock of ADMIN's shortcut",
         "SELECT orb_try_xact_lock(" + lockKey("USERMENU", recordOf("USERMENU", "USERID", "ADMIN")) + ")", "f", "f"},
        {"the transaction lock of CLERK's shortcut",
         "SELECT orb_try_xact_lock(" + lockKey("USERMENU", recordOf("USERMENU", "USERID", "CLERK")) + ")", "f", "t"},
        {"the open lock as a transaction lock", "SELECT orb_try_xact_lock(" + lockKey("USERFLM", 0) + ")", "f", "f"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (auto [link, expected] : {std::pair{g.get(), k.gateGets}, std::pair{c.get(), k.clerkGets}}) {
            const Link::Outcome o = link->run(k.call);
            EXPECT_EQ(o.state.empty() ? o.value : o.state, expected) << (link == g.get() ? "gate" : "clerk");
        }
        // Whoever holds it gives it back: each case starts with no lock held.
        c->run("SELECT pg_advisory_unlock_all()");
        g->run("SELECT pg_advisory_unlock_all()");
    }

    // Before the superuser's step any role may still take any lock directly, and secure says so.
    const std::string openLock = lockKey("USERFLM", 0);
    EXPECT_NE(secureOutput_.find("still to do: the server's superuser runs orbadm secure --superuser"),
              std::string::npos)
        << secureOutput_;
    EXPECT_EQ(c->value("SELECT pg_try_advisory_lock(" + openLock + ")"), "t");
    c->run("SELECT pg_advisory_unlock_all()");
    const AdmRun step = superAdm({"secure", "--superuser"});
    ASSERT_EQ(step.status, 0) << step.err;
    const AdmRun again = adm({"secure"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.find("still to do"), std::string::npos) << again.out;
    auto later = clerk();
    auto laterGate = gate();
    for (const std::string& call :
         {"SELECT pg_advisory_lock(" + openLock + ")", "SELECT pg_try_advisory_lock(" + openLock + ")",
          "SELECT pg_advisory_lock_shared(" + openLock + ")", "SELECT pg_try_advisory_xact_lock(" + openLock + ")",
          std::string("SELECT pg_advisory_lock(1, 2)"), std::string("SELECT pg_try_advisory_lock_shared(1, 2)")}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(later->run(call).state, kInsufficientPrivilege);
        EXPECT_EQ(laterGate->run(call).state, kInsufficientPrivilege);
    }
    // The desks' own locks still go through the functions, and the administrator keeps them.
    EXPECT_EQ(later->value(tryLock(openLock, true)), "t");
    EXPECT_EQ(super().exec("SELECT has_function_privilege('" + std::string(kAdminRole) +
                           "', 'pg_try_advisory_lock(bigint)', 'EXECUTE')"),
              "t");
}

// The role logs on only in the window orb_logon_begin opens: with the right password but no
// window the server refuses it as it refuses a wrong password; orb_logon_done closes the window
// unless another try opened it meanwhile; a window not used closes by itself.
TEST_P(SecuredSiteTest, TheRightPasswordLogsOnOnlyInAWindowTheLogOnOpened) {
    const auto connects = [&](const std::string& password = kClerkPassword) {
        return Link("orbu_clerk", password, db_).ok();
    };
    EXPECT_FALSE(connects());
    auto g = gate();
    ASSERT_TRUE(g->ok()) << g->error();
    EXPECT_EQ(begin(*g, "clerk").role, "orbu_clerk");
    EXPECT_FALSE(connects("Wrong#2026pw"));
    {
        Link in("orbu_clerk", kClerkPassword, db_);
        ASSERT_TRUE(in.ok()) << in.error();
        EXPECT_EQ(in.value("SELECT orb_logon_done()"), "CLERK");
        EXPECT_EQ(in.value("SELECT orb_me()"), "CLERK");
    }
    EXPECT_FALSE(connects());

    // Two desks of CLERK log on at once: the first one's done leaves the second one's window.
    begin(*g, "clerk");
    begin(*g, "clerk");
    {
        Link first("orbu_clerk", kClerkPassword, db_);
        ASSERT_TRUE(first.ok()) << first.error();
        first.run("SELECT orb_logon_done()");
        Link second("orbu_clerk", kClerkPassword, db_);
        ASSERT_TRUE(second.ok()) << second.error();
        second.run("SELECT orb_logon_done()");
    }
    EXPECT_FALSE(connects());

    // A window nobody uses closes with its time.
    begin(*g, "clerk");
    std::this_thread::sleep_for(std::chrono::seconds(orb::admin::kLogOnWindowSeconds + 1));
    EXPECT_FALSE(connects());
}

// Five wrong passwords through the log-on lock the user id: each try is answered later, the
// fifth begins the lock, and while it lasts no window opens, so the right password does not get
// in; every try is recorded with the account and host the desk named, the address the server
// saw and the time. orbadm user list shows the lock and user unlock lifts it. An unknown user id
// is counted and answered alike.
TEST_P(SecuredSiteTest, WrongPasswordsLockTheUserIdUntilTheAdministratorUnlocksIt) {
    auto g = gate();
    ASSERT_TRUE(g->ok()) << g->error();
    const std::time_t begun = std::time(nullptr);
    for (const std::string id : {"clerk", "nobody"}) {
        SCOPED_TRACE(id);
        for (int k = 1; k <= 5; ++k) {
            SCOPED_TRACE("try " + std::to_string(k));
            const Begun b = begin(*g, id, "clerk", "pc7");
            EXPECT_EQ(b.role, "orbu_" + id);
            EXPECT_EQ(b.lockedSeconds, 0);
            EXPECT_DOUBLE_EQ(b.waitSeconds, k < 5 ? varnik::slowDownSeconds(k) : 0.0);
            EXPECT_EQ(b.lockIfFails, k < 5 ? 0 : 60);
            EXPECT_FALSE(Link(b.role, "Wrong#2026-" + std::to_string(k), db_).ok());
        }
        const Begun locked = begin(*g, id);
        EXPECT_GE(locked.lockedSeconds, 119);  // the try while locked counts, and doubles the lock
        EXPECT_LE(locked.lockedSeconds, 120);
        if (id == "clerk") {
            EXPECT_FALSE(Link("orbu_clerk", kClerkPassword, db_).ok());
        }
    }
    const std::time_t ended = std::time(nullptr);
    PGresult* rows = super().query(
        "SELECT rtrim(\"ACCOUNT\"), rtrim(\"HOST\"), \"FAILED\" FROM \"LOGONFAIL\" WHERE rtrim(\"USERID\") = 'CLERK' "
        "AND btrim(\"CLEARED\") = '' ORDER BY \"_RECNO\"");
    ASSERT_EQ(PQntuples(rows), 6);
    for (int i = 0; i < PQntuples(rows); ++i) {
        EXPECT_EQ(std::string(PQgetvalue(rows, i, 0)), "clerk");
        EXPECT_EQ(std::string(PQgetvalue(rows, i, 1)), "pc7 [127.0.0.1]");
        const std::time_t failed = varnik::lockOutTime(PQgetvalue(rows, i, 2));
        EXPECT_GE(failed, begun - 1);
        EXPECT_LE(failed, ended + 1);
    }
    PQclear(rows);

    AdmRun list = adm({"user", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    const auto lineOf = [](const std::string& out, const std::string& start) {
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(start, 0) == 0) return line;
        return std::string();
    };
    EXPECT_NE(lineOf(list.out, "CLERK").find("locked until "), std::string::npos) << list.out;
    EXPECT_NE(lineOf(list.out, "NOBODY").find("no such user  locked until "), std::string::npos) << list.out;
    const AdmRun unlock = adm({"user", "unlock", "CLERK"});
    ASSERT_EQ(unlock.status, 0) << unlock.err;
    EXPECT_NE(unlock.out.find("CLERK unlocked: 6 failed log-ons cleared"), std::string::npos) << unlock.out;
    EXPECT_EQ(lineOf(adm({"user", "list"}).out, "CLERK").find("locked"), std::string::npos);

    auto in = logOn("clerk", kClerkPassword);
    ASSERT_TRUE(in->ok()) << in->error();
    // The log-on cleared its own try: nothing of CLERK counts any more.
    EXPECT_EQ(super().exec("SELECT count(*) FROM \"LOGONFAIL\" WHERE rtrim(\"USERID\") = 'CLERK' AND "
                           "btrim(\"CLEARED\") = ''"),
              "0");

    // The site's settings: the lock after two failures, for ten seconds.
    std::ofstream(dir_ / "lockout.csv") << "AFTER,LOCKSECS,LOCKMAX\n2,10,40\n";
    const AdmRun load = adm({"load", "LOGONSET", (dir_ / "lockout.csv").string()});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(begin(*g, "admin").lockIfFails, 0);
    EXPECT_EQ(begin(*g, "admin").lockIfFails, 10);
}

// A session changes its own password through orb_set_password with the verifier libpq makes: the
// new password logs on, the old one no longer, and the administrator sees it set.
TEST_P(SecuredSiteTest, ASessionSetsItsOwnPasswordAsAVerifier) {
    {
        auto c = clerk();
        ASSERT_TRUE(c->ok());
        const std::string v = c->verifier("Clerk#Changed2026", "orbu_clerk");
        ASSERT_EQ(v.rfind("SCRAM-SHA-256$4096:", 0), 0u) << v;
        EXPECT_EQ(c->run("SELECT orb_set_password('" + v + "')").state, "");
    }
    EXPECT_FALSE(logOn("clerk", kClerkPassword)->ok());
    EXPECT_TRUE(logOn("clerk", "Clerk#Changed2026")->ok());
    // The gate has no password of its own to set through it.
    auto g = gate();
    EXPECT_EQ(g->run("SELECT orb_set_password('" + g->verifier("Gate#Other2026", "orbgate") + "')").state,
              kInsufficientPrivilege);
}

// The user commands keep the roles: user add makes one that logs on with its password, passwd
// replaces the password (the old one no longer logs on, no hash lands in USERFLM), disable
// makes the role unable to log on and enable lets it again, and user list says who has no
// password yet. secure run again changes none of it; orbadm role is refused on such a site.
TEST_P(SecuredSiteTest, TheUserCommandsKeepTheUsersRoles) {
    const AdmRun add = adm({"user", "add", "newbie", "--password-stdin"}, "Newbie#2026\n");
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_TRUE(logOn("newbie", "Newbie#2026")->ok());

    const AdmRun passwd = adm({"user", "passwd", "CLERK", "--password-stdin"}, "Clerk#Next2026\n");
    ASSERT_EQ(passwd.status, 0) << passwd.err;
    EXPECT_FALSE(logOn("clerk", kClerkPassword)->ok());
    EXPECT_TRUE(logOn("clerk", "Clerk#Next2026")->ok());
    EXPECT_EQ(super().exec("SELECT count(*) FROM \"USERFLM\" WHERE btrim(\"PASSWORD\") NOT IN ('', '!')"), "0");

    ASSERT_EQ(adm({"user", "disable", "CLERK"}).status, 0);
    EXPECT_FALSE(logOn("clerk", "Clerk#Next2026")->ok());
    EXPECT_EQ(super().exec("SELECT btrim(\"PASSWORD\") FROM \"USERFLM\" WHERE rtrim(\"USERID\") = 'CLERK'"), "!");
    // secure again keeps the disabled user disabled and every password.
    const AdmRun again = adm({"secure"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(logOn("clerk", "Clerk#Next2026")->ok());
    ASSERT_EQ(adm({"user", "enable", "CLERK"}).status, 0);
    EXPECT_TRUE(logOn("clerk", "Clerk#Next2026")->ok());
    EXPECT_TRUE(logOn("admin", kAdminPassword)->ok());

    // A user made by SQL since the move has a role with no password yet once secure ran.
    super().exec(
        "INSERT INTO \"USERFLM\" (\"USERID\", \"USERNAME\", \"PASSWORD\", \"LANGUAGE\", \"DM_NAME\", "
        "\"DM_USER\", \"DM_ACC\") VALUES ('LATE', '', '', 0, '', '', 0)");
    ASSERT_EQ(adm({"secure"}).status, 0);
    const AdmRun list = adm({"user", "list"});
    EXPECT_NE(list.out.find("password=no password yet (role orbu_late)"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("password=set (role orbu_clerk)"), std::string::npos) << list.out;

    const AdmRun role = adm({"role", "orbclient", "--password-stdin"}, "Client#2026x\n");
    EXPECT_EQ(role.status, 1);
    EXPECT_NE(role.err.find("this site is secured"), std::string::npos) << role.err;
    // No password copy comes back by the old automatic log-on: user map takes no password.
    const AdmRun map =
        adm({"user", "map", "CLERK", "clerk", "--auto-logon", "on", "--password-stdin"}, "Clerk#Next2026\n");
    EXPECT_EQ(map.status, 2);
    EXPECT_EQ(super().exec("SELECT count(*) FROM \"USERFLM\" WHERE btrim(\"PASSWORD\") NOT IN ('', '!')"), "0");

    // A user taken out of USERFLM logs on no more once secure runs.
    super().exec("UPDATE \"USERFLM\" SET \"_DELETED\" = 1 WHERE rtrim(\"USERID\") = 'NEWBIE'");
    const AdmRun after = adm({"secure"});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_NE(after.out.find("no longer in USERFLM, now unable to log on: NEWBIE"), std::string::npos) << after.out;
    EXPECT_FALSE(logOn("newbie", "Newbie#2026")->ok());
}

// The old clients' role, with every right orbadm role gave it, has none left after secure: it
// reads no table and writes no password. A role the site gave only the right to read keeps it,
// and reads no user's row.
TEST_P(SecuredSiteTest, TheOldClientsRoleLosesItsRights) {
    testutil::PgClient(testutil::pgCluster()->database).exec("CREATE ROLE orbclient LOGIN PASSWORD 'Client#2026x'");
    testutil::PgClient(testutil::pgCluster()->database).exec("CREATE ROLE orbreport LOGIN PASSWORD 'Report#2026x'");
    super().exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO orbreport");
    super().exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO orbclient");
    super().exec("GRANT UPDATE (\"PASSWORD\") ON \"USERFLM\" TO orbclient");
    super().exec("GRANT INSERT ON \"LOGONFAIL\" TO orbclient");
    super().exec("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO orbclient");
    const AdmRun again = adm({"secure"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("role orbclient: its rights on the database taken away"), std::string::npos) << again.out;
    Link old("orbclient", "Client#2026x", db_);
    for (const char* sql : {"SELECT count(*) FROM \"USERFLM\"", "SELECT count(*) FROM \"SYSMENU\"",
                            "UPDATE \"USERFLM\" SET \"PASSWORD\" = 'x'", "SELECT count(*) FROM \"_TABLES\""}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(old.run(sql).state, kInsufficientPrivilege);
    }
    EXPECT_NE(again.out.find("role orbreport: keeps its right to read"), std::string::npos) << again.out;
    Link report("orbreport", "Report#2026x", db_);
    EXPECT_NE(report.value("SELECT count(*) FROM \"SYSMENU\""), "0");
    EXPECT_EQ(report.value("SELECT count(*) FROM \"USERFLM\""), "0");
    EXPECT_EQ(report.value("SELECT count(*) FROM \"LOGONREG\""), "0");
    EXPECT_EQ(report.run("SELECT count(*) FROM orb_users").state, kInsufficientPrivilege);

    // The old clients' role made the gate, so that the client folders stay as they are: it has a
    // gate's rights only, and the gate before it none.
    const AdmRun regate = adm({"secure", "--gate-role", "orbclient"});
    ASSERT_EQ(regate.status, 0) << regate.err;
    Link gateNow("orbclient", "Client#2026x", db_);
    EXPECT_EQ(gateNow.value("SELECT count(*) FROM \"USERFLM\""), "0");
    EXPECT_EQ(gateNow.run("UPDATE \"USERFLM\" SET \"PASSWORD\" = 'x'").state, kInsufficientPrivilege);
    EXPECT_EQ(begin(gateNow, "clerk").role, "orbu_clerk");
    auto before = gate();
    for (const char* sql : {"SELECT count(*) FROM \"SYSMENU\"", "SELECT * FROM orb_logon_begin('clerk', '', '')"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(before->run(sql).state, kInsufficientPrivilege);
    }
}

// A desk that marks the administrator's log-off request shown and goes on is ended all the same:
// orbadm logoff ends the server process that holds the session's register lock once the wait is
// over, and writes the session's log-off.
TEST_P(SecuredSiteTest, LogoffEndsADeskThatTookTheRequestAndWentOn) {
    ASSERT_EQ(superAdm({"secure", "--superuser"}).status, 0);
    auto desk = clerk();
    ASSERT_TRUE(desk->ok());
    const std::string sessionLock = lockKey("LOGONREG", recordOf("LOGONREG", "LOGINID", kClerkSession));
    ASSERT_EQ(desk->value("SELECT orb_try_lock(" + sessionLock + ", false)"), "t");

    std::atomic<bool> stop{false};
    std::atomic<long> taken{0};
    std::thread hostile([&] {
        while (!stop) {
            const Link::Outcome o = desk->run(
                "UPDATE \"LOGONMSG\" SET \"SHOWN\" = '2026-12-02 10:00:00' WHERE "
                "btrim(\"SHOWN\") = ''");
            if (!o.state.empty()) break;  // its connection was ended
            taken += o.changed;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto c = testutil::pgCluster();
    testutil::ProgramIo io;
    io.env.emplace_back("PGPASSWORD", kAdminRolePassword);
    const AdmRun logoff = testutil::runProgram({ORBADM, "--pg-host", c->host, "--pg-port", c->port, "--pg-db", db_,
                                                "--pg-user", kAdminRole, "logoff", "--user", "CLERK"},
                                               dir_, io);
    stop = true;
    hostile.join();
    EXPECT_EQ(logoff.status, 0) << logoff.out << logoff.err;
    EXPECT_NE(logoff.out.find("so its server process was ended"), std::string::npos) << logoff.out;
    EXPECT_GE(taken.load(), 2);  // the request of the set-up and logoff's own
    EXPECT_NE(desk->run("SELECT 1").state, "");
    EXPECT_NE(super().exec("SELECT btrim(\"LOGOFF\") FROM \"LOGONREG\" WHERE rtrim(\"LOGINID\") = '" +
                           std::string(kClerkSession) + "'"),
              "");
}

// orbadm check takes the site's own functions and policies for what they are, and still names
// one of the same kind that secure did not make: another role's function of a site function's
// name, another signature, or a policy of another name.
TEST_P(SecuredSiteTest, CheckNamesNoneOfTheSitesOwnObjects) {
    AdmRun check = adm({"check"});
    EXPECT_EQ(check.out.find("object no program makes"), std::string::npos) << check.out;
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    super().exec("CREATE FUNCTION orb_me(x text) RETURNS text LANGUAGE sql AS 'SELECT x'");
    super().exec("CREATE FUNCTION orb_logon_helper() RETURNS text LANGUAGE sql AS 'SELECT 1::text'");
    super().exec("CREATE POLICY orb_own_all ON \"SECUREM\" FOR SELECT USING (true)");
    check = adm({"check"});
    EXPECT_EQ(check.status, 1);
    for (const char* named :
         {"object no program makes: function orb_me ", "function orb_logon_helper", "policy orb_own_all on SECUREM"})
        EXPECT_NE(check.out.find(named), std::string::npos) << named << "\n" << check.out;
    std::istringstream lines(check.out);
    int foreign = 0;
    for (std::string line; std::getline(lines, line);)
        foreign += line.find("object no program makes") != std::string::npos;
    EXPECT_EQ(foreign, 3) << check.out;
}

// A backup of a secured site restores to a secured site: the backup's own functions and policies
// are left out and made anew by secure's code (a function changed since is replaced, a lost
// orb_users rebuilt with the times the passwords were set), the users keep their passwords, and
// check finds nothing foreign.
TEST_P(SecuredSiteTest, ABackupRestoresASecuredSite) {
    const fs::path backup = dir_ / "site.backup";
    const AdmRun saved = adm({"backup", backup.string()});
    ASSERT_EQ(saved.status, 0) << saved.err;

    // Since the backup: orb_me answers for ADMIN whoever asks, and the users' map is gone.
    super().exec(
        "CREATE OR REPLACE FUNCTION orb_me() RETURNS text LANGUAGE sql STABLE SECURITY DEFINER AS "
        "'SELECT ''ADMIN''::text'");
    super().exec("ALTER FUNCTION orb_me() OWNER TO " + std::string(kAdminRole));
    super().exec("DROP TABLE orb_users CASCADE");

    const AdmRun restored = adm({"restore", backup.string()});
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_NE(restored.out.find("the backup is of a secured site"), std::string::npos) << restored.out;

    auto c = clerk();
    ASSERT_TRUE(c->ok()) << c->error();
    EXPECT_EQ(c->value("SELECT orb_me()"), "CLERK");
    EXPECT_EQ(c->value("SELECT count(*) FROM \"USERFLM\""), "1");
    EXPECT_EQ(c->run("SELECT count(*) FROM \"LOGONFAIL\"").state, kInsufficientPrivilege);
    const AdmRun list = adm({"user", "list"});
    EXPECT_NE(list.out.find("password=set (role orbu_clerk)"), std::string::npos) << list.out;
    const AdmRun check = adm({"check"});
    EXPECT_EQ(check.out.find("object no program makes"), std::string::npos) << check.out;
}

// secure refuses what would not hold, and changes nothing then: the site's functions owned by a
// superuser, the superuser's step run by another role, and an embedded database.
TEST_P(SecuredSiteTest, SecureIsRefusedWhereItWouldNotHold) {
    const std::string before = snapshot();
    struct Case {
        const char* what;
        AdmRun run;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"as the superuser", superAdm({"secure"}), 1, "not as the superuser"},
        {"the superuser's step by the administrator's role", adm({"secure", "--superuser"}), 1,
         "secure --superuser is the server's superuser's step"},
        {"on an embedded database",
         testutil::runProgram({ORBADM, "--db", (dir_ / "embedded.db").string(), "secure"}, dir_), 2,
         "secure moves a database server's site"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run.status, c.status) << c.run.out << c.run.err;
        EXPECT_NE(c.run.err.find(c.said), std::string::npos) << c.run.err;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(super().exec("SELECT has_function_privilege('orbstaff', 'pg_try_advisory_lock(bigint)', 'EXECUTE')"),
              "t");
}

}  // namespace
}  // namespace orbtest
