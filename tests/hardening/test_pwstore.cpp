// Stored log-on passwords: a slow salted hash for every user, an encrypted copy only where the
// automatic log-on needs it, the older encrypted form still accepted and stored again, and the
// administrator's tool that keeps users and passwords. Log-ons go through the session plug-in, as
// the launcher's; the tool runs as the real program.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "crypto.h"
#include "orbadm_fixture.h"

namespace orbtest {
namespace {

class PwStoreTest : public OrbadmEngineTest {
protected:
    bool logsOn(const std::string& user, const std::string& password) {
        // false: the check alone, without the log-on dialog for refused values.
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd",
                                            {Value(user), Value(password), Value(0), Value(false)});
        return r.items()[1].logical();
    }
    std::string stored(const std::string& id) {
        auto users = engine().open("USERFLM", false, 1);
        for (users->goTop(); !users->eof(); users->skip(1))
            if (rt::text::trim(users->get("USERID").text()) == id) return rt::text::trim(users->get("PASSWORD").text());
        return "(no user " + id + ")";
    }
    Value field(const std::string& id, const std::string& name) {
        auto users = engine().open("USERFLM", false, 1);
        for (users->goTop(); !users->eof(); users->skip(1))
            if (rt::text::trim(users->get("USERID").text()) == id) return users->get(name);
        return Value();
    }
    void setStored(const std::string& id, const std::string& value, std::optional<bool> dmAcc = std::nullopt) {
        auto users = engine().open("USERFLM", false, 1);
        for (users->goTop(); !users->eof(); users->skip(1))
            if (rt::text::trim(users->get("USERID").text()) == id) {
                ASSERT_TRUE(users->lock(users->recno(), 1));
                users->put("PASSWORD", Value(value));
                if (dmAcc) users->put("DM_ACC", Value(*dmAcc));
                users->commit();
                users->unlock();
            }
    }
    // Every record of USERFLM as text, to show that a refused command changed nothing.
    std::vector<std::string> users() {
        std::vector<std::string> rows;
        auto t = engine().open("USERFLM", false, 1);
        for (t->goTop(); !t->eof(); t->skip(1)) {
            std::string row;
            for (size_t k = 0; k < t->structure().size(); ++k) row += t->get(static_cast<int>(k)).toText() + "|";
            rows.push_back(row);
        }
        return rows;
    }

