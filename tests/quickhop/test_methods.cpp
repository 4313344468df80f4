// The methods the runner starts: change password and system upgrade on a real USERFLM and real
// folders, and the demo extension module loaded from its library.
#include <QKeySequence>
#include <QProgressBar>
#include <QPushButton>

#include "runner_fixture.h"

namespace quickhop_test {
namespace {

using namespace rt::gui;

class QuickhopPasswordTest : public QuickhopTest {
protected:
    void SetUp() override {
        QuickhopTest::SetUp();
        ASSERT_TRUE(varnik::CALLMENUMETHOD(runnerValues("FRM0238")));
        form_ = toValue(findPart(area(), varnik::kPwdFormId));
        ASSERT_FALSE(form_.isNil());
        shown_.clear();
    }
    // Fills the three boxes and presses a button, as the user does; the handler runs from the
    // runner's queue.
    void submit(const std::string& oldPw, const std::string& newPw, const std::string& again,
                int button = varnik::kPwdOkId) {
        varnik::SETDATAXBP(form_, Value(varnik::kPwdOldId), Value(oldPw));
        varnik::SETDATAXBP(form_, Value(varnik::kPwdNewId), Value(newPw));
        varnik::SETDATAXBP(form_, Value(varnik::kPwdAgainId), Value(again));
        postEvent(kActivate, {}, {}, findPart(area(), button));
        pump();
    }
    bool formOpen() { return findPart(area(), varnik::kPwdFormId) != nullptr; }
    Value form_;
};

// The form's title and frame read as the button of the launcher does, without its access-key
// mark, in each language; its two buttons have their own access keys.
TEST_F(QuickhopTest, PasswordFormTitleHasNoAccessKeyMarkAndItsButtonsHaveKeys) {
    const std::vector<std::string> titles = {"Change password", "Passwort ändern", "修改密码"};
    for (int lang : {0, 1, 2}) {
        SCOPED_TRACE("language " + std::to_string(lang));
        appWindow()->clear();
        std::vector<Value> values = runnerValues("FRM0238");
        values[3] = Value(std::to_string(lang));
        ASSERT_TRUE(varnik::CALLMENUMETHOD(values));
        EXPECT_EQ(appWindow()->title(), titles[static_cast<size_t>(lang)]);
        auto frame = std::dynamic_pointer_cast<GroupBox>(findPart(area(), varnik::kPwdFormId));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->caption(), titles[static_cast<size_t>(lang)]);
        const QKeySequence ok =
            QKeySequence::mnemonic(findPartAs<PushButton>(area(), varnik::kPwdOkId)->button()->text());
        const QKeySequence cancel =
            QKeySequence::mnemonic(findPartAs<PushButton>(area(), varnik::kPwdCancelId)->button()->text());
        EXPECT_FALSE(ok.isEmpty());
        EXPECT_FALSE(cancel.isEmpty());
        EXPECT_NE(ok, cancel);
    }
}

TEST_F(QuickhopPasswordTest, RefusedChangesWriteNothingAndSayWhy) {
    const std::string before = storedPassword(kUser);
    struct Case {
        std::string oldPw, newPw, again, message;
    };
    const std::vector<Case> cases = {
        {"wrong-pw", "new-secret", "new-secret", "PwdOldWrong"},
        {kPassword, "short-7", "short-7", "PwdTooShort"},
        {kPassword, "新密码七个字符", "新密码七个字符", "PwdTooShort"},  // 7 characters, 21 bytes
        {kPassword, "new-secret", "new-secreT", "PwdMismatch"},
        {kPassword, kPassword, kPassword, "PwdSame"},
        {kPassword, "", "", "PwdTooShort"},
    };
    for (const Case& c : cases) {
        shown_.clear();
        submit(c.oldPw, c.newPw, c.again);
        EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL(c.message)}) << c.message << " " << c.newPw;
        EXPECT_EQ(storedPassword(kUser), before) << c.message;
        EXPECT_TRUE(formOpen()) << c.message;
    }
    EXPECT_TRUE(logsOn(kUser, kPassword));
    EXPECT_EQ(rt::table::areas().usedAreas(), std::vector<int>{});  // USERFLM is not left open
}

