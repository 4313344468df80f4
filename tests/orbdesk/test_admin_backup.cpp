// The administrator's backup, restore and change of site key (orbadm backup, restore, rekey), run
// as the real program on the launcher fixture's database, on both engines: a backup taken while
// eight launcher processes add and remove shortcuts, a restore over a dead session, a change of
// site key killed at each of its steps.
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <QProcess>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "orbadm_fixture.h"

namespace orbtest {
namespace {

class AdminBackupTest : public OrbadmEngineTest {
protected:
    // Every record of a table, deleted ones too, by record number: the delete mark and the fields.
    std::map<int64_t, std::string> records(const std::string& table) {
        std::map<int64_t, std::string> rows;
        auto t = engine().open(table, false, 1);
        const int64_t last = t->lastRec();
        for (int64_t r = 1; r <= last; ++r) {
            t->goTo(r);
            if (t->eof() || t->recno() != r) continue;
            std::string row = t->deleted() ? "*" : " ";
            for (size_t k = 0; k < t->structure().size(); ++k) row += "|" + t->get(static_cast<int>(k)).toText();
            rows[r] = row;
        }
        rt::table::areas().closeAll();
        return rows;
    }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    // The embedded engine's own check of the database file.
    static std::string integrityCheck(const std::string& path) {
        sqlite3* db = nullptr;
        std::string result = "cannot open";
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return result;
    }

    // The log files the embedded engine keeps beside its database while it is open.
    std::vector<std::string> logsBeside() const {
        std::vector<std::string> found;
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            if (fs::exists(db_ + suffix)) found.push_back(db_ + suffix);
        return found;
    }

    void openSessionInRegister(const std::string& loginId) {
        append("LOGONREG", {{"LOGINID", Value(loginId)},
                            {"HOST", Value("desk7")},
                            {"PROGRAM", Value("ORBDESK")},
                            {"USERID", Value("CLERK")},
                            {"LOGON", Value("2026-01-05 08:00:00")}});
        rt::table::areas().closeAll();
    }

    void runSql(const std::string& sql);
};

// ---- backup while launchers write -------------------------------------------------------------

TEST_P(AdminBackupTest, BackupWhileEightLaunchersChurnRestoresEveryCommittedShortcut) {
    addStandardMenu();
    addRight("SHARED", "M1", 2);
    rt::table::areas().closeAll();

    // Eight launchers add and remove shortcuts without end; they are stopped after the backup.
    constexpr int kLaunchers = 8;
    std::vector<std::unique_ptr<QProcess>> launchers;
    std::vector<std::string> output(kLaunchers);
    for (int i = 0; i < kLaunchers; ++i) {
        launchers.push_back(std::make_unique<QProcess>());
        launchers.back()->start(ORBDESK_helper_shortcuts, {"churn", QString::fromStdString(dbTarget()), "SHARED",
                                                           QString::number(i + 1), "1000000"});
        ASSERT_TRUE(launchers.back()->waitForStarted(10000));
    }
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);;) {
        bool all = true;
        for (int i = 0; i < kLaunchers; ++i) {
            launchers[i]->waitForReadyRead(5);
            output[i] += launchers[i]->readAllStandardOutput().toStdString();
            all = all && output[i].find("churning\n") != std::string::npos;
        }
        if (all || std::chrono::steady_clock::now() > until) break;
    }
    for (int i = 0; i < kLaunchers; ++i)
        ASSERT_NE(output[i].find("churning\n"), std::string::npos)
            << output[i] << launchers[i]->readAllStandardError().toStdString();
    // What is committed once all of them are at work: the backup begins after this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::map<int64_t, std::string> committed = records("USERMENU");

