// The automatic log-on with an issued credential, with the real programs: orbadm issues and
// withdraws, ORBDESK.EXE started without arguments logs on with the file in the account's
// settings folder or shows the log-on dialog saying why not, and the runner it starts is logged
// on with what the launcher hands it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "contracts/credentials.h"
#include "orbadm_fixture.h"

namespace orbtest {
namespace {

constexpr const char* kUser = "TESTER";
constexpr const char* kPassword = "Tester#2026!";

// What a launcher started without arguments came to.
struct Outcome {
    bool loggedOn = false;   // its log-on is in the register
    std::string user;        // whose
    bool dialog = false;     // the log-on dialog shows instead
    std::string dialogText;  // the dialog's message
};

class CredentialTest : public OrbadmEngineTest {
protected:
    void SetUp() override {
        OrbadmEngineTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE")) GTEST_SKIP() << "ORBDESK.EXE not built";
        addStandardMenu();
        rt::table::areas().closeAll();
        fs::remove(dir_ / "KVEX0017.so");
        fs::create_symlink(ORBDESK_DRIVER_PLUGIN, dir_ / "KVEX0017.so");
    }
    void TearDown() override {
        for (pid_t pid : started_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, WNOHANG);
        }
        OrbadmEngineTest::TearDown();
    }

    // The account as this machine names it, as the administrator maps it.
    static std::string account() { return rt::os::accountDomain() + "\\" + rt::os::accountName(); }
    static fs::path placed() { return varnik::credentialFilePath(); }

    // The site as an administrator finds it before credentials: the test user mapped to the names
    // this machine reports, with automatic log-on on and a copy of the password.
    void oldWaySite() {
        for (const char* table : {"USERFLM", varnik::kCredentialTable, "LOGONREG", "LOGONFAIL"}) {
            if (!engine().exists(table)) continue;
            auto t = engine().open(table, false, 1);
            for (t->goTop(); !t->eof(); t->skip(1)) {
                ASSERT_TRUE(t->lock(t->recno(), 1));
                t->markDeleted();
                t->commit();
                t->unlock();
            }
        }
        addUser(kUser, kPassword, true, true);
        rt::table::areas().closeAll();
        fs::remove_all(configHome());
    }

    AdmRun issue(const fs::path& file) {
        fs::remove(file);
        return orbadm({"user", "map", kUser, account(), "--issue", file.string()});
    }
    // The credential file put where the launcher looks, a copy owner-only as the guide says.
    void place(const fs::path& file) {
        fs::create_directories(placed().parent_path());
        fs::remove(placed());
        fs::copy_file(file, placed());
        ASSERT_EQ(chmod(placed().c_str(), 0600), 0);
    }

    int registered(const char* program, std::string* user = nullptr) {
        int n = 0;
        auto reg = engine().open("LOGONREG", false, 1);
        for (reg->goTop(); !reg->eof(); reg->skip(1))
            if (rt::text::trim(reg->get("PROGRAM").text()) == program) {
                ++n;
                if (user) *user = rt::text::trim(reg->get("USERID").text());
            }
        return n;
    }

