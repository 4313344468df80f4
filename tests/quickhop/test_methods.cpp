// The methods the runner starts: change password and system upgrade on a real USERFLM and real
// folders, and the demo extension module loaded from its library.
#include <QGuiApplication>
#include <QKeySequence>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "os/os.h"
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
    // A user with automatic log-on: its new password is stored as the hash alone all the same.
    {
        auto users = engine().open("USERFLM", false, 1);
        users->goTop();
        ASSERT_TRUE(users->lock(users->recno(), 1));
        users->put("DM_ACC", Value(true));
        users->commit();
        users->unlock();
    }
    submit(kPassword, "new-secret-2", "new-secret-2");
    EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("PwdChanged")});
    EXPECT_FALSE(formOpen());
    EXPECT_EQ(varnik::GETPASSWORD(), "new-secret-2");
    const std::string stored = rt::text::trim(storedPassword(kUser));
    EXPECT_EQ(stored.find("new-secret-2"), std::string::npos);  // stored encrypted
    EXPECT_TRUE(logsOn(kUser, "new-secret-2"));
    EXPECT_FALSE(logsOn(kUser, kPassword));
    EXPECT_TRUE(varnik::isHashedPassword(stored));
    EXPECT_FALSE(varnik::hasPasswordCopy(stored));
    EXPECT_EQ(varnik::passwordDecode(stored), "");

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
    // The closing report of the upgrade form: its summary line and the lines of its list.
    struct Report {
        std::string summary, note;
        std::vector<std::string> lines;
    };
    std::optional<Report> report() {
        auto form = findPart(area(), varnik::kUpgFormId);
        if (!form) return std::nullopt;
        auto list = findPartAs<ListBox>(form, varnik::kUpgListId);
        auto summary = findPart(form, varnik::kUpgStatusId);
        if (!list || !summary) return std::nullopt;
        auto note = findPart(form, varnik::kUpgNoteId);
        return Report{summary->value().text(), note ? note->value().text() : std::string(), list->lines()};
    }
    // Presses OK on the report as the user does; the form goes.
    void confirmReport() {
        auto ok = findPart(area(), varnik::kUpgOkId);
        ASSERT_TRUE(ok);
        postEvent(kActivate, {}, {}, ok);
        pump();
        EXPECT_FALSE(findPart(area(), varnik::kUpgFormId));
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
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(shown_.empty());
    pump();  // the copy runs from the runner's loop

    // The report stays in the form until OK; started by hand (not by the launcher's upgrade
    // command), the runner starts no launcher.
    const auto shown = report();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->summary, varnik::SLL("UpgDone"));
    EXPECT_EQ(shown->lines, (std::vector<std::string>{"BIG.BIN", "NEW.DAT"}));
    EXPECT_EQ(shown->note, "");
    EXPECT_TRUE(shown_.empty());
    confirmReport();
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
        const auto shown = report();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->lines, std::vector<std::string>{"NEW.DAT"});
        confirmReport();
        EXPECT_TRUE(shown_.empty());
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

// A large file moves the bar while it is copied, and the form is drawn in between: the bar is
// painted at many values between empty and full, not only at the end.
TEST_F(QuickhopUpgradeTest, ALargeCopyMovesTheBarAndKeepsTheFormPainted) {
    ASSERT_TRUE(varnik::saveCfg({{varnik::kUpgradeDirKey, upgrade_.string()}}));
    const fs::path big = upgrade_ / "BIG.BIN";
    write(big, "", 100);
    fs::resize_file(big, 256u << 20);  // sparse: no room taken in the upgrade folder
    fs::last_write_time(big, fs::file_time_type::clock::now() - std::chrono::seconds(100));

    ASSERT_TRUE(varnik::CALLMENUMETHOD(runnerValues("FRM0240")));
    auto form = findPart(area(), varnik::kUpgFormId);
    ASSERT_TRUE(form);
    auto* bar = form->widget()->findChild<QProgressBar*>("upgradeProgress");
    ASSERT_NE(bar, nullptr);
    // The values the bar shows on the screen while the copy runs: its value at each paint that
    // falls between empty and full.
    struct PaintWatch : QObject {
        QProgressBar* bar;
        std::set<int> painted, between;
        explicit PaintWatch(QProgressBar* b) : bar(b) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched == bar && event->type() == QEvent::Paint) {
                painted.insert(bar->value());
                if (bar->value() > bar->minimum() && bar->value() < bar->maximum()) between.insert(bar->value());
            }
            return false;
        }
    } watch(bar);
    bar->installEventFilter(&watch);
    pump();  // the bar is gone afterwards: the report takes its place

    EXPECT_GE(watch.between.size(), 20u) << "painted at " << watch.painted.size() << " values in all";
    const auto shown = report();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->lines, std::vector<std::string>{"BIG.BIN"});
    EXPECT_EQ(fs::file_size(dir_ / "BIG.BIN"), 256u << 20);
    confirmReport();
    fs::remove(dir_ / "BIG.BIN");
}