    const AdmRun backup = orbadm({"backup", file("during.bak")});
    ASSERT_EQ(backup.status, 0) << backup.err;
    EXPECT_EQ(backup.err, "");  // no terminal: no progress line
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < kLaunchers; ++i) {
        EXPECT_EQ(launchers[i]->state(), QProcess::Running) << "launcher " << i << " ended before the backup did";
        ::kill(static_cast<pid_t>(launchers[i]->processId()), SIGKILL);
        launchers[i]->waitForFinished(30000);
    }
    const std::map<int64_t, std::string> after = records("USERMENU");
    ASSERT_GT(after.size(), committed.size());

    disconnectDb();
    const AdmRun restore = orbadm({"restore", file("during.bak")});
    ASSERT_EQ(restore.status, 0) << restore.err;
    if (!pg()) {
        EXPECT_EQ(logsBeside(), std::vector<std::string>{});
        EXPECT_EQ(integrityCheck(db_), "ok");
    }
    ASSERT_TRUE(connectDb(false));
    const std::map<int64_t, std::string> restored = records("USERMENU");
    // Every shortcut committed before the backup began is there as it was (a later delete mark
    // aside); nothing is there that the database never held.
    for (const auto& [recno, row] : committed) {
        ASSERT_TRUE(restored.count(recno)) << "record " << recno << " is missing";
        EXPECT_EQ(restored.at(recno).substr(1), row.substr(1)) << recno;
    }
    for (const auto& [recno, row] : restored) {
        ASSERT_TRUE(after.count(recno)) << recno;
        EXPECT_EQ(after.at(recno).substr(1), row.substr(1)) << recno;
    }
    EXPECT_LT(restored.size(), after.size()) << "the restore left the later records";
    // The restored database takes new records, after the highest number it had given.
    append("USERMENU", {{"USERID", Value("SHARED")}, {"PARENT", Value("100")}, {"KEY", Value("2")}});
    const std::map<int64_t, std::string> added = records("USERMENU");
    ASSERT_EQ(added.size(), restored.size() + 1);
    EXPECT_GT(added.rbegin()->first, restored.rbegin()->first);
}

// ---- restore --------------------------------------------------------------------------------

// A session left open by a program that ended holds no restore up; it is named on standard
// error. (A running program does: tests/orbdesk/test_admin_sessions.cpp.)
TEST_P(AdminBackupTest, RestoreGoesOnOverADeadSessionAndNamesIt) {
    addUser("KEEPER", "Keeper#2026");
    openSessionInRegister("LOG-77");
    ASSERT_EQ(orbadm({"backup", file("one.bak")}).status, 0);
    // It holds the password hashes: for its owner only.
    EXPECT_EQ(fs::status(file("one.bak")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    addUser("LATER", "Later#2026");

    disconnectDb();
    const AdmRun restored = orbadm({"restore", file("one.bak")});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_NE(restored.err.find("LOG-77"), std::string::npos) << restored.err;
    EXPECT_NE(restored.err.find("left open by a program that ended"), std::string::npos) << restored.err;
    ASSERT_TRUE(connectDb(false));
    const auto users = records("USERFLM");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_NE(users.begin()->second.find("KEEPER"), std::string::npos);
}

// Bad input: one line on standard error, exit status 1 (2 for the command line), nothing changed.
TEST_P(AdminBackupTest, BadInputChangesNothing) {
    addUser("KEEPER", "Keeper#2026");
    ASSERT_EQ(orbadm({"backup", file("good.bak")}).status, 0);
    testutil::writeFile(dir_ / "notes.txt", "SQLite format 2 - not a backup\n");
    // A backup of the other engine.
    std::string otherBackup;
    if (pg()) {
        otherBackup = file("good.bak") + ".db";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(otherBackup.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE \"_TABLES\" (NAME TEXT); CREATE TABLE \"_FIELDS\" (TNAME TEXT)", nullptr,
                     nullptr, nullptr);
        sqlite3_close(db);
    } else {
        otherBackup = file("dump.bak");
        testutil::writeFile(otherBackup, "PGDMP\x01\x0f\x00 a dump of a server database");
    }
    addUser("LATER", "Later#2026");
    const auto before = records("USERFLM");

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"restore", file("notes.txt")}, 1, "is not a backup"},
        {{"restore", file("missing.bak")}, 1, "there is no backup file"},
        {{"restore", otherBackup}, 1, "is a backup of"},
        {{"backup", file("no/such/folder/x.bak")}, 1, "no backup written"},
        {{"restore"}, 2, "usage"},
        {{"backup", file("x.bak"), "more"}, 2, "usage"},
        {{"rekey", "--force"}, 2, "--force applies to backup and restore only"},
        {{"backup", "--old-key", file("site.key"), file("x.bak")}, 2, "--old-key and --drop-copies apply to restore"},
        {{"restore", "--new-key", file("site.key"), file("good.bak")}, 2, "--new-key applies to rekey only"},
        {{"backup", "--message", "hello", file("x.bak")}, 2, "--message applies to logoff and restore only"},
        {{"rekey", "now"}, 2, "usage"},
    };
    for (const Case& c : cases) {
        const AdmRun r = orbadm(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // One line (a usage error adds the pointer to --help).
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 2 ? 2 : 1) << r.err;
        EXPECT_EQ(records("USERFLM"), before) << c.args[0];
    }
    EXPECT_FALSE(fs::exists(dir_ / "x.bak"));
    if (!pg()) {
        // The database itself is never its own backup.
        const AdmRun self = orbadm({"backup", db_});
        EXPECT_EQ(self.status, 1);
        EXPECT_EQ(integrityCheck(db_), "ok");
    }
}