TEST_F(QuickhopPasswordTest, ALockedRecordIsNotWritten) {
    const std::string before = storedPassword(kUser);
    auto holder = engine().open("USERFLM", false, 1);
    holder->goTop();
    ASSERT_TRUE(holder->lock(holder->recno(), 1));
    submit(kPassword, "new-secret", "new-secret");
    EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("PwdLocked")});
    holder->unlock();
    EXPECT_EQ(storedPassword(kUser), before);
    EXPECT_TRUE(formOpen());
}

TEST_F(QuickhopPasswordTest, CancelWritesNothingAndClosesTheForm) {
    const std::string before = storedPassword(kUser);
    submit(kPassword, "new-secret", "new-secret", varnik::kPwdCancelId);
    EXPECT_TRUE(shown_.empty());
    EXPECT_FALSE(formOpen());
    EXPECT_EQ(storedPassword(kUser), before);
}

TEST_F(QuickhopPasswordTest, TheNewPasswordLogsOnAndTheOldOneNoLonger) {
    submit(kPassword, "new-secret-2", "new-secret-2");
    EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("PwdChanged")});
    EXPECT_FALSE(formOpen());
    EXPECT_EQ(varnik::GETPASSWORD(), "new-secret-2");
    const std::string stored = rt::text::trim(storedPassword(kUser));
    EXPECT_EQ(stored.find("new-secret-2"), std::string::npos);  // stored encrypted
    EXPECT_TRUE(logsOn(kUser, "new-secret-2"));
    EXPECT_FALSE(logsOn(kUser, kPassword));
    EXPECT_TRUE(varnik::isHashedPassword(stored));
    EXPECT_FALSE(varnik::hasPasswordCopy(stored));  // no automatic log-on for this user

    // The record is unlocked again.
    auto users = engine().open("USERFLM", false, 1);
    users->goTop();
    EXPECT_TRUE(users->lock(users->recno(), 1));
}

// The longest password the form takes is stored as a hash that fits the field, and logs on.
TEST_F(QuickhopPasswordTest, TheLongestPasswordTheFormTakesIsStoredAndLogsOn) {
    const std::string longest(varnik::kMaxPasswordLength, 'x');
    submit(kPassword, longest + "more", longest + "more");  // the box takes no more
    EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("PwdChanged")});
    EXPECT_TRUE(varnik::isHashedPassword(storedPassword(kUser)));
    EXPECT_TRUE(logsOn(kUser, longest));
}

// ---- system upgrade ------------------------------------------------------------------------------

class QuickhopUpgradeTest : public QuickhopTest {
protected:
    void SetUp() override {
        QuickhopTest::SetUp();
        char tmpl[] = "/tmp/orb-upgrade-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        upgrade_ = tmpl;
        grantUpgrade(1);
    }
    void TearDown() override {
        fs::remove_all(upgrade_);
        QuickhopTest::TearDown();
    }
    void grantUpgrade(int access) {
        auto rights = engine().open("SECUREM", false, 1);
        ASSERT_TRUE(rights->append());
        rights->put("USERID", Value("ann"));
        rights->put("PROGRAM", Value("UPGMENU"));
        rights->put("ACCESS", Value(access));
        rights->commit();
        rights->unlock();
    }
    void requireAccess(int access) {
        auto control = engine().open("PRGCTLM", false, 1);
        ASSERT_TRUE(control->append());
        control->put("PROGRAM", Value("FRM0240"));
        control->put("ACCESS", Value(access));
        control->commit();
        control->unlock();
    }
    static void write(const fs::path& file, const std::string& content, int ageSeconds) {
        std::ofstream(file, std::ios::binary) << content;
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    }
    std::map<std::string, std::string> clientFiles() {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.is_regular_file() && !e.is_symlink()) files[e.path().filename().string()] = readFile(e.path());
        return files;
    }
    fs::path upgrade_;
};