    // Starts the launcher without arguments, as the desktop's start does, and waits until it has
    // logged on or shows the log-on dialog. The launcher runs on when `keep`.
    Outcome startLauncher(const fs::path& work, bool keep = false) {
        fs::remove_all(work);
        fs::create_directories(work);
        testutil::ProgramIo programIo = io("");
        programIo.env.emplace_back("ORB_DRIVER_DIR", work.string());
        const int before = registered("ORBDESK");
        const pid_t pid =
            testutil::startProgram({(fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE").string()}, work, programIo);
        Outcome o;
        if (pid <= 0) return o;
        started_.push_back(pid);
        for (int i = 0; i < 1500 && !o.loggedOn && !o.dialog; ++i) {
            std::string user;
            if (registered("ORBDESK", &user) > before) {
                o.loggedOn = true;
                o.user = user;
            } else if (fs::exists(work / "modal")) {
                o.dialog = true;
                const std::string text = testutil::readFile(work / "modal");
                const size_t line = text.find('\n');
                o.dialogText = line == std::string::npos ? std::string() : text.substr(line + 1);
                while (!o.dialogText.empty() && o.dialogText.back() == '\n') o.dialogText.pop_back();
            } else if (waitpid(pid, nullptr, WNOHANG) == pid) {
                ADD_FAILURE() << "the launcher ended: " << testutil::readFile(work / "stderr.txt");
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!keep) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            started_.pop_back();
        }
        return o;
    }

    // The message of the catalogue up to its "%1": what the dialog's text must begin with.
    static std::string messageStart(const char* key) {
        const std::string text = varnik::SLL(key);
        return text.substr(0, text.find("%1"));
    }

    std::vector<pid_t> started_;
};
ORB_ON_BOTH_ENGINES(CredentialTest);

// A machine that names itself as the mapped host and account gets no log-on from the names: the
// dialog says the administrator must issue a credential. With the issued file in place the
// launcher logs on; a file others may read, a link, another site's credential, one changed by
// hand or one withdrawn is refused, and the dialog says why.
TEST_P(CredentialTest, TheAutomaticLogOnRestsOnTheIssuedCredentialOnly) {
    const fs::path issued = dir_ / "issued.credential";
    // Another site: a database of its own with the same user and account.
    const fs::path otherDb = dir_ / "other.db";
    auto otherSite = [&] {
        const fs::path file = dir_ / "other.credential";
        fs::remove(file);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"create"},
                                                     {"user", "add", kUser, "--password-stdin"},
                                                     {"user", "map", kUser, account(), "--issue", file.string()}}) {
            std::vector<std::string> all = {ORBADM, "--db", otherDb.string()};
            all.insert(all.end(), args.begin(), args.end());
            testutil::ProgramIo input;
            input.input = std::string(kPassword) + "\n";
            const testutil::ProgramRun r = testutil::runProgram(all, dir_, input);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        issue(issued);  // this site has credentials too
        place(file);
    };
    struct Case {
        const char* what;
        std::function<void()> setUp;
        bool loggedOn;
        const char* message;  // the dialog's message key when it shows
    };
    const std::vector<Case> cases = {
        {"mapped the old way to the names this machine reports", [] {}, false, "CredNeeded"},
        {"the issued credential in place",
         [&] {
             ASSERT_EQ(issue(issued).status, 0);
             place(issued);
         },
         true, nullptr},
        {"readable by others",
         [&] {
             ASSERT_EQ(issue(issued).status, 0);
             place(issued);
             ASSERT_EQ(chmod(placed().c_str(), 0644), 0);
         },
         false, "CredUnsafe"},
        {"a link to the issued file",
         [&] {
             ASSERT_EQ(issue(issued).status, 0);
             fs::create_directories(placed().parent_path());
             fs::create_symlink(issued, placed());
         },
         false, "CredUnsafe"},
        {"another site's", [&] { otherSite(); }, false, "CredOtherSite"},
        {"its secret changed by hand",
         [&] {
             ASSERT_EQ(issue(issued).status, 0);
             std::string text = testutil::readFile(issued);
             const size_t at = text.find("SECRET=") + 7;
             text[at] = text[at] == 'A' ? 'B' : 'A';
             std::ofstream(issued, std::ios::trunc) << text;
             place(issued);
         },
         false, "CredRefused"},
        {"withdrawn by a new one",
         [&] {
             ASSERT_EQ(issue(issued).status, 0);
             place(issued);
             ASSERT_EQ(issue(dir_ / "new.credential").status, 0);
         },
         false, "CredWithdrawn"},
        {"withdrawn by automatic log-on off",
         [&] {
             ASSERT_EQ(issue(issued).status, 0);
             place(issued);
             ASSERT_EQ(orbadm({"user", "map", kUser, account(), "--auto-logon", "off"}).status, 0);
             ASSERT_EQ(orbadm({"user", "map", kUser, account(), "--auto-logon", "on"}).status, 0);
         },
         false, "CredWithdrawn"},
        {"withdrawn by disabling the user",
         [&] {
             ASSERT_EQ(issue(issued).status, 0);
             place(issued);
             ASSERT_EQ(orbadm({"user", "disable", kUser}).status, 0);
             ASSERT_EQ(orbadm({"user", "enable", kUser}).status, 0);
         },
         false, "CredWithdrawn"},
        {"withdrawn by a mapping to another account",
         [&] {
             ASSERT_EQ(issue(issued).status, 0);
             place(issued);
             ASSERT_EQ(orbadm({"user", "map", kUser, "OTHER\\someone"}).status, 0);
             ASSERT_EQ(orbadm({"user", "map", kUser, account()}).status, 0);
         },
         false, "CredWithdrawn"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(oldWaySite());
        ASSERT_NO_FATAL_FAILURE(c.setUp());
        rt::table::areas().closeAll();
        const Outcome o = startLauncher(dir_ / ("launcher" + std::to_string(++n)));
        EXPECT_EQ(o.loggedOn, c.loggedOn);
        EXPECT_EQ(o.dialog, !c.loggedOn);
        if (c.loggedOn) {
            EXPECT_EQ(o.user, kUser);
        }
        if (c.message) {
            EXPECT_EQ(o.dialogText.rfind(messageStart(c.message), 0), 0u) << o.dialogText;
        }
    }
}

// The programs the launcher starts after a log-on with the credential are logged on: the
// launcher hands the credential through the private channel (never on the command line), and
// the runner started with it logs on, until the credential is withdrawn.
TEST_P(CredentialTest, TheProgramsTheLauncherStartsLogOnWithTheCredential) {
    const fs::path runner = fs::path(ORB_BUILD_CLIENT_DIR) / "QUICKHOP.EXE";
    if (!fs::exists(runner)) GTEST_SKIP() << "QUICKHOP.EXE not built";
    ASSERT_NO_FATAL_FAILURE(oldWaySite());
    const fs::path issued = dir_ / "issued.credential";
    ASSERT_EQ(issue(issued).status, 0);
    ASSERT_NO_FATAL_FAILURE(place(issued));
    // The menu's programs are the helper, which writes what it was started with.
    fs::create_symlink(ORBDESK_helper_module, dir_ / "PROG.EXE");
    const fs::path out = dir_ / "started.txt";
    setenv("ORB_TEST_OUT", out.c_str(), 1);
    const fs::path work = dir_ / "launcher";
    const Outcome o = startLauncher(work, true);
    ASSERT_TRUE(o.loggedOn);
    std::ofstream(work / "command") << "start Ten\n";
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unsetenv("ORB_TEST_OUT");
    ASSERT_TRUE(fs::exists(out)) << "the launcher started no program";
    const std::string started = testutil::readFile(out);
    const size_t at = started.find("secret=");
    ASSERT_NE(at, std::string::npos);
    const std::string handed = started.substr(at + 7, started.find('\n', at) - at - 7);
    const std::string secret = varnik::parseCredentialText(testutil::readFile(issued))->secret;
    EXPECT_NE(handed.find(secret), std::string::npos);                               // through the channel
    EXPECT_EQ(started.substr(0, at).find(secret.substr(0, 12)), std::string::npos);  // not an argument

    // The runner started with it as the launcher starts programs: the values, the password's
    // place empty, the credential on the private channel.
    auto runWith = [&](const std::string& logId) {
        const int before = registered("QUICKHOP");
        std::string error;
        const pid_t pid =
            rt::os::startDetached(runner.string(), {logId, kUser, "", "0", "FRM0238", "USRMENU"}, handed, &error);
        EXPECT_GT(pid, 0) << error;
        bool loggedOn = false;
        for (int i = 0; i < 250 && pid > 0 && !loggedOn; ++i) {
            loggedOn = registered("QUICKHOP") > before;
            if (!loggedOn) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid > 0) kill(pid, SIGKILL);
        return loggedOn;
    };
    EXPECT_TRUE(runWith("LOG-Q1"));
    ASSERT_EQ(orbadm({"user", "map", kUser, account(), "--auto-logon", "off"}).status, 0);
    EXPECT_FALSE(runWith("LOG-Q2"));
}

// orbadm check names a mapping set up the old way and every copy of a password left, until the
// credential is issued and the copies are removed; user list names the credential in force.
TEST_P(CredentialTest, CheckListsOldWayMappingsAndCopiesUntilTheyAreGone) {
    ASSERT_NO_FATAL_FAILURE(oldWaySite());
    addUser("OTHER", "Other#2026!", false, true);  // a copy left without a mapping
    rt::table::areas().closeAll();
    AdmRun r = orbadm({"check"});
    EXPECT_NE(r.out.find("automatic log-on without a credential: " + std::string(kUser)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(" + std::string(kUser) + ") keeps an encrypted copy"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(OTHER) keeps an encrypted copy"), std::string::npos) << r.out;

    ASSERT_EQ(issue(dir_ / "issued.credential").status, 0);
    r = orbadm({"check"});
    EXPECT_EQ(r.out.find("automatic log-on without a credential"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(" + std::string(kUser) + ") keeps"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(OTHER) keeps an encrypted copy"), std::string::npos) << r.out;
    r = orbadm({"user", "list"});
    EXPECT_NE(r.out.find("auto-logon=on  credential=orba_"), std::string::npos) << r.out;

    ASSERT_EQ(orbadm({"user", "rehash"}).status, 0);
    r = orbadm({"check"});
    EXPECT_EQ(r.out.find("password copy left"), std::string::npos) << r.out;
}

// The issued file is the account's alone, and never written over or through a link.
TEST_P(CredentialTest, TheIssuedFileIsOwnerOnlyAndNeverWrittenOver) {
    ASSERT_NO_FATAL_FAILURE(oldWaySite());
    const fs::path file = dir_ / "issued.credential";
    ASSERT_EQ(issue(file).status, 0);
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::optional<varnik::Credential> c = varnik::parseCredentialText(testutil::readFile(file));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->user, kUser);
    EXPECT_GE(c->secret.size(), 43u);  // 32 random bytes

    const fs::path target = dir_ / "target";
    std::ofstream(target) << "kept\n";
    const fs::path link = dir_ / "link.credential";
    fs::create_symlink(target, link);
    const fs::path dangling = dir_ / "dangling.credential";
    fs::create_symlink(dir_ / "nothing-here", dangling);
    for (const fs::path& refused : {file, link, dangling}) {
        SCOPED_TRACE(refused.string());
        const std::string before = fs::is_symlink(refused) ? std::string() : testutil::readFile(refused);
        const AdmRun r = orbadm({"user", "map", kUser, account(), "--issue", refused.string()});
        EXPECT_EQ(r.status, 1);
        if (!fs::is_symlink(refused)) {
            EXPECT_EQ(testutil::readFile(refused), before);
        }
    }
    EXPECT_EQ(testutil::readFile(target), "kept\n");
    EXPECT_FALSE(fs::exists(dir_ / "nothing-here"));
    // The credential in force is still the first one.
    const AdmRun list = orbadm({"user", "list"});
    EXPECT_NE(list.out.find("credential=" + c->id + " "), std::string::npos) << list.out;
}

}  // namespace
}  // namespace orbtest