// Four hundred files: the report lists them all in a list that scrolls, inside a window that fits
// the screen (and a 1280 x 800 one) with OK on it.
TEST_F(QuickhopUpgradeTest, TheReportOfManyFilesScrollsInAWindowThatFitsTheScreen) {
    ASSERT_TRUE(varnik::saveCfg({{varnik::kUpgradeDirKey, upgrade_.string()}}));
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "MODULE%03d.DAT", i);
        names.push_back(name);
        write(upgrade_ / name, name, 100);
    }
    ASSERT_TRUE(varnik::CALLMENUMETHOD(runnerValues("FRM0240")));
    pump();

    const auto shown = report();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->lines, names);
    EXPECT_TRUE(shown_.empty()) << "no message box of its own";
    QWidget* window = rt::gui::appWindow()->widget();
    const QRect available = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(available.contains(frame)) << frame.height() << " px high on a screen of " << available.height();
    EXPECT_LE(frame.width(), 1280);
    EXPECT_LE(frame.height(), 800);
    auto ok = findPart(area(), varnik::kUpgOkId);
    ASSERT_TRUE(ok);
    const QRect okRect(ok->widget()->mapTo(window, QPoint(0, 0)), ok->widget()->size());
    EXPECT_TRUE(window->rect().contains(okRect)) << "OK lies outside the window";
    EXPECT_TRUE(ok->widget()->isVisible());
    auto list = findPartAs<ListBox>(area(), varnik::kUpgListId);
    ASSERT_TRUE(list);
    const QRect listRect(list->widget()->mapTo(window, QPoint(0, 0)), list->widget()->size());
    EXPECT_TRUE(window->rect().contains(listRect));
    EXPECT_FALSE(listRect.intersects(okRect));
    EXPECT_GT(list->listWidget()->verticalScrollBar()->maximum(), 0) << "the list scrolls";
    confirmReport();
}

// The processes of the launcher of this client directory (started as CLIENTPATH names it).
std::vector<pid_t> launchersOf(const fs::path& dir) {
    std::vector<pid_t> pids;
    const std::string wanted = (dir / "ORBDESK.EXE").string();
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = testutil::readFile(e.path() / "cmdline");
        if (cmdline.substr(0, cmdline.find('\0')) == wanted) pids.push_back(std::stoi(name));
    }
    return pids;
}