TEST_F(QuickhopUpgradeTest, CopiesOnlyNewerOrMissingFilesWholeAndReportsThem) {
    ASSERT_TRUE(varnik::saveCfg({{varnik::kUpgradeDirKey, upgrade_.string()}}));
    const std::string bigNew(200000, 'n');
    write(upgrade_ / "NEW.DAT", "brand new", 100);
    write(upgrade_ / "BIG.BIN", bigNew, 100);
    write(dir_ / "BIG.BIN", "old and short", 1000);  // older: replaced
    write(upgrade_ / "KEEP.DAT", "older upgrade", 1000);
    write(dir_ / "KEEP.DAT", "newer local", 100);  // newer here: kept
    fs::create_directory(upgrade_ / "sub");
    write(upgrade_ / "sub" / "DEEP.DAT", "deep", 100);
    write(upgrade_ / "SysCFG.Dat", "FS_HOST=elsewhere\n", 1);  // the client's own settings stay
    write(upgrade_ / "orbdesk.db", "not a database", 1);       // and so does its database
    const std::string config = readFile(dir_ / "SysCFG.Dat");

    ASSERT_TRUE(varnik::CALLMENUMETHOD(runnerValues("FRM0240")));
    auto form = findPart(area(), varnik::kUpgFormId);
    ASSERT_TRUE(form);
    auto* bar = form->widget()->findChild<QProgressBar*>("upgradeProgress");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 2);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(shown_.empty());
    pump();  // the copy runs from the runner's loop

    EXPECT_FALSE(findPart(area(), varnik::kUpgFormId));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], varnik::SLL("UpgDone") + "\nBIG.BIN\nNEW.DAT");
    auto files = clientFiles();
    EXPECT_EQ(files["NEW.DAT"], "brand new");
    EXPECT_EQ(files["BIG.BIN"], bigNew);
    EXPECT_EQ(files["KEEP.DAT"], "newer local");
    EXPECT_EQ(files["SysCFG.Dat"], config);
    EXPECT_FALSE(fs::exists(dir_ / "sub"));
    EXPECT_FALSE(fs::exists(dir_ / "DEEP.DAT"));
    EXPECT_TRUE(rt::table::findEngine("SQLITE")->exists("USERFLM"));

    // A second run finds nothing newer and changes nothing.
    shown_.clear();
    EXPECT_FALSE(varnik::CALLMENUMETHOD(runnerValues("FRM0240")));
    EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("UpgNothing")});
    EXPECT_EQ(clientFiles(), files);
    EXPECT_TRUE(area()->children().empty());
}

// The database with its journals and lock file, the configuration and the site key are compared
// as files: no spelling of the client directory or of the database path, and no link to them,
// makes them upgrade candidates. The upgrade folder's copies are newer than anything here.
TEST_F(QuickhopUpgradeTest, TheDatabaseConfigurationAndSiteKeyStayHoweverThePathsAreSpelled) {
    ASSERT_TRUE(varnik::saveCfg({{varnik::kUpgradeDirKey, upgrade_.string()}}));
    varnik::ENCODE("connection", varnik::kEncodePassword);  // a client's encrypted settings made its key
    ASSERT_TRUE(fs::exists(dir_ / "site.key"));
    const fs::path linkToClient = dir_.string() + "-link";
    fs::create_symlink(dir_, linkToClient);
    fs::create_symlink(db_, dir_ / "LINKED.DB");  // the database under another name
    const std::vector<std::string> kept = {"orbdesk.db",     "orbdesk.db-wal", "orbdesk.db-shm", "orbdesk.db-journal",
                                           "orbdesk.db.lck", "SysCFG.Dat",     "site.key",       "LINKED.DB"};
    for (const std::string& name : kept) write(upgrade_ / name, "upgrade copy of " + name, -100);
    const std::string config = readFile(dir_ / "SysCFG.Dat"), siteKey = readFile(dir_ / "site.key");
    const std::string up = "../" + dir_.filename().string();

    struct Case {
        std::string clientDir, database;
    };
    const std::vector<Case> cases = {
        {dir_.string() + "/", db_},
        {dir_.string() + "//", db_},
        {dir_.string() + "/.", db_},
        {dir_.string() + "/./", db_},
        {(dir_ / up).string(), db_},
        {(dir_ / up).string() + "/", db_},
        {linkToClient.string(), db_},
        {linkToClient.string() + "/", db_},
        {dir_.string(), (linkToClient / "orbdesk.db").string()},
        {dir_.string() + "/", (dir_ / "." / "orbdesk.db").string()},
        {linkToClient.string(), (dir_ / up / "orbdesk.db").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clientDir + " with the database " + c.database);
        setenv(varnik::kClientDirVariable, c.clientDir.c_str(), 1);
        ASSERT_TRUE(rt::table::sqlite::connect(c.database, false));
        write(upgrade_ / "NEW.DAT", "brand new", -100);
        fs::remove(dir_ / "NEW.DAT");
        shown_.clear();
        ASSERT_TRUE(varnik::CALLMENUMETHOD(runnerValues("FRM0240")));
        pump();
        EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("UpgDone") + "\nNEW.DAT"});
        EXPECT_EQ(readFile(dir_ / "NEW.DAT"), "brand new");
        for (const std::string& name : kept)
            EXPECT_NE(readFile(dir_ / name), "upgrade copy of " + name) << name << " was replaced";
        EXPECT_TRUE(fs::is_symlink(dir_ / "LINKED.DB"));
        EXPECT_EQ(readFile(dir_ / "SysCFG.Dat"), config);
        EXPECT_EQ(readFile(dir_ / "site.key"), siteKey);
        // The database is whole: a fresh connection reads it.
        rt::table::areas().closeAll();
        ASSERT_TRUE(rt::table::sqlite::connect(db_, false));
        EXPECT_TRUE(varnik::isHashedPassword(storedPassword(kUser)));
    }
    setenv(varnik::kClientDirVariable, dir_.c_str(), 1);
    fs::remove(linkToClient);
}