// A program that died with writes still in the embedded engine's log: the restore takes the log in
// and leaves none beside the database, so nothing of it is applied over the restored records later.
TEST_P(AdminBackupTest, RestoreLeavesNoStaleLogBesideTheDatabase) {
    if (pg()) GTEST_SKIP() << "the embedded engine's log files";
    addStandardMenu();
    addRight("SHARED", "M1", 2);
    ASSERT_EQ(orbadm({"backup", file("clean.bak")}).status, 0);
    const auto backedUp = records("USERMENU");
    disconnectDb();
    // A launcher adds shortcuts without end and is killed part way: its log stays.
    QProcess launcher;
    launcher.start(ORBDESK_helper_shortcuts, {"churn", QString::fromStdString(dbTarget()), "SHARED", "5", "1000000"});
    ASSERT_TRUE(launcher.waitForStarted(10000));
    std::string out;
    while (out.find("churning\n") == std::string::npos && launcher.waitForReadyRead(30000))
        out += launcher.readAllStandardOutput().toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(static_cast<pid_t>(launcher.processId()), SIGKILL);
    launcher.waitForFinished(10000);
    ASSERT_TRUE(fs::exists(db_ + "-wal"));
    ASSERT_GT(fs::file_size(db_ + "-wal"), 0u);

    // Another program has the database open meanwhile (it holds a record lock), so the log cannot
    // simply be removed: the restore must write past it.
    QProcess holder;
    holder.start(ORBDESK_helper_shortcuts, {"lock", QString::fromStdString(dbTarget()), "1"});
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readAllStandardOutput().toStdString(), "locked\n");

    const AdmRun r = orbadm({"restore", file("clean.bak")});
    ASSERT_EQ(r.status, 0) << r.err;
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(logsBeside(), std::vector<std::string>{});
    EXPECT_EQ(integrityCheck(db_), "ok");
    ASSERT_TRUE(connectDb(false));
    EXPECT_EQ(records("USERMENU"), backedUp);
}

// ---- what a restore takes ---------------------------------------------------------------------

// Runs statements on the test's database as its owner would: through the embedded engine's own
// library on the file, or a client of the server.
void AdminBackupTest::runSql(const std::string& sql) {
    disconnectDb();
    if (pg()) {
        testutil::PgClient(db_).exec(sql);
    } else {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        const std::string why = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << why << "\n" << sql;
    }
    ASSERT_TRUE(connectDb(false));
}