    // What the automatic log-on of the mapped account finds: the user and the clear password.
    orbdesk::LogOnValues autoLogOn() {
        rt::table::areas().closeAll();
        orbdesk::LogOnValues values;
        EXPECT_TRUE(orbdesk::OpenTableSet());
        orbdesk::AutoLogOn(values);
        rt::table::areas().closeAll();
        return values;
    }
};

ORB_ON_BOTH_ENGINES(PwStoreTest);

// ---- log-on ------------------------------------------------------------------------------------

TEST_P(PwStoreTest, EachStoredFormLogsOnAndTheOldFormIsStoredAgainAtItsFirstLogOn) {
    addUser("NEWFORM", "New#Pw-2026");
    addUser("OLDFORM", "Old#Pw-2026", false, false, true);
    addUser("OLDAUTO", "Auto#Pw-2026", true, true, true);
    addUser("COPIED", "Copied#Pw-2026", true, true);
    const std::string oldForm = stored("OLDFORM"), newForm = stored("NEWFORM");
    ASSERT_TRUE(varnik::isHashedPassword(newForm));
    ASSERT_EQ(oldForm.rfind("2:", 0), 0u);

    struct Case {
        const char* what;
        std::string user, typed;
        bool accepted;
        const char* formAfter;  // "same", "hash"
    };
    const std::vector<Case> cases = {
        {"new form, right", "newform", "New#Pw-2026", true, "same"},
        {"new form, wrong", "NEWFORM", "new#Pw-2026", false, "same"},
        {"old form, wrong", "OLDFORM", "Old#Pw-2025", false, "same"},
        {"old form, another user's password", "OLDFORM", "New#Pw-2026", false, "same"},
        {"old form, right", "OLDFORM", "Old#Pw-2026", true, "hash"},
        {"stored again, right", "OLDFORM", "Old#Pw-2026", true, "same"},
        {"stored again, wrong", "OLDFORM", "Old#Pw-2025", false, "same"},
        // Stored again as the hash alone: the automatic log-on keeps no copy of a password.
        {"old form with automatic log-on, right", "OLDAUTO", "Auto#Pw-2026", true, "hash"},
        // The hash part of a copy kept the old way still verifies the password.
        {"hash with an old copy, right", "COPIED", "Copied#Pw-2026", true, "same"},
        {"hash with an old copy, wrong", "COPIED", "Copied#Pw-2025", false, "same"},
        {"unknown user", "NOBODY", "New#Pw-2026", false, "same"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = rt::text::upper(c.user);
        const std::string before = stored(id);
        shown_.clear();
        EXPECT_EQ(logsOn(c.user, c.typed), c.accepted);
        EXPECT_TRUE(shown_.empty());
        const std::string after = stored(id);
        if (std::string(c.formAfter) == "same") {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_TRUE(varnik::isHashedPassword(after)) << after;
            EXPECT_FALSE(varnik::hasPasswordCopy(after)) << after;
            EXPECT_EQ(varnik::passwordDecode(after), std::string());
            EXPECT_EQ(after.find(c.typed), std::string::npos);
        }
    }
    EXPECT_EQ(rt::vars().text("ZZUSER"), "COPIED");
}

// ---- automatic log-on and the encrypted copy ---------------------------------------------------

// The automatic log-on never opens a copy of a password, and the tool's mapping commands make
// none and remove the one a mapping set up the old way left.
TEST_P(PwStoreTest, NoMappingKeepsOrOpensACopyOfThePassword) {
    const std::string password = "Clerk#Pw-2026";
    addUser("CLERK", password, true, true);
    ASSERT_TRUE(varnik::hasPasswordCopy(stored("CLERK")));
    orbdesk::LogOnValues values = autoLogOn();
    EXPECT_EQ(values.cUser, "");
    EXPECT_EQ(values.cPass, "");
    EXPECT_EQ(values.noticeKey, "CredNeeded");

    const std::string account = rt::os::accountDomain() + "\\" + rt::os::accountName();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool autoLogOnAfter;
    };
    const std::vector<Case> cases = {
        {"switched off", {"user", "map", "CLERK", account, "--auto-logon", "off"}, false},
        {"switched on", {"user", "map", "CLERK", account, "--auto-logon", "on"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setStored("CLERK", oldWayCopy(password), true);
        const AdmRun r = orbadm(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string after = stored("CLERK");
        EXPECT_FALSE(varnik::hasPasswordCopy(after)) << after;
        EXPECT_TRUE(varnik::isHashedPassword(after)) << after;
        EXPECT_EQ(field("CLERK", "DM_ACC").logical(), c.autoLogOnAfter);
        EXPECT_EQ(autoLogOn().cPass, "");
        EXPECT_TRUE(logsOn("CLERK", password));
    }
    // The password is no business of a mapping any more.
    const auto before = users();
    const AdmRun r =
        orbadm({"user", "map", "CLERK", account, "--auto-logon", "on", "--password-stdin"}, password + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--issue"), std::string::npos) << r.err;
    EXPECT_EQ(users(), before);
}

// Whoever holds the site key and reads the database finds no clear password of any user once a
// mapping set up the old way got its credential, the others' copies were removed and the old
// form logged on once.
TEST_P(PwStoreTest, TheDatabaseReadWithTheSiteKeyHoldsNoClearPassword) {
    if (pg()) GTEST_SKIP() << "the database file is read here";
    addUser("AUTO", "Auto#Pw-2026", true, true);
    addUser("COPIED", "Copied#Pw-2026", false, true);
    addUser("PLAIN", "Plain#Pw-2026");
    addUser("MOVED", "Moved#Pw-2026", false, false, true);
    addUser("OLDMAP", "Oldmap#Pw-2026", false, false, true);
    ASSERT_TRUE(logsOn("MOVED", "Moved#Pw-2026"));  // stored again in the new form
    const std::string account = rt::os::accountDomain() + "\\" + rt::os::accountName();
    AdmRun r = orbadm({"user", "map", "AUTO", account, "--issue", (dir_ / "auto.credential").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(varnik::hasPasswordCopy(stored("AUTO")));
    EXPECT_TRUE(varnik::hasPasswordCopy(stored("COPIED")));  // another user's, for rehash
    r = orbadm({"user", "map", "OLDMAP", account, "--issue", (dir_ / "oldmap.credential").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(varnik::isHashedPassword(stored("OLDMAP")));  // the old form made a hash
    r = orbadm({"user", "rehash"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("removed 1 encrypted password copy"), std::string::npos) << r.out;
    disconnectDb();
    const std::string bytes = testutil::readFile(db_);
    ASSERT_TRUE(connectDb(false));
    // Every piece of every stored password that could be a stored form, opened with the key.
    std::vector<std::string> opened;
    for (const std::string id : {"AUTO", "COPIED", "PLAIN", "MOVED", "OLDMAP"}) {
        const std::string text = stored(id);
        opened.push_back(varnik::passwordDecode(text));
        for (size_t at = text.find("2:"); at != std::string::npos; at = text.find("2:", at + 1)) {
            const std::string piece = text.substr(at, text.find('|', at) - at);
            opened.push_back(varnik::decode(piece, varnik::kEncodePassword));
        }
    }
    auto found = [&](const std::string& password) {
        if (bytes.find(password) != std::string::npos) return true;
        if (bytes.find(varnik::encode(password, varnik::kEncodePlain).substr(2)) != std::string::npos) return true;
        return std::find(opened.begin(), opened.end(), password) != opened.end();
    };
    for (const char* password : {"Auto#Pw-2026", "Copied#Pw-2026", "Plain#Pw-2026", "Moved#Pw-2026", "Oldmap#Pw-2026"})
        EXPECT_FALSE(found(password)) << password;
    EXPECT_EQ(bytes.find("|2:"), std::string::npos);
    for (const char* id : {"AUTO", "COPIED", "OLDMAP"}) EXPECT_TRUE(varnik::isHashedPassword(stored(id))) << id;
}

// ---- the administrator's tool ------------------------------------------------------------------

TEST_P(PwStoreTest, UsersAddedAndChangedByTheToolLogOnAndBadInputChangesNothing) {
    AdmRun r = orbadm({"user", "add", "ann", "--name", "Ann Example", "--password-stdin"}, "Ann#Pw-2026\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(varnik::isHashedPassword(stored("ANN")));
    EXPECT_FALSE(varnik::hasPasswordCopy(stored("ANN")));
    EXPECT_EQ(rt::text::trim(field("ANN", "USERNAME").text()), "Ann Example");
    EXPECT_TRUE(logsOn("ann", "Ann#Pw-2026"));

    r = orbadm({"user", "passwd", "ANN", "--password-stdin"}, "Ann#Pw-2027\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(logsOn("ANN", "Ann#Pw-2027"));
    EXPECT_FALSE(logsOn("ANN", "Ann#Pw-2026"));

    ASSERT_EQ(orbadm({"user", "disable", "ANN"}).status, 0);
    EXPECT_FALSE(logsOn("ANN", "Ann#Pw-2027"));
    r = orbadm({"user", "list"});
    EXPECT_NE(r.out.find("ANN       disabled  Ann Example"), std::string::npos) << r.out;
    ASSERT_EQ(orbadm({"user", "enable", "ANN"}).status, 0);
    EXPECT_TRUE(logsOn("ANN", "Ann#Pw-2027"));

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    const std::vector<Case> cases = {
        {"an unknown user", {"user", "passwd", "NOBODY", "--password-stdin"}, "Some#Pw-2026\n", 1},
        {"a user that exists", {"user", "add", "ANN", "--password-stdin"}, "Some#Pw-2026\n", 1},
        {"a short password", {"user", "passwd", "ANN", "--password-stdin"}, "short\n", 1},
        {"an empty password", {"user", "passwd", "ANN", "--password-stdin"}, "\n", 1},
        {"no password", {"user", "add", "BOB", "--password-stdin"}, "", 1},
        {"a password too long", {"user", "passwd", "ANN", "--password-stdin"}, std::string(65, 'x') + "\n", 1},
        {"no terminal to ask on", {"user", "passwd", "ANN"}, "Some#Pw-2026\n", 1},
        {"a user id too long", {"user", "add", "ANNABELLE1", "--password-stdin"}, "Some#Pw-2026\n", 1},
        {"an unknown user to map", {"user", "map", "NOBODY", "someone"}, "", 1},
        {"a password as an argument", {"user", "passwd", "ANN", "Some#Pw-2026"}, "", 2},
        {"an unknown user command", {"user", "remove", "ANN"}, "", 2},
        {"--auto-logon with a bad value", {"user", "map", "ANN", "someone", "--auto-logon", "yes"}, "", 2},
        {"--name for another command", {"user", "passwd", "ANN", "--name", "X"}, "", 2},
    };
    const auto before = users();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r = orbadm(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_FALSE(r.err.empty());
        if (c.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_EQ(users(), before);
    }
    EXPECT_TRUE(logsOn("ANN", "Ann#Pw-2027"));
}

// The tool stores every old-form password again, record by record; killed at random moments, it
// leaves each record in one form or the other, and every user logs on.
TEST_P(PwStoreTest, ARehashKilledAtRandomMomentsLeavesEveryUserAbleToLogOn) {
    struct User {
        std::string id, password;
        bool autoLogOn;
    };
    const std::vector<User> all = {{"U1", "U1#Pw-2026", false},
                                   {"U2", "U2#Pw-2026", true},
                                   {"U3", "U3#Pw-2026", false},
                                   {"U4", "U4#Pw-2026", true}};
    for (const User& u : all) addUser(u.id, u.password, false, u.autoLogOn, true);
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        rt::table::areas().closeAll();
        const pid_t pid = start({"user", "rehash"});
        // The run takes about a hash per user; the kill falls anywhere in it, or after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 900)(random)));
        kill(pid, SIGKILL);
        finish(pid);
        for (const User& u : all) {
            SCOPED_TRACE(u.id);
            const std::string text = stored(u.id);
            // The check a log-on makes, without its storing again.
            EXPECT_EQ(varnik::checkLogOnPassword(text, u.password).outcome, varnik::PasswordCheck::Right) << text;
            // Stored again, a password keeps no copy, automatic log-on or not.
            EXPECT_FALSE(varnik::hasPasswordCopy(text));
            EXPECT_EQ(varnik::passwordDecode(text), text.rfind("2:", 0) == 0 ? u.password : "");
        }
    }
    const AdmRun r = orbadm({"user", "rehash"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const User& u : all) {
        EXPECT_TRUE(varnik::isHashedPassword(stored(u.id))) << u.id;
        EXPECT_TRUE(logsOn(u.id, u.password)) << u.id;
    }
}

// ---- the wider field ---------------------------------------------------------------------------

// A database made when PASSWORD held 128 characters: orbadm create widens it, its records kept,
// and they log on as before.
TEST_P(PwStoreTest, CreateWidensThePasswordFieldOfAnOlderDatabaseKeepingItsRecords) {
    freshDatabase("older");
    for (auto t : orb::schema::systemTables("SYS")) {
        if (t.name == "USERFLM")
            for (auto& f : t.fields)
                if (f.name == "PASSWORD") f.width = 128;
        engine().create(t.name, t.fields);
    }
    addUser("OLDAUTO", "Auto#Pw-2026", true, true, true);
    addUser("PLAIN", "Plain#Pw-2026", false, false, true);
    const std::string oldAuto = stored("OLDAUTO"), plain = stored("PLAIN");

    rt::table::areas().closeAll();
    AdmRun r = orbadm({"create"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("widened USERFLM.PASSWORD from 128 to 320"), std::string::npos) << r.out;
    auto users = engine().open("USERFLM", false, 1);
    EXPECT_EQ(users->structure()[static_cast<size_t>(users->fieldPos("PASSWORD"))].width, 320);
    users.reset();
    // The same stored passwords, padded to the new width.
    EXPECT_EQ(stored("OLDAUTO"), oldAuto);
    EXPECT_EQ(stored("PLAIN"), plain);
    EXPECT_EQ(rt::text::length(field("PLAIN", "PASSWORD").text()), 320u);
    r = orbadm({"create"});
    EXPECT_EQ(r.out.find("widened"), std::string::npos) << r.out;

    EXPECT_TRUE(logsOn("OLDAUTO", "Auto#Pw-2026"));
    EXPECT_TRUE(varnik::isHashedPassword(stored("OLDAUTO")));
    EXPECT_FALSE(varnik::hasPasswordCopy(stored("OLDAUTO")));
    EXPECT_EQ(autoLogOn().cPass, "");
    EXPECT_TRUE(logsOn("PLAIN", "Plain#Pw-2026"));
}

}  // namespace
}  // namespace orbtest