// Started by the launcher's upgrade command, the runner starts the launcher again once every file
// is in place: the real ORBDESK.EXE, which logs the same user on with the password handed over
// through the private channel. When a file could not be copied, it says so and starts nothing.
TEST_F(QuickhopUpgradeTest, AfterASuccessfulUpgradeTheLauncherStartsAgainForTheUser) {
    if (!fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE")) GTEST_SKIP() << "ORBDESK.EXE not built";
    fs::create_symlink(fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE", dir_ / "ORBDESK.EXE");
    ASSERT_TRUE(varnik::saveCfg({{varnik::kUpgradeDirKey, upgrade_.string()}}));
    std::vector<Value> asLauncher = runnerValues("FRM0240");
    asLauncher[5] = Value("UPGMENU");  // the main code the launcher's upgrade command passes

    // A file that cannot be put in place (a folder of that name holds its place): no restart.
    write(upgrade_ / "BLOCKED.DAT", "new", 100);
    fs::create_directory(dir_ / "BLOCKED.DAT");
    fs::last_write_time(dir_ / "BLOCKED.DAT", fs::file_time_type::clock::now() - std::chrono::seconds(1000));
    ASSERT_TRUE(varnik::CALLMENUMETHOD(asLauncher));
    pump();
    auto shown = report();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->summary, varnik::SLL("UpgFailed"));
    ASSERT_EQ(shown->lines.size(), 1u);
    EXPECT_EQ(shown->lines[0].substr(0, 12), "BLOCKED.DAT:");
    EXPECT_EQ(shown->note, varnik::SLL("UpgNoRestart"));
    confirmReport();
    fs::remove(upgrade_ / "BLOCKED.DAT");

    write(upgrade_ / "NEW.DAT", "brand new", 100);
    ASSERT_TRUE(varnik::CALLMENUMETHOD(asLauncher));
    pump();
    shown = report();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->lines, std::vector<std::string>{"NEW.DAT"});
    EXPECT_EQ(shown->note, varnik::SLL("UpgRestart"));
    EXPECT_TRUE(launchersOf(dir_).empty());
    confirmReport();
    EXPECT_TRUE(shown_.empty()) << shown_.front();

    // The launcher runs and has logged the user on: its log-on is registered.
    bool loggedOn = false;
    for (int i = 0; i < 600 && !loggedOn; ++i) {
        for (const auto& row : registerRows()) loggedOn = loggedOn || (row[1] == "ORBDESK" && row[2] == kUser);
        if (!loggedOn) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<pid_t> launchers = launchersOf(dir_);
    EXPECT_TRUE(loggedOn);
    EXPECT_EQ(launchers.size(), 1u);
    for (pid_t pid : launchers) kill(pid, SIGTERM);
    for (int i = 0; i < 200 && !launchersOf(dir_).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(launchersOf(dir_).empty()) << "the launcher did not end on SIGTERM";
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

// Runs a shell command as the account nobody, as another user of the machine would.
bool asNobody(const std::string& command) {
    return std::system(("runuser -u nobody -- sh -c '" + command + "'").c_str()) == 0;
}

// The lines of a refused upgrade: each folder or file named with its reason.
std::string refusalLines(const std::vector<std::pair<fs::path, std::string>>& named) {
    std::string text;
    for (const auto& [path, reason] : named) text += "\n" + path.string() + ": " + varnik::SLL(reason);
    return text;
}

// The names in the client directory.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// An upgrade folder that another account may change - the folder, a folder above it, a file in
// it - could bring in that account's programs, which the launcher's upgrade then starts with the
// user's password. Such an upgrade copies nothing and names every folder and file at fault; a
// folder of its own below a sticky folder anyone may write (such as /tmp) is fine.
TEST_F(QuickhopUpgradeTest, AFolderOrFileOtherAccountsMayChangeIsRefusedAndNothingIsCopied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    fs::permissions(upgrade_, fs::perms(0755));  // the accounts below may reach what is in it
    const std::string planted = "printf \"#!/bin/sh\\n\" > ORBDESK.EXE && chmod 755 ORBDESK.EXE";
    struct Case {
        std::string name;
        fs::path folder;                                      // the upgrade folder, made by root
        std::function<void(const fs::path&)> arrange;         // what is done to it afterwards
        std::vector<std::pair<fs::path, std::string>> named;  // empty: the upgrade goes ahead
    };
    const fs::path up = upgrade_ / "up", pub = upgrade_ / "pub";
    const std::vector<Case> cases = {
        {"a folder anyone may write, a launcher planted in it by another account",
         up,
         [&](const fs::path& f) {
             fs::permissions(f, fs::perms(0777));
             ASSERT_TRUE(asNobody("cd " + f.string() + " && " + planted));
         },
         {{up, "UpgUnsafeWrite"}, {up / "ORBDESK.EXE", "UpgUnsafeOwner"}}},
        {"a sticky folder anyone may write, with a planted launcher",
         up,
         [&](const fs::path& f) {
             fs::permissions(f, fs::perms(01777));
             ASSERT_TRUE(asNobody("cd " + f.string() + " && " + planted));
         },
         {{up, "UpgUnsafeWrite"}, {up / "ORBDESK.EXE", "UpgUnsafeOwner"}}},
        {"a folder its group may write",
         up,
         [](const fs::path& f) { fs::permissions(f, fs::perms(0775)); },
         {{up, "UpgUnsafeWrite"}}},
        {"a folder of another account",
         up,
         [&](const fs::path& f) {
             ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
             ASSERT_TRUE(asNobody("cd " + f.string() + " && " + planted));
         },
         {{up, "UpgUnsafeOwner"}, {up / "ORBDESK.EXE", "UpgUnsafeOwner"}}},
        {"a launcher anyone may write, rewritten by another account",
         up,
         [&](const fs::path& f) {
             write(f / "ORBDESK.EXE", "launcher", 100);
             fs::permissions(f / "ORBDESK.EXE", fs::perms(0666));
             ASSERT_TRUE(asNobody("cd " + f.string() + " && printf \"#!/bin/sh\\n\" > ORBDESK.EXE"));
         },
         {{up / "ORBDESK.EXE", "UpgUnsafeWrite"}}},
        {"a file of another account",
         up,
         [&](const fs::path& f) {
             write(f / "KVEX0010.so", "plug-in", 100);
             ASSERT_EQ(chown((f / "KVEX0010.so").c_str(), 65534, 65534), 0);
         },
         {{up / "KVEX0010.so", "UpgUnsafeOwner"}}},
        {"a folder above anyone may write (the folder can be swapped)",
         pub / "up",
         [&](const fs::path&) { fs::permissions(pub, fs::perms(0777)); },
         {{pub, "UpgUnsafeWrite"}}},
        {"a folder of its own below a sticky folder anyone may write",
         pub / "up",
         [&](const fs::path&) { fs::permissions(pub, fs::perms(01777)); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(up);
        fs::remove_all(pub);
        fs::create_directories(c.folder);
        fs::permissions(c.folder.parent_path(), fs::perms(0755));
        fs::permissions(c.folder, fs::perms(0755));
        write(c.folder / "NEW.DAT", "brand new", 100);
        c.arrange(c.folder);
        ASSERT_TRUE(varnik::saveCfg({{varnik::kUpgradeDirKey, c.folder.string()}}));
        fs::remove(dir_ / "NEW.DAT");
        fs::remove(dir_ / "ORBDESK.EXE");
        appWindow()->clear();
        discardEvents();
        const auto before = namesIn(dir_);
        shown_.clear();
        std::vector<Value> asLauncher = runnerValues("FRM0240");
        asLauncher[5] = Value("UPGMENU");
        const bool started = varnik::CALLMENUMETHOD(asLauncher);
        pump();
        if (c.named.empty()) {
            EXPECT_TRUE(started);
            const auto shown = report();
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->lines, std::vector<std::string>{"NEW.DAT"});
            EXPECT_EQ(readFile(dir_ / "NEW.DAT"), "brand new");
            continue;
        }
        EXPECT_FALSE(started);
        EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("UpgUnsafe") + refusalLines(c.named)});
        EXPECT_EQ(namesIn(dir_), before);
        EXPECT_FALSE(fs::exists(dir_ / "NEW.DAT"));
        EXPECT_FALSE(fs::exists(dir_ / "ORBDESK.EXE"));
        EXPECT_TRUE(area()->children().empty());
    }
}

// Links in the upgrade folder are never followed: one named as the catalogue, pointing at a file
// only root may read, would put that file in the client directory for everyone to read. Every
// link is refused and named, whatever it points at, and nothing is copied.
TEST_F(QuickhopUpgradeTest, LinksInTheUpgradeFolderAreRefusedAndNothingIsCopied) {
    ASSERT_TRUE(varnik::saveCfg({{varnik::kUpgradeDirKey, upgrade_.string()}}));
    // The client's catalogue as a file of its own, readable by everyone.
    fs::remove(dir_ / "Messages.Dat");
    fs::copy_file(fs::path(ORB_BUILD_CLIENT_DIR) / "Messages.Dat", dir_ / "Messages.Dat");
    fs::permissions(dir_ / "Messages.Dat", fs::perms(0644));
    fs::last_write_time(dir_ / "Messages.Dat", fs::file_time_type::clock::now() - std::chrono::seconds(1000));
    const fs::path elsewhere = upgrade_.string() + "-elsewhere";
    fs::create_directory(elsewhere);
    write(elsewhere / "shadow", "root:secret-hash:", 100);
    fs::permissions(elsewhere / "shadow", fs::perms(0600));
    write(elsewhere / "TOOL.EXE", "a tool", 100);
    fs::create_symlink(elsewhere / "shadow", upgrade_ / "Messages.Dat");
    fs::create_symlink(elsewhere / "TOOL.EXE", upgrade_ / "TOOL.EXE");  // a plain file, but linked
    write(upgrade_ / "NEW.DAT", "brand new", 100);
    const auto before = namesIn(dir_);
    const std::string catalogue = readFile(dir_ / "Messages.Dat");

    EXPECT_FALSE(varnik::CALLMENUMETHOD(runnerValues("FRM0240")));
    pump();
    EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("UpgUnsafe") +
                                               refusalLines({{upgrade_ / "Messages.Dat", "UpgUnsafeLink"},
                                                             {upgrade_ / "TOOL.EXE", "UpgUnsafeLink"}})});
    EXPECT_EQ(namesIn(dir_), before);
    EXPECT_TRUE(readFile(dir_ / "Messages.Dat") == catalogue) << "the catalogue was replaced";
    EXPECT_FALSE(fs::exists(dir_ / "NEW.DAT"));
    EXPECT_FALSE(fs::exists(dir_ / "TOOL.EXE"));
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.is_regular_file()) {
            EXPECT_EQ(readFile(e.path()).find("secret-hash"), std::string::npos) << e.path();
        }
    }
    EXPECT_TRUE(area()->children().empty());
    fs::remove_all(elsewhere);
}