// A backup holding an object that no program makes is refused, naming it, and the database is
// left as it was: a trigger planted in a backup never reaches the restored database (the attack:
// each log-on raises every right to level 9).
TEST_P(AdminBackupTest, RestoreRefusesEveryObjectNoProgramMakes) {
    addUser("CLERK", "Clerk#2026");
    addRight("CLERK", "HR", 2);
    rt::table::areas().closeAll();
    struct Case {
        const char* name;  // named in the refusal (any case)
        std::string plant, remove;
        bool bothEngines;
    };
    const std::string trigger =
        pg() ? "CREATE FUNCTION escalate() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN UPDATE \"SECUREM\" SET "
               "\"ACCESS\" = 9; RETURN NEW; END$$; CREATE TRIGGER \"ESCALATE\" AFTER INSERT ON \"LOGONREG\" FOR EACH "
               "ROW EXECUTE FUNCTION escalate()"
             : "CREATE TRIGGER \"ESCALATE\" AFTER INSERT ON \"LOGONREG\" BEGIN UPDATE \"SECUREM\" SET \"ACCESS\" = "
               "9; END";
    const std::string untrigger =
        pg() ? "DROP TRIGGER \"ESCALATE\" ON \"LOGONREG\"; DROP FUNCTION escalate()" : "DROP TRIGGER \"ESCALATE\"";
    const Case cases[] = {
        {"escalate", trigger, untrigger, true},
        {"peek", "CREATE VIEW \"PEEK\" AS SELECT * FROM \"USERFLM\"", "DROP VIEW \"PEEK\"", true},
        {"stray", "CREATE TABLE \"STRAY\" (\"A\" text)", "DROP TABLE \"STRAY\"", true},
        {"keep", "CREATE RULE \"KEEP\" AS ON DELETE TO \"USERMENU\" DO INSTEAD NOTHING",
         "DROP RULE \"KEEP\" ON \"USERMENU\"", false},
        {"public", "GRANT SELECT ON \"USERFLM\" TO PUBLIC", "REVOKE SELECT ON \"USERFLM\" FROM PUBLIC", false},
        {"column", "ALTER TABLE \"LOGONMSG\" ADD COLUMN \"WHO\" text DEFAULT current_user NOT NULL",
         "ALTER TABLE \"LOGONMSG\" DROP COLUMN \"WHO\"", false},
        {"check", "ALTER TABLE \"USERFLM\" ADD CONSTRAINT \"SHORT\" CHECK (length(\"USERID\") < 99) NOT VALID",
         "ALTER TABLE \"USERFLM\" DROP CONSTRAINT \"SHORT\"", false},
    };
    for (const Case& c : cases) {
        if (!c.bothEngines && !pg()) continue;
        SCOPED_TRACE(c.name);
        const std::string bak = file(std::string(c.name) + ".bak");
        runSql(c.plant);
        ASSERT_EQ(orbadm({"backup", bak}).status, 0);
        runSql(c.remove);
        const auto rights = records("SECUREM"), users = records("USERFLM");

        disconnectDb();
        const AdmRun r = orbadm({"restore", bak});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(rt::text::lower(r.err).find(c.name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        ASSERT_TRUE(connectDb(false));
        EXPECT_EQ(records("SECUREM"), rights);
        EXPECT_EQ(records("USERFLM"), users);
        // A log-on writes the register: no right changes.
        openSessionInRegister("LOG-" + std::string(c.name));
        EXPECT_EQ(records("SECUREM"), rights);
    }
}

// What a restore refuses, found by orbadm check where it is in the database already (made by hand,
// or restored before restores were checked): a trigger and a view, and on the server the
// trigger's function, a rule and a policy.
TEST_P(AdminBackupTest, CheckNamesEveryObjectNoProgramMakes) {
    rt::table::areas().closeAll();
    EXPECT_EQ(orbadm({"check"}).status, 0);
    runSql(pg() ? "CREATE FUNCTION escalate() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN UPDATE \"SECUREM\" SET "
                  "\"ACCESS\" = 9; RETURN NEW; END$$; CREATE TRIGGER \"ESCALATE\" AFTER INSERT ON \"LOGONREG\" FOR "
                  "EACH ROW EXECUTE FUNCTION escalate()"
                : "CREATE TRIGGER \"ESCALATE\" AFTER INSERT ON \"LOGONREG\" BEGIN UPDATE \"SECUREM\" SET "
                  "\"ACCESS\" = 9; END");
    runSql("CREATE VIEW \"PEEK\" AS SELECT * FROM \"USERFLM\"");
    std::vector<std::string> objects = {"trigger ESCALATE on LOGONREG", "view PEEK"};
    if (pg()) {
        runSql("CREATE RULE \"KEEP\" AS ON DELETE TO \"USERMENU\" DO INSTEAD NOTHING");
        runSql("CREATE POLICY \"ALL\" ON \"USERMENU\" USING (true)");
        objects = {"function escalate", "policy ALL on USERMENU", "rule KEEP on USERMENU",
                   "trigger ESCALATE on LOGONREG", "view PEEK"};
    }
    rt::table::areas().closeAll();
    disconnectDb();
    const AdmRun r = orbadm({"check"});
    EXPECT_EQ(r.status, 1) << r.out;
    std::string expected;
    for (const std::string& o : objects)
        expected += "object no program makes: " + o + " (remove it unless the site made it on purpose)\n";
    EXPECT_EQ(r.out, expected);
}

// A backup of a database without the system tables would wipe them: refused, naming them.
TEST_P(AdminBackupTest, RestoreRefusesABackupWithoutTheSystemTables) {
    addUser("KEEPER", "Keeper#2026");
    const auto before = records("USERFLM");
    const std::string home = db_;
    freshDatabase("bare");
    // The server's backup wants a table of the system's kind; the catalogue holds just one.
    engine().create("NOTES", {{"TEXT", rt::table::FieldType::Character, 10, 0}});
    rt::table::areas().closeAll();
    const AdmRun made = orbadm({"backup", file("bare.bak")});
    ASSERT_EQ(made.status, 0) << made.err;
    disconnectDb();
    db_ = home;
    const AdmRun r = orbadm({"restore", file("bare.bak")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lacks system tables"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("USERFLM"), std::string::npos) << r.err;
    ASSERT_TRUE(connectDb(false));
    EXPECT_EQ(records("USERFLM"), before);
}

// A backup never lands on a file the programs need, nor on an existing file without --force.
TEST_P(AdminBackupTest, BackupKeepsTheFilesTheProgramsNeed) {
    addUser("KEEPER", "Keeper#2026");
    ASSERT_TRUE(varnik::saveCfg({{"FS_PWD", varnik::ENCODE("Db#secret-9", varnik::kEncodePassword)}}));
    const fs::path lock = db_ + ".lck";
    if (!pg()) testutil::writeFile(lock, "");
    std::vector<fs::path> kept = {dir_ / "site.key", dir_ / "SysCFG.Dat", dir_ / "site.key.next"};
    if (!pg()) kept.push_back(lock);
    std::map<fs::path, std::string> contents;
    for (const fs::path& f : kept)
        if (fs::exists(f)) contents[f] = testutil::readFile(f);
    ASSERT_TRUE(contents.count(dir_ / "site.key"));
    // A link to the site key under another name is the site key too.
    fs::create_symlink(dir_ / "site.key", dir_ / "key-link.bak");
    kept.push_back(dir_ / "key-link.bak");

    for (const fs::path& f : kept) {
        for (const bool force : {false, true}) {
            std::vector<std::string> args = {"backup", f.string()};
            if (force) args.push_back("--force");
            const AdmRun r = orbadm(args);
            EXPECT_EQ(r.status, 1) << f << " " << force;
            EXPECT_NE(r.err.find("a file the programs need"), std::string::npos) << r.err;
            if (contents.count(f)) {
                EXPECT_EQ(testutil::readFile(f), contents[f]) << f;
            } else if (f.filename() != "key-link.bak") {
                EXPECT_FALSE(fs::exists(f)) << f;
            }
        }
    }
    EXPECT_EQ(testutil::readFile(dir_ / "site.key"), contents[dir_ / "site.key"]);

    // Any other existing file needs --force.
    testutil::writeFile(dir_ / "notes.bak", "my notes\n");
    const AdmRun refused = orbadm({"backup", file("notes.bak")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(testutil::readFile(dir_ / "notes.bak"), "my notes\n");
    const AdmRun forced = orbadm({"backup", "--force", file("notes.bak")});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(testutil::readFile(dir_ / "notes.bak"), "my notes\n");
    disconnectDb();
    EXPECT_EQ(orbadm({"restore", file("notes.bak")}).status, 0);
    ASSERT_TRUE(connectDb(false));
}

TEST_P(AdminBackupTest, ProgressOnATerminalOnly) {
    addStandardMenu();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string seen;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
    });
    rt::table::areas().closeAll();
    testutil::ProgramIo terminal = io("");
    terminal.errFd = slave;
    std::vector<std::string> all = {ORBADM};
    for (const std::string& a : databaseOptions()) all.push_back(a);
    all.push_back("backup");
    all.push_back(file("tty.bak"));
    const AdmRun r = testutil::runProgram(all, dir_, terminal);
    close(slave);
    reader.join();
    close(master);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(seen.find("backing up"), std::string::npos) << seen;
}

// ---- the site key -------------------------------------------------------------------------------

class AdminRekeyTest : public AdminBackupTest {
protected:
    struct User {
        std::string id, password;
        bool copy, oldForm, disabled;
    };
    const std::vector<User> users_ = {{"AUTO", "Auto#pass1", true, false, false},
                                      {"OLDFORM", "Old#pass22", false, true, false},
                                      {"PLAIN", "Plain#pass3", false, false, false},
                                      {"GONE", "Gone#pass44", true, false, true}};
    const std::string configPassword_ = "Db#secret-9";

    fs::path keyFile() const { return dir_ / "site.key"; }
    fs::path pendingFile() const { return dir_ / "site.key.next"; }

    // A fresh site key, the users above, and the configuration's encrypted entries.
    void freshState() {
        fs::remove(keyFile());
        fs::remove(pendingFile());
        {
            auto t = engine().open("USERFLM", false, 1);
            for (t->goTop(); !t->eof(); t->skip(1)) {
                ASSERT_TRUE(t->lock(t->recno(), 1));
                t->markDeleted();
                t->commit();
                t->unlock();
            }
        }
        rt::table::areas().closeAll();
        for (const User& u : users_) {
            addUser(u.id, u.password, false, u.copy, u.oldForm);
            if (u.disabled) {
                auto t = engine().open("USERFLM", false, 1);
                t->goTo(t->lastRec());
                ASSERT_TRUE(t->lock(t->recno(), 1));
                t->put("PASSWORD", Value("!" + rt::text::trim(t->get("PASSWORD").text())));
                t->commit();
                t->unlock();
            }
        }
        rt::table::areas().closeAll();
        ASSERT_TRUE(varnik::saveCfg({{"FS_PWD", varnik::ENCODE(configPassword_, varnik::kEncodePassword)},
                                     {"SYSUSER_PWD", varnik::ENCODE("Sys#user-5", varnik::kEncodePassword)}}));
    }

    // Every password reads back as the programs read it: the copies and the old forms open, the
    // hashes verify, the configuration's entries decode.
    void expectAllReadable(const std::string& when) {
        std::map<std::string, std::string> stored;
        {
            auto t = engine().open("USERFLM", false, 1);
            for (t->goTop(); !t->eof(); t->skip(1))
                stored[rt::text::trim(t->get("USERID").text())] = rt::text::trim(t->get("PASSWORD").text());
        }
        rt::table::areas().closeAll();
        for (const User& u : users_) {
            ASSERT_TRUE(stored.count(u.id)) << when;
            std::string s = stored[u.id];
            EXPECT_EQ(!s.empty() && s[0] == '!', u.disabled) << when << " " << u.id;
            if (u.disabled) s.erase(0, 1);
            EXPECT_EQ(varnik::checkLogOnPassword(s, u.password).outcome, varnik::PasswordCheck::Right)
                << when << " " << u.id;
            if (u.copy || u.oldForm) {
                EXPECT_EQ(varnik::ZPWDECODE(s), u.password) << when << " " << u.id;
            }
        }
        EXPECT_EQ(varnik::DECODE(varnik::GETCFG("FS_PWD"), 2), configPassword_) << when;
        EXPECT_EQ(varnik::DECODE(varnik::GETCFG("SYSUSER_PWD"), 2), "Sys#user-5") << when;
    }

    // Every encrypted form is under the site key alone, and no change is pending.
    void expectAllUnderSiteKey() {
        EXPECT_FALSE(fs::exists(pendingFile()));
        auto t = engine().open("USERFLM", false, 1);
        for (t->goTop(); !t->eof(); t->skip(1)) {
            std::string s = rt::text::trim(t->get("PASSWORD").text());
            if (const size_t bar = s.find('|'); bar != std::string::npos) s = s.substr(bar + 1);
            if (s.rfind("2:", 0) == 0) {
                EXPECT_EQ(varnik::storedPasswordKey(s), varnik::SiteKeyOf::Current) << s;
            }
        }
        rt::table::areas().closeAll();
        EXPECT_EQ(varnik::storedPasswordKey(varnik::GETCFG("FS_PWD")), varnik::SiteKeyOf::Current);
    }

    AdmRun rekey(int stopAt = 0, const std::vector<std::string>& more = {},
                 const std::optional<fs::path>& client = std::nullopt) {
        rt::table::areas().closeAll();
        testutil::ProgramIo run = io("");
        if (stopAt) run.env.emplace_back("ORBADM_REKEY_STOP_AT", std::to_string(stopAt));
        if (client) run.env.emplace_back(varnik::kClientDirVariable, client->string());
        std::vector<std::string> all = {ORBADM};
        for (const std::string& a : databaseOptions()) all.push_back(a);
        all.push_back("rekey");
        all.insert(all.end(), more.begin(), more.end());
        return testutil::runProgram(all, dir_, run);
    }

    // The keys rekey kept beside the site key.
    std::vector<fs::path> keptKeys() const {
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind("site.key.old-", 0) == 0) kept.push_back(e.path());
        return kept;
    }

    // Stores a password copy made under a key of its own for user id (as a backup from before a
    // change of key holds one).
    void storeForeignCopy(const std::string& id, const std::string& password) {
        const fs::path otherKey = dir_ / "other.key";
        setenv(varnik::kSiteKeyVariable, otherKey.c_str(), 1);
        const std::string foreign = oldWayCopy(password);
        unsetenv(varnik::kSiteKeyVariable);
        auto t = engine().open("USERFLM", false, 1);
        for (t->goTop(); !t->eof(); t->skip(1))
            if (rt::text::trim(t->get("USERID").text()) == id) {
                ASSERT_TRUE(t->lock(t->recno(), 1));
                t->put("PASSWORD", Value(foreign));
                t->commit();
                t->unlock();
            }
        rt::table::areas().closeAll();
    }

    std::string storedPassword(const std::string& id) {
        std::string stored;
        auto t = engine().open("USERFLM", false, 1);
        for (t->goTop(); !t->eof(); t->skip(1))
            if (rt::text::trim(t->get("USERID").text()) == id) stored = rt::text::trim(t->get("PASSWORD").text());
        rt::table::areas().closeAll();
        return stored;
    }
};

// The change of key as the administration guide gives it, with a second client folder of the
// site: rekey on the first, then on the other a copy of the new site.key handed to rekey
// --new-key. Both clients then read every password: the database's and their own configuration's.
TEST_P(AdminRekeyTest, EveryClientReadsItsPasswordsAfterTheChangeAsTheGuideGivesIt) {
    freshState();
    const std::string oldKey = testutil::readFile(keyFile());
    // The second client: the same site key, a configuration of its own.
    const fs::path other = dir_ / "client2";
    fs::create_directory(other);
    fs::copy_file(keyFile(), other / "site.key");
    fs::permissions(other / "site.key", fs::perms::owner_read | fs::perms::owner_write);
    setenv(varnik::kClientDirVariable, other.c_str(), 1);
    ASSERT_TRUE(varnik::saveCfg({{"FS_PWD", varnik::ENCODE("Other#db-77", varnik::kEncodePassword)}}));
    setenv(varnik::kClientDirVariable, dir_.c_str(), 1);

    const AdmRun first = rekey();
    ASSERT_EQ(first.status, 0) << first.err;
    // What to do on the other clients, and where the old key went.
    EXPECT_NE(first.out.find("rekey --new-key"), std::string::npos) << first.out;
    EXPECT_EQ(keptKeys().size(), 1u);
    for (const fs::path& k : keptKeys()) {
        EXPECT_EQ(testutil::readFile(k), oldKey);
        EXPECT_NE(first.out.find(k.string()), std::string::npos) << first.out;
    }
    expectAllReadable("on the first client");

    // The step on the other client: the copy goes beside its site key, not over it.
    fs::copy_file(keyFile(), other / "new-site.key");
    const AdmRun second = rekey(0, {"--new-key", (other / "new-site.key").string()}, other);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(testutil::readFile(other / "site.key"), testutil::readFile(keyFile()));
    EXPECT_FALSE(fs::exists(other / "site.key.next"));

    setenv(varnik::kClientDirVariable, other.c_str(), 1);
    EXPECT_EQ(varnik::DECODE(varnik::GETCFG("FS_PWD"), 2), "Other#db-77");
    for (const User& u : users_)
        if (u.copy) {
            std::string stored = storedPassword(u.id);
            if (u.disabled) stored.erase(0, 1);
            EXPECT_EQ(varnik::ZPWDECODE(stored), u.password) << u.id;
        }
    setenv(varnik::kClientDirVariable, dir_.c_str(), 1);
    expectAllReadable("on the first client, after the second");
    expectAllUnderSiteKey();

    // Run again, it has nothing left to do.
    const AdmRun again = rekey(0, {"--new-key", (other / "new-site.key").string()}, other);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("nothing to change"), std::string::npos) << again.out;
}

// A backup made before a change of key holds copies the new key does not open: the restore says
// so and changes nothing; with the old key kept by rekey they are stored again under the new
// one, with --drop-copies they go. No command reports success on such a copy.
TEST_P(AdminRekeyTest, ARestoreFromBeforeAChangeOfKeyLosesNoPasswordQuietly) {
    freshState();
    ASSERT_EQ(orbadm({"backup", file("before.bak")}).status, 0);
    const std::string keyBefore = testutil::readFile(keyFile());
    ASSERT_EQ(rekey().status, 0);
    // rekey keeps the key that went.
    const std::vector<fs::path> kept = keptKeys();
    EXPECT_EQ(kept.size(), 1u);
    const fs::path oldKey = dir_ / "saved-old.key";
    testutil::writeFile(oldKey, kept.empty() ? keyBefore : testutil::readFile(kept[0]));
    EXPECT_EQ(testutil::readFile(oldKey), keyBefore);
    for (const fs::path& k : kept) fs::remove(k);
    const auto now = records("USERFLM");

    disconnectDb();
    const AdmRun refused = orbadm({"restore", file("before.bak")});
    EXPECT_EQ(refused.status, 1);
    for (const char* user : {"AUTO", "OLDFORM", "GONE"}) EXPECT_NE(refused.err.find(user), std::string::npos) << user;
    EXPECT_EQ(refused.err.find("PLAIN"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--old-key"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("nothing changed"), std::string::npos) << refused.err;
    ASSERT_TRUE(connectDb(false));
    EXPECT_EQ(records("USERFLM"), now);

    // A key that is not the one they were stored under opens none of them: refused as well.
    disconnectDb();
    const AdmRun wrongKey = orbadm({"restore", file("before.bak"), "--old-key", keyFile().string()});
    EXPECT_EQ(wrongKey.status, 1);
    EXPECT_NE(wrongKey.err.find("open neither"), std::string::npos) << wrongKey.err;
    ASSERT_TRUE(connectDb(false));
    EXPECT_EQ(records("USERFLM"), now);

    disconnectDb();
    const AdmRun mended = orbadm({"restore", file("before.bak"), "--old-key", oldKey.string()});
    ASSERT_EQ(mended.status, 0) << mended.err;
    EXPECT_NE(mended.out.find("stored 3 encrypted passwords"), std::string::npos) << mended.out;
    ASSERT_TRUE(connectDb(false));
    expectAllReadable("restored with the old key");
    expectAllUnderSiteKey();

    // With the old key lost: the copies go, the hashes stay, the old form alone leaves its user
    // disabled.
    disconnectDb();
    fs::remove(oldKey);
    ASSERT_EQ(rekey().status, 0);  // the restored copies are under the key that now goes
    disconnectDb();
    const AdmRun dropped = orbadm({"restore", file("before.bak"), "--drop-copies"});
    ASSERT_EQ(dropped.status, 0) << dropped.err;
    EXPECT_NE(dropped.out.find("OLDFORM had no other stored password and is disabled"), std::string::npos)
        << dropped.out;
    ASSERT_TRUE(connectDb(false));
    EXPECT_EQ(storedPassword("OLDFORM"), "!");
    for (const char* id : {"AUTO", "GONE"}) {
        std::string stored = storedPassword(id);
        if (!stored.empty() && stored[0] == '!') stored.erase(0, 1);
        EXPECT_FALSE(varnik::hasPasswordCopy(stored)) << id;
        EXPECT_EQ(varnik::checkLogOnPassword(stored, id == std::string("AUTO") ? "Auto#pass1" : "Gone#pass44").outcome,
                  varnik::PasswordCheck::Right)
            << id;
    }
}

// user map --auto-logon on with a copy the site key does not open (stored under an earlier key)
// removes it without asking for the password: no copy is kept, and the hash still logs on.
TEST_P(AdminRekeyTest, AutoLogOnDropsACopyTheSiteKeyDoesNotOpen) {
    freshState();
    storeForeignCopy("AUTO", "Auto#pass1");
    ASSERT_TRUE(varnik::hasPasswordCopy(storedPassword("AUTO")));
    ASSERT_EQ(varnik::ZPWDECODE(storedPassword("AUTO")), "");

    const AdmRun r = orbadm({"user", "map", "AUTO", "clerk", "--auto-logon", "on"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stored = storedPassword("AUTO");
    EXPECT_FALSE(varnik::hasPasswordCopy(stored)) << stored;
    EXPECT_EQ(varnik::checkLogOnPassword(stored, "Auto#pass1").outcome, varnik::PasswordCheck::Right);
}

TEST_P(AdminRekeyTest, KilledAtEveryStepEveryPasswordStaysReadableAndARerunCompletes) {
    int killedAt = 0;
    for (int stop = 1; stop < 20; ++stop) {
        freshState();
        const std::string oldKey = testutil::readFile(keyFile());
        ASSERT_EQ(oldKey.size(), 32u);
        const AdmRun killed = rekey(stop);
        if (killed.status == 0) break;  // no step left to stop at: the run completed
        ASSERT_EQ(killed.status, -1) << "step " << stop << ": " << killed.err;
        killedAt = stop;
        const std::string when = "killed at step " + std::to_string(stop);
        expectAllReadable(when);

        const AdmRun rerun = rekey();
        ASSERT_EQ(rerun.status, 0) << when << ": " << rerun.err;
        EXPECT_NE(rerun.out.find("site key changed"), std::string::npos) << rerun.out;
        expectAllReadable(when + ", then run again");
        expectAllUnderSiteKey();
        EXPECT_NE(testutil::readFile(keyFile()), oldKey) << when;
    }
    // The new key, each of the three records with an encrypted part, the configuration, the
    // key put in place.
    EXPECT_GE(killedAt, 6);
}

TEST_P(AdminRekeyTest, APasswordThatOpensWithNoKeyStopsTheChangeBeforeAnything) {
    freshState();
    // A copy made under some other site key.
    const fs::path otherKey = dir_ / "other.key";
    setenv(varnik::kSiteKeyVariable, otherKey.c_str(), 1);
    const std::string foreign = oldWayCopy("Foreign#pw1");
    unsetenv(varnik::kSiteKeyVariable);
    addUser("STRAY", "unused-pass", false, false, false);
    {
        auto t = engine().open("USERFLM", false, 1);
        t->goTo(t->lastRec());
        ASSERT_TRUE(t->lock(t->recno(), 1));
        t->put("PASSWORD", Value(foreign));
        t->commit();
        t->unlock();
    }
    const auto before = records("USERFLM");
    const std::string key = testutil::readFile(keyFile()), config = testutil::readFile(dir_ / "SysCFG.Dat");

    const AdmRun r = rekey();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("STRAY"), std::string::npos) << r.err;
    // What to do about it.
    EXPECT_NE(r.err.find("store the password again (orbadm user passwd"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(records("USERFLM"), before);
    EXPECT_EQ(testutil::readFile(keyFile()), key);
    EXPECT_EQ(testutil::readFile(dir_ / "SysCFG.Dat"), config);
    EXPECT_FALSE(fs::exists(pendingFile()));
}

ORB_ON_BOTH_ENGINES(AdminBackupTest);
ORB_ON_BOTH_ENGINES(AdminRekeyTest);

}  // namespace
}  // namespace orbtest