TEST_F(QuickhopUpgradeTest, WithoutAFolderOrTheRightNothingChanges) {
    write(upgrade_ / "NEW.DAT", "brand new", 100);
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no folder configured", [] {}, varnik::SLL("UpgNoDir")},
        {"folder missing",
         [&] {
             varnik::saveCfg({{varnik::kUpgradeDirKey, (upgrade_ / "gone").string()}});
         },
         varnik::SLL("UpgDirMissing") + "\n" + (upgrade_ / "gone").string()},
        {"level below the requirement",
         [&] {
             varnik::saveCfg({{varnik::kUpgradeDirKey, upgrade_.string()}});
             requireAccess(5);
         },
         varnik::SLL("UpgNoRight")},
    };
    for (const Case& c : cases) {
        c.arrange();
        const auto before = clientFiles();
        shown_.clear();
        EXPECT_FALSE(varnik::CALLMENUMETHOD(runnerValues("FRM0240"))) << c.name;
        EXPECT_EQ(shown_, std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(clientFiles(), before) << c.name;
        EXPECT_TRUE(area()->children().empty()) << c.name;
    }
}

TEST_F(QuickhopUpgradeTest, AUserWithoutTheUpgradeRightIsRefused) {
    addUser("BOB", "bob-secret");
    ASSERT_TRUE(varnik::saveCfg({{varnik::kUpgradeDirKey, upgrade_.string()}}));
    write(upgrade_ / "NEW.DAT", "brand new", 100);
    std::vector<Value> values = runnerValues("FRM0240", "bob-secret");
    values[1] = Value("bob");
    EXPECT_FALSE(varnik::CALLMENUMETHOD(values));
    EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("UpgNoRight")});
    EXPECT_FALSE(fs::exists(dir_ / "NEW.DAT"));
}

// ---- extension modules ---------------------------------------------------------------------------

TEST_F(QuickhopTest, TheDemoModuleShowsItsValuesAndCloses) {
    if (!fs::exists(dir_ / "FRM9001.dll")) GTEST_SKIP() << "demo module not built";
    const std::vector<Value> values = {Value("LOG-3"), Value("ann"), Value(kPassword), Value("1"), Value("FRM9001"),
                                       Value("DEMO"),  Value("p1"),  Value(),          Value("p3")};
    ASSERT_TRUE(varnik::CALLMENUMETHOD(values));
    const std::vector<std::string> want = {"LOG-3", "ann", "********", "1", "FRM9001", "DEMO", "p1", "(absent)", "p3"};
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(varnik::GETDATAXBP(toValue(area()), Value(9011 + static_cast<int>(i))).text(), want[i]) << i + 1;
    EXPECT_TRUE(rt::vars().get("ZZMENUMODE").same(Value(0)));
    postEvent(kActivate, {}, {}, findPart(area(), 9020));
    pump();
    EXPECT_TRUE(area()->children().empty());
}

TEST_F(QuickhopTest, AModuleWithoutTheEntryPointIsRefused) {
    // Any library that is not an extension module: a plug-in under a module's name.
    fs::create_symlink(fs::path(ORB_BUILD_CLIENT_DIR) / "KVEX0011.so", dir_ / "FRM9002.dll");
    EXPECT_FALSE(varnik::CALLMENUMETHOD(runnerValues("FRM9002")));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_NE(shown_[0].find("ORB_EXMODULE_OPEN"), std::string::npos) << shown_[0];
    EXPECT_TRUE(area()->children().empty());
}

}  // namespace
}  // namespace quickhop_test