// A client directory made of links into a build folder (as scripts/run.sh makes it, for every
// client of that build): the upgrade replaces the client directory's own entries, a link to a file
// or to a folder alike, and the build stays exactly as it was.
TEST_F(QuickhopUpgradeTest, LinksInTheClientDirectoryAreReplacedAndWhatTheyPointAtStays) {
    ASSERT_TRUE(varnik::saveCfg({{varnik::kUpgradeDirKey, (upgrade_ / "up").string()}}));
    const fs::path build = upgrade_ / "build", up = upgrade_ / "up";
    fs::create_directories(build / "docs");
    fs::create_directory(up);
    write(build / "docs" / "README", "built docs", 1000);
    struct File {
        std::string name;
        fs::perms mode;
    };
    const std::vector<File> files = {{"DATA.DAT", fs::perms(0644)},
                                     {"KVEX9999.so", fs::perms(0755)},
                                     {"TOOL.EXE", fs::perms(0755)}};
    for (const File& f : files) {
        write(build / f.name, "built " + f.name, 1000);
        fs::permissions(build / f.name, f.mode);
        fs::create_symlink(build / f.name, dir_ / f.name);
        write(up / f.name, "upgraded " + f.name, 100);
        fs::permissions(up / f.name, f.mode);
    }
    fs::create_symlink(build / "docs", dir_ / "DOCS.DAT");  // a link to a folder of the build
    fs::last_write_time(build / "docs", fs::file_time_type::clock::now() - std::chrono::seconds(1000));
    write(up / "DOCS.DAT", "upgraded DOCS.DAT", 100);
    // What the build holds: each file's content, permissions and time.
    auto snapshot = [&] {
        std::map<std::string, std::string> seen;
        for (const auto& e : fs::recursive_directory_iterator(build)) {
            const auto st = e.symlink_status();
            seen[e.path().string()] = std::to_string(static_cast<int>(st.type())) + " " +
                                      std::to_string(static_cast<int>(st.permissions())) + " " +
                                      std::to_string(fs::last_write_time(e.path()).time_since_epoch().count()) + " " +
                                      (fs::is_regular_file(st) ? readFile(e.path()) : std::string());
        }
        return seen;
    };
    const auto built = snapshot();

    ASSERT_TRUE(varnik::CALLMENUMETHOD(runnerValues("FRM0240")));
    pump();
    const auto shown = report();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->summary, varnik::SLL("UpgDone"));
    EXPECT_EQ(shown->lines, (std::vector<std::string>{"DATA.DAT", "DOCS.DAT", "KVEX9999.so", "TOOL.EXE"}));
    confirmReport();
    EXPECT_EQ(snapshot(), built);
    for (const std::string name : {"DATA.DAT", "DOCS.DAT", "KVEX9999.so", "TOOL.EXE"}) {
        const auto st = fs::symlink_status(dir_ / name);
        EXPECT_EQ(st.type(), fs::file_type::regular) << name;
        EXPECT_EQ(readFile(dir_ / name), "upgraded " + name);
        EXPECT_EQ(st.permissions(), fs::status(up / name).permissions()) << name;
        EXPECT_EQ(fs::last_write_time(dir_ / name), fs::last_write_time(up / name)) << name;
    }
    // The next run finds nothing newer.
    shown_.clear();
    EXPECT_FALSE(varnik::CALLMENUMETHOD(runnerValues("FRM0240")));
    EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("UpgNothing")});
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
