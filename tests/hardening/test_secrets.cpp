// Secrets and names from data: a site key that cannot open the stored passwords is said clearly at
// log-on; a real session (demo data, log-on, the real runner and a real module program started
// as the launcher starts them, a password change) leaves no password in a child's command line or
// environment, in any output or message, or in clear in any file of the client directory; module
// names from the menu cannot leave the client directory; table, field and index names from a
// database's own catalogue never reach SQL unchecked.
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "crypto.h"
#include "expr/expr.h"
#include "menumethod.h"
#include "orbdesk_fixture.h"
#include "test_files.h"

namespace orbtest {
namespace {

using testutil::readFile;

// The forms a password could take in a file or a text: clear, and the reversible mode-4 encoding.
std::vector<std::string> revealingForms(const std::string& password) {
    return {password, varnik::encode(password, varnik::kEncodePlain).substr(2)};
}

class SecretsTest : public OrbdeskTest {
protected:
    void TearDown() override {
        unsetenv(varnik::kSiteKeyVariable);
        OrbdeskTest::TearDown();
    }
    bool logsOn(const std::string& user, const std::string& password) {
        // false: the check alone, without the log-on dialog for refused values.
        const Value r = varnik::CALLDLLFUNC("KVEX0010", "CheckSystemUserPwd",
                                            {Value(user), Value(password), Value(0), Value(false)});
        return r.items()[1].logical();
    }
    bool anyShownHas(const std::string& text) const {
        return std::any_of(shown_.begin(), shown_.end(),
                           [&](const std::string& s) { return s.find(text) != std::string::npos; });
    }
};

// ---- the site key ------------------------------------------------------------------------------

TEST_F(SecretsTest, ASiteKeyThatCannotOpenTheStoredPasswordIsSaidAtLogOnNamingTheKeyFile) {
    const std::string password = "Tester#2026!";
    addUser("TESTER", password, false, false, true);  // the older form, under the client directory's site key
    // A right password stores the record again in the new form, which needs no key: each check
    // starts from the older form.
    const Value oldForm = [&] {
        auto users = engine().open("USERFLM", false, 1);
        users->goTop();
        return users->get("PASSWORD");
    }();
    auto restoreOldForm = [&] {
        auto users = engine().open("USERFLM", false, 1);
        users->goTop();
        ASSERT_TRUE(users->lock(users->recno(), 1));
        users->put("PASSWORD", oldForm);
        users->commit();
        users->unlock();
    };
    const std::string otherKey = (dir_ / "other.key").string();
    struct Case {
        const char* what;
        std::function<void()> key;  // makes the key file the log-on reads
        bool keyFault;              // the stored password cannot be opened
    };
    const std::vector<Case> cases = {
        {"the site's own key", [] { unsetenv(varnik::kSiteKeyVariable); }, false},
        {"another site's key",
         [&] {
             std::string bytes(32, '\0');
             for (char& c : bytes) c = static_cast<char>(rand());
             std::ofstream(otherKey, std::ios::binary | std::ios::trunc) << bytes;
             setenv(varnik::kSiteKeyVariable, otherKey.c_str(), 1);
         },
         true},
        {"no key file",
         [&] {
             fs::remove(otherKey);
             setenv(varnik::kSiteKeyVariable, otherKey.c_str(), 1);
         },
         true},
        {"a damaged key file",
         [&] {
             std::ofstream(otherKey, std::ios::binary | std::ios::trunc) << "short";
             setenv(varnik::kSiteKeyVariable, otherKey.c_str(), 1);
         },
         true},
    };
    for (const Case& c : cases) {
        c.key();
        const std::string keyFile = varnik::siteKeyFile().string();
        for (const std::string& typed : {password, std::string("wrong-password")}) {
            SCOPED_TRACE(std::string(c.what) + ", typed " + typed);
            shown_.clear();
            restoreOldForm();
            EXPECT_EQ(logsOn("tester", typed), !c.keyFault && typed == password);
            if (c.keyFault) {
                // Whatever was typed: the key is named, so nobody hunts for a wrong password.
                ASSERT_EQ(shown_.size(), 1u);
                EXPECT_NE(shown_[0].find(keyFile), std::string::npos) << shown_[0];
                EXPECT_NE(shown_[0].find("site key"), std::string::npos) << shown_[0];
                EXPECT_NE(shown_[0].find("TESTER"), std::string::npos) << shown_[0];
            } else {
                EXPECT_TRUE(shown_.empty());
            }
            for (const std::string& form : revealingForms(typed)) EXPECT_FALSE(anyShownHas(form));
        }
    }

    // The launcher started with the user and password on its command line says it and ends.
    cases[1].key();
    shown_.clear();
    restoreOldForm();
    addStandardMenu();
    EXPECT_TRUE(runMain({Value("tester"), Value(password), Value("0")}));
    EXPECT_TRUE(anyShownHas(otherKey));
    EXPECT_FALSE(anyShownHas(password));
    EXPECT_EQ(rt::gui::findPart(window(), 201), nullptr) << "the window was built without a log-on";
}

// A log-on for a user id that does not exist does the work of one with a wrong password: one
// password hash of the programs' cost is verified just the same (a stand-in for an unknown user id
// or a record in the older form), so the time taken does not tell which user ids exist. Counted
// here as the hash verifications each check makes, with their cost.
TEST_F(SecretsTest, AnUnknownUserIdCostsALogOnTheSameWorkAsAWrongPassword) {
    const std::string password = "Tester#Pw-2026";
    // Stored at the programs' own cost, as the administrator's tool stores them.
    append("USERFLM", {{"USERID", Value("ANN")}, {"PASSWORD", Value(varnik::storeLogOnPassword("Ann#Pw-2026"))}});
    append("USERFLM", {{"USERID", Value("TESTER")}, {"PASSWORD", Value(varnik::storeLogOnPassword(password))}});
    addUser("OLDFORM", "Old#Pw-2026", false, false, true);
    // A hash of the password written by hand with a cost of its writer's choosing (1 GiB, 10
    // passes): refused without being computed, whatever is typed.
    std::string hostile = varnik::storeLogOnPassword(password, orbtest::kTestHashCost);
    hostile.replace(0, hostile.find("$", std::string("$argon2id$v=19$").size()), "$argon2id$v=19$m=1048576,t=10,p=1");
    append("USERFLM", {{"USERID", Value("HOSTILE")}, {"PASSWORD", Value(hostile)}});
    struct Case {
        const char* what;
        std::string user, password;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"the right password", "TESTER", password, true},
        {"a wrong password", "TESTER", "wrong-" + password, false},
        {"an unknown user id", "NOBODY", "wrong-" + password, false},
        {"an unknown user id with a user's password", "NOBODY", password, false},
        {"a wrong password again", "ANN", password, false},
        {"a wrong password for the older form", "OLDFORM", password, false},
        {"an unknown user id again", "TESTER2", password, false},
        {"a hash of a foreign cost, with its password", "HOSTILE", password, false},
    };
    const varnik::PasswordHashWork one{1, varnik::kPasswordHashCost.passes, varnik::kPasswordHashCost.memory / 1024};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shown_.clear();
        const varnik::PasswordHashWork before = varnik::passwordHashWork();
        EXPECT_EQ(logsOn(c.user, c.password), c.accepted);
        const varnik::PasswordHashWork after = varnik::passwordHashWork();
        EXPECT_TRUE(shown_.empty());
        const varnik::PasswordHashWork spent{after.verifications - before.verifications, after.passes - before.passes,
                                             after.memory - before.memory};
        EXPECT_EQ(spent, one) << spent.verifications << " verifications, " << spent.passes << " passes, "
                              << spent.memory << " KiB";
    }
}

TEST_F(SecretsTest, AConnectionPasswordTheSiteKeyCannotOpenIsSaidBeforeAnyConnection) {
    const std::string password = "Server#Pw-77";
    std::ofstream(dir_ / "SysCFG.Dat") << "FS_HOST=" << varnik::ENCODE("127.0.0.1:1", 4) << "\n"
                                       << "FS_SOURCE=" << varnik::ENCODE("orbdesk", 4) << "\n"
                                       << "FS_UID=" << varnik::ENCODE("orb", 4) << "\n"
                                       << "FS_PWD=" << varnik::ENCODE(password, 2) << "\n";
    const std::string otherKey = (dir_ / "other.key").string();
    std::ofstream(otherKey, std::ios::binary) << std::string(32, 'k');
    setenv(varnik::kSiteKeyVariable, otherKey.c_str(), 1);
    shown_.clear();
    const Value r = varnik::CALLDLLFUNC("KVEX0010", "InitAppSetting", {Value(true)});
    EXPECT_FALSE(r.items()[1].logical());
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_NE(shown_[0].find(otherKey), std::string::npos) << shown_[0];
    EXPECT_NE(shown_[0].find("FS_PWD"), std::string::npos) << shown_[0];
    for (const std::string& form : revealingForms(password)) EXPECT_FALSE(anyShownHas(form));
}

// ---- a real session --------------------------------------------------------------------------

// The processes running the program at path (argv[0] as it was started).
std::vector<pid_t> processesOf(const std::string& path) {
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = readFile(e.path() / "cmdline");
        if (cmdline.substr(0, cmdline.find('\0')) == path) pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
}

// Standard output and error of this process (and so of the programs it starts) go into a file
// while it lives.
class CapturedOutput {
public:
    explicit CapturedOutput(const fs::path& file) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::cout.flush();
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        saved1_ = ::dup(1);
        saved2_ = ::dup(2);
        ::dup2(fd_, 1);
        ::dup2(fd_, 2);
    }
    ~CapturedOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        std::cout.flush();
        ::dup2(saved1_, 1);
        ::dup2(saved2_, 2);
        ::close(saved1_);
        ::close(saved2_);
        ::close(fd_);
    }

private:
    int fd_ = -1, saved1_ = -1, saved2_ = -1;
};

TEST_F(SecretsTest, ARealSessionLeavesNoPasswordInCommandLinesEnvironmentsOutputMessagesOrFiles) {
    for (const char* program : {"QUICKHOP.EXE", "ORDERS.EXE"})
        if (!fs::exists(fs::path(ORB_BUILD_CLIENT_DIR) / program)) GTEST_SKIP() << program << " not built";
    for (const char* program : {"QUICKHOP.EXE", "ORDERS.EXE"})
        fs::create_symlink(fs::path(ORB_BUILD_CLIENT_DIR) / program, dir_ / program);
    // The demo users (as the README lists them) and the password this test changes to.
    struct User {
        std::string id, password;
    };
    const User admin{"ADMIN", "Admin#2026"};
    std::set<std::string> passwords = {admin.password, "Clerk#2026"};
    const std::string newPassword = "Changed#Pw-2027";
    passwords.insert(newPassword);
    std::string outputs;  // everything written to the standard outputs and shown

    const fs::path captured = dir_ / "captured.out";
    std::vector<std::string> children;  // command lines and environments of the started programs
    {
        CapturedOutput capture(captured);
        // The administrator's tool fills the demo data set (its output goes to the capture).
        const pid_t orbadm = fork();
        if (orbadm == 0) {
            execl(ORBADM, ORBADM, "--db", db_.c_str(), "demo", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(orbadm, &status, 0), orbadm);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_TRUE(logsOn(admin.id, admin.password));
        varnik::APP_ENTER("host", "ORBDESK", rt::vars().text("ZZUSER"), rt::vars().text("ZZLOGID"));
        const std::string logId = rt::vars().text("ZZLOGID");

        // The runner as the launcher's change-password command starts it, and a module program as
        // a menu entry starts it; both get the session password.
        orbdesk::ChangePWD(oDlg());
        ASSERT_TRUE(varnik::OPENMODULEFORM({Value((dir_ / "ORDERS.EXE").string()), Value(logId), Value(admin.id),
                                            Value(varnik::GETPASSWORD()), Value(0), Value("ORD"), Value("SALES")}));
        std::vector<pid_t> started;
        for (const char* program : {"QUICKHOP.EXE", "ORDERS.EXE"}) {
            std::vector<pid_t> pids;
            for (int i = 0; i < 200 && pids.empty(); ++i) {
                pids = processesOf((dir_ / program).string());
                if (pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_EQ(pids.size(), 1u) << program << " was not started";
            started.push_back(pids[0]);
        }
        // The runner proves the password reached it: it logs on and registers under the log-in id.
        bool registered = false;
        for (int i = 0; i < 400 && !registered; ++i) {
            auto reg = engine().open("LOGONREG", false, 1);
            for (reg->goTop(); !reg->eof(); reg->skip(1))
                registered = registered || rt::text::trim(reg->get("PROGRAM").text()) == "QUICKHOP";
            if (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_TRUE(registered) << "the runner did not log on with the password handed over";
        for (pid_t pid : started) {
            children.push_back(readFile("/proc/" + std::to_string(pid) + "/cmdline"));
            children.push_back(readFile("/proc/" + std::to_string(pid) + "/environ"));
            EXPECT_FALSE(children.back().empty());
            kill(pid, SIGKILL);
        }

        // A password change through the runner's method, in this process.
        ASSERT_TRUE(varnik::CALLMENUMETHOD({Value(logId), Value(admin.id), Value(admin.password), Value("0"),
                                            Value("FRM0238"), Value("USRMENU"), Value(), Value(), Value()}));
        const Value form = rt::gui::toValue(rt::gui::findPart(window()->drawingArea(), varnik::kPwdFormId));
        ASSERT_FALSE(form.isNil());
        varnik::SETDATAXBP(form, Value(varnik::kPwdOldId), Value(admin.password));
        varnik::SETDATAXBP(form, Value(varnik::kPwdNewId), Value(newPassword));
        varnik::SETDATAXBP(form, Value(varnik::kPwdAgainId), Value(newPassword));
        rt::gui::postEvent(rt::gui::kActivate, {}, {}, rt::gui::findPart(window()->drawingArea(), varnik::kPwdOkId));
        for (rt::gui::Event e = rt::gui::nextEvent(0); e; e = rt::gui::nextEvent(0))
            varnik::CALLDLLFUNC("KVEX0008", "RunHandleEvent",
                                {Value(e.code), e.mp1, e.mp2, rt::gui::toValue(e.source)});
        EXPECT_TRUE(logsOn(admin.id, newPassword)) << "the password was not changed";
        // A wrong log-on and a refused change say so without the password.
        EXPECT_FALSE(logsOn(admin.id, "typo-" + newPassword));
        // The connection password as the configuration tool saves it.
        ASSERT_TRUE(
            varnik::SAVECFG(Value::array({Value::array({Value("FS_PWD"), Value(varnik::ENCODE(newPassword, 2))})})));
        rt::table::areas().closeAll();
    }
    outputs += readFile(captured);
    for (const std::string& s : shown_) outputs += s + "\n";
    fs::remove(captured);

    // Every file of the client directory (not the programs linked from the build): the database
    // with its journal and lock files, the configuration, the site key.
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
        if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    ASSERT_TRUE(
        std::any_of(files.begin(), files.end(), [](const fs::path& p) { return p.filename() == "SysCFG.Dat"; }));
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password);
        for (const std::string& form : revealingForms(password)) {
            for (const std::string& child : children) EXPECT_EQ(child.find(form), std::string::npos) << child;
            EXPECT_EQ(outputs.find(form), std::string::npos) << outputs;
            for (const fs::path& f : files) EXPECT_EQ(readFile(f).find(form), std::string::npos) << f;
        }
    }
    std::cout << "[ secrets  ] " << passwords.size() << " passwords looked for in " << children.size() / 2
              << " started programs, " << outputs.size() << " bytes of output and messages, " << files.size()
              << " files\n";
}

// ---- module names ------------------------------------------------------------------------------

// Gives up the capability to look into other processes, for this process and what it starts, as
// an ordinary user is without it (a process run by root has it). Nothing to do for an ordinary user.
void dropPtraceCapability() {
    prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &header, caps) != 0) return;
    for (auto* set : {&caps[CAP_SYS_PTRACE / 32].effective, &caps[CAP_SYS_PTRACE / 32].permitted,
                      &caps[CAP_SYS_PTRACE / 32].inheritable})
        *set &= ~(1u << (CAP_SYS_PTRACE % 32));
    syscall(SYS_capset, &header, caps);
}

// A program of the build's client directory started as a user starts it, in its own working
// directory, its output thrown away, without the capability to look into other processes, with
// core dumps allowed as far as the system lets them.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The crashes here are the test's own: in a build with address checks the program would
        // report them and exit instead of dying of the signal.
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            setenv("ASAN_OPTIONS", (std::string(asan) + ":handle_segv=0").c_str(), 1);
        dropPtraceCapability();
        struct rlimit core {};
        getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max;
        setrlimit(RLIMIT_CORE, &core);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The soft and hard core file size limits of a process as /proc/<pid>/limits shows them.
std::pair<std::string, std::string> coreLimits(pid_t pid) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/limits"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Max core file size", 0) == 0) {
            std::istringstream fields(line.substr(std::strlen("Max core file size")));
            std::string soft, hard;
            fields >> soft >> hard;
            return {soft, hard};
        }
    return {};
}

// Whether another process of our user, without that capability, can open the memory of the
// process pid (started by startProgram, which gives the capability up as well).
bool sameUserOpensMemory(pid_t pid) {
    const pid_t probe = fork();
    if (probe == 0) {
        dropPtraceCapability();
        _exit(open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Fills the test's database with the demo data set, as the administrator's tool does.
void fillDemo(const std::string& db) {
    const pid_t orbadm = fork();
    if (orbadm == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(ORBADM, ORBADM, "--db", db.c_str(), "demo", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(orbadm, &status, 0), orbadm);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The launcher and the runner are started by hand or by a shortcut with user and password on
// their command line: once read, the password must leave the process list while they run on,
// and what is left there must not depend on it, not even on its length.
TEST_F(SecretsTest, APasswordOnTheCommandLineLeavesTheProcessListWithoutATrace) {
    const std::string launcher = (fs::path(ORB_BUILD_CLIENT_DIR) / "ORBDESK.EXE").string();
    const std::string runner = (fs::path(ORB_BUILD_CLIENT_DIR) / "QUICKHOP.EXE").string();
    if (!fs::exists(launcher) || !fs::exists(runner)) GTEST_SKIP() << "ORBDESK.EXE or QUICKHOP.EXE not built";
    ASSERT_NO_FATAL_FAILURE(fillDemo(db_));
    addUser("LONGPW", "a-far-longer-password#2026-!");
    fs::create_directory(dir_ / "cwd");
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string password;
        std::string shown;  // the process list's line for it once the password is read
    };
    const std::vector<Case> cases = {
        {launcher, {"ADMIN", "Admin#2026", "0"}, "Admin#2026", launcher + " ADMIN 0"},
        {launcher,
         {"LONGPW", "a-far-longer-password#2026-!", "0"},
         "a-far-longer-password#2026-!",
         launcher + " LONGPW 0"},
        {runner,
         {"LOG-Q", "ADMIN", "Admin#2026", "0", "FRM0238", "USRMENU"},
         "Admin#2026",
         runner + " LOG-Q ADMIN 0 FRM0238 USRMENU"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const pid_t pid = startProgram(c.program, c.args, dir_ / "cwd");
        const std::string procCmdline = "/proc/" + std::to_string(pid) + "/cmdline";
        std::string seen;
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 300 && seen != c.shown + '\0'; ++i) {
            seen = readFile(procCmdline);
            if (seen.empty() && waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (seen != c.shown + '\0') usleep(50 * 1000);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_FALSE(ended) << "it ended early";
        // The name and the other arguments as one line, nothing after it: no trace of the
        // password, nor of its length.
        EXPECT_EQ(seen, c.shown + '\0');
        EXPECT_EQ(seen.find(c.password), std::string::npos);
    }
}

// Programs that hold a password keep it out of core files and away from other processes: a
// crash writes no core file although the limit they were started with allows one, and another
// process of the same user cannot open their memory.
TEST_F(SecretsTest, ProgramsHoldingAPasswordWriteNoCoreFile) {
    const fs::path client(ORB_BUILD_CLIENT_DIR);
    for (const char* program : {"ORBDESK.EXE", "QUICKHOP.EXE", "KEYSTEAD.EXE"})
        if (!fs::exists(client / program)) GTEST_SKIP() << program << " not built";
    ASSERT_NO_FATAL_FAILURE(fillDemo(db_));
    const fs::path cwd = dir_ / "cwd";
    fs::create_directory(cwd);
    const fs::path fifo = dir_ / "users.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto loggedOn = [this](const char* program) {
        return [this, program] {
            auto reg = engine().open("LOGONREG", false, 1);
            for (reg->goTop(); !reg->eof(); reg->skip(1))
                if (rt::text::trim(reg->get("PROGRAM").text()) == program) return true;
            return false;
        };
    };
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::function<bool()> holdsPassword;  // true once it holds one (absent: once it runs)
    };
    const std::vector<Case> cases = {
        {(client / "ORBDESK.EXE").string(), {"ADMIN", "Admin#2026", "0"}, loggedOn("ORBDESK")},
        {(client / "QUICKHOP.EXE").string(),
         {"LOG-Q", "ADMIN", "Admin#2026", "0", "FRM0238", "USRMENU"},
         loggedOn("QUICKHOP")},
        {(client / "KEYSTEAD.EXE").string(), {}, {}},
        // The administrator's tool loading users, waiting for the file to read.
        {ORBADM, {"--db", db_, "load", "USERFLM", fifo.string()}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const pid_t pid = startProgram(c.program, c.args, cwd);
        std::pair<std::string, std::string> limits;
        bool holds = false;
        // Started, the limit was raised before the program ran; it is 0 and 0 once the program has
        // switched core files off.
        const std::pair<std::string, std::string> off = {"0", "0"};
        for (int i = 0; i < 300 && !(limits == off && holds); ++i) {
            limits = coreLimits(pid);
            holds = !c.holdsPassword || c.holdsPassword();
            if (!(limits == off && holds)) usleep(50 * 1000);
        }
        EXPECT_TRUE(holds);
        EXPECT_EQ(limits, off);
        // Not dumpable: another process of the same user cannot read its memory.
        EXPECT_FALSE(sameUserOpensMemory(pid));
        kill(pid, SIGSEGV);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
        EXPECT_FALSE(WCOREDUMP(status));
        for (const auto& e : fs::directory_iterator(cwd)) {
            ADD_FAILURE() << "a core file was written: " << e.path();
            fs::remove(e.path());
        }
    }
}

// How often text occurs in the writable memory of the process pid; nullopt when its memory cannot
// be read (only a process with the capability to look into others, such as root's, can).
std::optional<size_t> occurrencesInMemory(pid_t pid, const std::string& text) {
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return std::nullopt;
    // The writable mappings, those that follow one another without a gap joined: a variable can
    // straddle two of them (a library's data runs on into the anonymous mapping of its .bss).
    // Reservations of a gigabyte and more are no program data (the address checks' shadow memory,
    // say).
    std::vector<std::pair<unsigned long, unsigned long>> ranges;
    std::istringstream maps(readFile("/proc/" + std::to_string(pid) + "/maps"));
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' || perms[1] != 'w' ||
            to - from >= (1ul << 30))
            continue;
        if (!ranges.empty() && ranges.back().second == from)
            ranges.back().second = to;
        else
            ranges.emplace_back(from, to);
    }
    // Each range is read in pieces that overlap by the text's length.
    size_t found = 0;
    const size_t piece = 1u << 20, overlap = text.size() - 1;
    std::string bytes(piece + overlap, '\0');
    for (const auto& [from, to] : ranges)
        for (unsigned long at = from; at < to; at += piece) {
            const size_t want = static_cast<size_t>(std::min<unsigned long>(to - at, piece + overlap));
            const ssize_t n = pread(mem, bytes.data(), want, static_cast<off_t>(at));
            if (n <= 0) break;
            const std::string_view read(bytes.data(), static_cast<size_t>(n));
            // A match that starts in the overlap is counted with the next piece.
            for (size_t hit = read.find(text); hit != std::string_view::npos && hit < piece;
                 hit = read.find(text, hit + 1))
                ++found;
        }
    close(mem);
    return found;
}

// Once logged on, the launcher and the runner hold the password in one place, the session's
// (GETPASSWORD needs it); every other copy - the command line's, the log-on's, the method's - is
// wiped, so a dump or a reader of their memory finds no more than that one.
TEST_F(SecretsTest, ALoggedOnProgramHoldsItsPasswordInOnePlaceOnly) {
    const fs::path client(ORB_BUILD_CLIENT_DIR);
    for (const char* program : {"ORBDESK.EXE", "QUICKHOP.EXE"})
        if (!fs::exists(client / program)) GTEST_SKIP() << program << " not built";
    ASSERT_NO_FATAL_FAILURE(fillDemo(db_));
    fs::create_directory(dir_ / "cwd");
    const std::string password = "Admin#2026";
    struct Case {
        std::string program;
        std::vector<std::string> args;
        const char* registers;  // the program name it registers its log-on under
    };
    const std::vector<Case> cases = {
        {(client / "ORBDESK.EXE").string(), {"ADMIN", password, "0"}, "ORBDESK"},
        {(client / "QUICKHOP.EXE").string(), {"LOG-Q", "ADMIN", password, "0", "FRM0238", "USRMENU"}, "QUICKHOP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const pid_t pid = startProgram(c.program, c.args, dir_ / "cwd");
        bool loggedOn = false;
        for (int i = 0; i < 300 && !loggedOn; ++i) {
            auto reg = engine().open("LOGONREG", false, 1);
            for (reg->goTop(); !reg->eof(); reg->skip(1))
                loggedOn = loggedOn || rt::text::trim(reg->get("PROGRAM").text()) == c.registers;
            if (!loggedOn) usleep(50 * 1000);
        }
        usleep(500 * 1000);  // the window built after the log-on
        // Looked for without its first character: a text that was emptied, not wiped, keeps the
        // rest of it.
        const std::optional<size_t> copies = occurrencesInMemory(pid, password.substr(1));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_TRUE(loggedOn);
        if (!copies) GTEST_SKIP() << "this process may not read another's memory";
        EXPECT_EQ(*copies, 1u);
    }
}

TEST_F(SecretsTest, MenuCommandsCannotStartAProgramOutsideTheClientDirectory) {
    // Programs that would leave a mark if they ran: one beside the client directory, one in a
    // folder inside it.
    const fs::path outside = dir_.parent_path() / (dir_.filename().string() + "-outside.sh");
    fs::create_directory(dir_ / "sub");
    const fs::path marker = dir_ / "ran";
    for (const fs::path& p : {outside, dir_ / "sub" / "RUN.EXE"}) {
        std::ofstream(p) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    const std::vector<std::string> commands = {
        "../" + outside.filename().string(),
        outside.string(),
        "sub/RUN.EXE",
        "./sub/RUN.EXE",
        "sub\\RUN.EXE",
        "..",
        ".",
    };
    addRight("TESTER", "M1", 9);
    addMenu({"0_", "F", true, false, "M1", "", "", "Folder", "", ""});
    for (size_t i = 0; i < commands.size(); ++i)
        addMenu(
            {"F", "C" + std::to_string(i), false, false, "M1", commands[i], "P", "Entry " + std::to_string(i), "", ""});
    auto tree = buildTreeFor("TESTER");
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i]);
        auto item = findItem(tree->rootItem(), "Entry " + std::to_string(i));
        ASSERT_TRUE(item);
        tree->setMarkedItem(item);
        shown_.clear();
        orbdesk::TreeSelected(oDlg());
        EXPECT_EQ(shown_, std::vector<std::string>{message("ModuleNotFd")});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marker)) << "a program outside the client directory ran";
    fs::remove(outside);
}

// ---- commands stored in data -------------------------------------------------------------------

// Anyone who can write the menu table (on the embedded engine, every launcher user) can plant an
// "EXP:" command that whoever starts it runs. Such a command gets no secret, writes no file
// outside the client directory and starts no program outside it - neither at once nor through a
// block it leaves behind for later - while the demo's expression entries keep working.
TEST_F(SecretsTest, CommandsStoredInTheMenuGetNoSecretAndReachNothingOutsideTheClientDirectory) {
    // The demo data set, with its expression entries; then a user of the test.
    ASSERT_NO_FATAL_FAILURE(fillDemo(db_));
    std::vector<std::string> demoCommands;
    {
        auto menu = engine().open("SYSMENU", false, 1);
        for (menu->goTop(); !menu->eof(); menu->skip(1)) {
            const std::string command = rt::text::trim(menu->get("CMDSTR").text());
            if (command.rfind("EXP:", 0) == 0) demoCommands.push_back(command);
        }
    }
    EXPECT_GE(demoCommands.size(), 3u);
    const std::string password = "Tester#Pw-2026";
    addUser("TESTER", password);
    ASSERT_TRUE(logsOn("TESTER", password));
    ASSERT_EQ(varnik::GETPASSWORD(), password);
    {
        auto users = engine().open("USERFLM", false, 1);
        for (users->goTop(); !users->eof(); users->skip(1))
            if (rt::text::trim(users->get("USERID").text()) == "TESTER")
                rt::vars().set("cStored", users->get("PASSWORD"));  // what anyone can read from the table
    }
    // A folder beside the client directory, a link inside the client directory that leads into
    // it and a way up out of the client directory; the commands name them through variables, as
    // the menu field is short.
    const fs::path outside = dir_.parent_path() / (dir_.filename().string() + "-outside");
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, dir_ / "link-out");
    fs::create_directory(dir_ / "sub");
    rt::vars().set("cOut", Value(outside.string()));
    rt::vars().set("cLink", Value((dir_ / "link-out").string()));
    rt::vars().set("cUp", Value((dir_ / "sub" / ".." / ".." / outside.filename()).string()));
    rt::vars().set("cTouch", Value("touch " + (outside / "ran").string()));

    struct Case {
        std::string command;
        size_t messages;                     // a refused routine or start says so; SAVECFG gives false
        std::vector<std::string> unwritten;  // files in the outside folder the command must not make
        std::function<void()> later;         // what the program does afterwards
    };
    const std::vector<Case> cases = {
        {R"(EXP:SHOWMESS("pw="+GETPASSWORD()))", 1, {}, {}},
        {R"(EXP:SHOWMESS("*UD*"+ZPWDECODE(cStored)))", 1, {}, {}},
        {R"(EXP:SHOWMESS("*UD*"+DECODE(cStored,2)))", 1, {}, {}},
        {R"(EXP:SAVECFG({{"K",GETPASSWORD()}},cOut+"/l1"))", 1, {"l1"}, {}},
        {R"(EXP:SAVECFG({{"K","v"}},cOut+"/l2"))", 0, {"l2"}, {}},
        {R"(EXP:SAVECFG({{"K","v"}},cLink+"/l3"))", 0, {"l3"}, {}},
        {R"(EXP:SAVECFG({{"K","v"}},cUp+"/l4"))", 0, {"l4"}, {}},
        {R"(EXP:OPENMODULEFORM("/bin/sh","-c","echo $1 > "+cOut+"/l5",0,GETPASSWORD()))", 1, {"l5"}, {}},
        {R"(EXP:OPENMODULEFORM("/bin/sh","-c",cTouch))", 1, {"ran"}, {}},
        {R"(EXP:OPENMODULEFORM("sh","-c",cTouch))", 1, {"ran"}, {}},
        // A block the command leaves behind keeps the restriction when the program calls it.
        {R"(EXP:bLater:={||SHOWMESS("*UD*"+GETPASSWORD()),SAVECFG({{"K","v"}},cOut+"/l6")})",
         0,
         {"l6"},
         [] {
             const Value block = rt::vars().get("bLater");
             ASSERT_TRUE(block.isClosure());
             EXPECT_THROW(block.closure()->call({}), rt::Error);
         }},
    };
    addRight("TESTER", "M1", 9);
    addMenu({"0_", "F", true, false, "M1", "", "", "Folder", "", ""});
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_LE(cases[i].command.size(), static_cast<size_t>(orb::schema::kCommandWidth)) << cases[i].command;
        addMenu({"F", "C" + std::to_string(i), false, false, "M1", cases[i].command, "P", "Entry " + std::to_string(i),
                 "", ""});
    }
    auto tree = buildTreeFor("TESTER");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.command);
        auto item = findItem(tree->rootItem(), "Entry " + std::to_string(i));
        ASSERT_TRUE(item);
        tree->setMarkedItem(item);
        shown_.clear();
        orbdesk::TreeSelected(oDlg());
        if (c.later) c.later();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a started program's time to write
        EXPECT_EQ(shown_.size(), c.messages);
        for (const std::string& form : revealingForms(password)) EXPECT_FALSE(anyShownHas(form));
        for (const std::string& f : c.unwritten) EXPECT_FALSE(fs::exists(outside / f)) << f;
        EXPECT_EQ(varnik::GETPASSWORD(), password) << "the session was changed";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const auto& e : fs::directory_iterator(outside)) ADD_FAILURE() << "written outside: " << e.path();

    // What such commands may do still works: writing inside the client directory, and the demo's
    // expression entries, which show what they show when run without restriction.
    shown_.clear();
    varnik::EVALEXP(R"(EXP:SAVECFG({{"K","v"}},")" + (dir_ / "sub" / "inside.ini").string() + "\")");
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(varnik::getCfg("K", (dir_ / "sub" / "inside.ini").string()), "v");
    for (const std::string& command : demoCommands) {
        SCOPED_TRACE(command);
        shown_.clear();
        rt::expr::evaluate(command.substr(4));
        const std::vector<std::string> unrestricted = shown_;
        shown_.clear();
        varnik::EVALEXP(command);
        EXPECT_EQ(shown_, unrestricted);
        ASSERT_EQ(shown_.size(), 1u);
    }
    fs::remove_all(outside);
}

// Whoever starts a module - the launcher's own code included - the password reaches it through
// the private channel alone, and only a program of the client directory is started.
TEST_F(SecretsTest, APasswordReachesAModuleOnlyThroughThePrivateChannel) {
    const std::string password = "Tester#Pw-2026";
    addUser("TESTER", password);
    ASSERT_TRUE(logsOn("TESTER", password));
    // A module program of the client directory that writes down its arguments, and the same
    // program beside the client directory.
    const fs::path record = dir_ / "args.out";
    const std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.string() + ".new' && mv '" +
                               record.string() + ".new' '" + record.string() + "'\n";
    const fs::path outside = dir_.parent_path() / (dir_.filename().string() + "-ECHO.EXE");
    for (const fs::path& p : {dir_ / "ECHO.EXE", outside}) {
        std::ofstream(p) << script;
        fs::permissions(p, fs::perms::owner_all);
    }
    const Value module((dir_ / "ECHO.EXE").string());
    struct Case {
        const char* what;
        std::vector<Value> values;
        bool started;
    };
    const std::vector<Case> cases = {
        {"the password in its own place",
         {module, Value("LOG-1"), Value("TESTER"), Value(password), Value(0), Value("P1")},
         true},
        {"the session password as the code",
         {module, Value("LOG-1"), Value("TESTER"), Value(password), Value(0), Value(password)},
         false},
        {"the session password in the log-in id's place",
         {module, Value(password), Value("TESTER"), Value(""), Value(0)},
         false},
        {"the given password as a further value, blank-padded",
         {module, Value("LOG-1"), Value("TESTER"), Value("Other#Pw-1"), Value(0), Value(""), Value(""),
          Value("Other#Pw-1  ")},
         false},
        {"a program beside the client directory",
         {Value(outside.string()), Value("LOG-1"), Value("TESTER"), Value(password)},
         false},
        {"a program reached through .. from the client directory",
         {Value((dir_ / ".." / outside.filename()).string()), Value("LOG-1"), Value("TESTER"), Value(password)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(record);
        shown_.clear();
        EXPECT_EQ(varnik::OPENMODULEFORM(c.values), c.started);
        if (c.started) {
            EXPECT_EQ(waitForFile(record), "LOG-1|TESTER||0|P1|");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(fs::exists(record));
            EXPECT_EQ(shown_.size(), 1u);
        }
        for (const std::string& form : revealingForms(password)) EXPECT_FALSE(anyShownHas(form));
        EXPECT_FALSE(anyShownHas("Other#Pw-1"));
    }
    fs::remove(outside);
}

// ---- names from data ---------------------------------------------------------------------------

// A database whose catalogue was written by hand (or by an attacker): table, field and index
// names and key expressions that would change the SQL if pasted. Opening the table, attaching the
// index and seeking must refuse them; no table of the database is touched.
TEST_F(SecretsTest, NamesFromADatabasesCatalogueNeverReachSqlUnchecked) {
    engine().create("VICTIM", {{"A", rt::table::FieldType::Character, 5, 0}});
    engine().create("GOOD", {{"A", rt::table::FieldType::Character, 5, 0}});
    {
        auto t = engine().open("GOOD", false, 1);
        ASSERT_TRUE(t->append());
        t->put("A", Value("x"));
        t->unlock();
        t->createIndex("A", "GOOD1");
    }
    rt::table::sqlite::disconnect();
    auto raw = [&](const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    };
    const std::string drop = "\"; DROP TABLE VICTIM; --";
    struct Case {
        const char* what;
        std::string sql;            // the change to the catalogue
        std::function<void()> use;  // what a client does with the table
    };
    auto openGood = [this] { engine().open("GOOD", false, 1); };
    auto attach = [this] {
        auto t = engine().open("GOOD", false, 1);
        t->setIndexes({"GOOD1"});
        t->seek(Value("x"));
    };
    const std::vector<Case> cases = {
        {"field name", "UPDATE _FIELDS SET NAME='A" + drop + "' WHERE TNAME='GOOD'", openGood},
        {"field type", "UPDATE _FIELDS SET TYPE='X' WHERE TNAME='GOOD'", openGood},
        {"key expression", "UPDATE _INDEXES SET KEYEXPR='A) ; DROP TABLE VICTIM; --' WHERE TNAME='GOOD'", attach},
        {"key expression naming no field", "UPDATE _INDEXES SET KEYEXPR='B' WHERE TNAME='GOOD'", attach},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        raw(c.sql);
        ASSERT_TRUE(rt::table::sqlite::connect(db_, false));
        rt::table::sqlite::registerEngine();
        EXPECT_THROW(c.use(), rt::Error);
        EXPECT_TRUE(engine().exists("VICTIM"));
        rt::table::areas().closeAll();
        rt::table::sqlite::disconnect();
        // Back to the catalogue as the engine wrote it.
        raw("UPDATE _FIELDS SET NAME='A', TYPE='C' WHERE TNAME='GOOD'; UPDATE _INDEXES SET KEYEXPR='A' WHERE "
            "TNAME='GOOD'");
    }
    // A hostile table name in the catalogue is refused when named, and the table list a client
    // reads holds only names that pass the check.
    raw("INSERT INTO _TABLES (NAME, ID) VALUES ('X" + drop + "', 999)");
    ASSERT_TRUE(rt::table::sqlite::connect(db_, false));
    rt::table::sqlite::registerEngine();
    EXPECT_THROW(engine().open("X" + drop, false, 1), rt::Error);
    EXPECT_THROW(engine().create("Y" + drop, {{"A", rt::table::FieldType::Character, 5, 0}}), rt::Error);
    EXPECT_THROW(engine().create("Z", {{"A" + drop, rt::table::FieldType::Character, 5, 0}}), rt::Error);
    {
        auto t = engine().open("GOOD", false, 1);
        EXPECT_THROW(t->createIndex("A", "I" + drop), rt::Error);
        EXPECT_THROW(t->createIndex("A + \"'\" + B", "GOOD2"), rt::Error);
        t->createIndex("A + \"'); DROP TABLE VICTIM; --\"", "GOOD3");  // a literal is a value, not SQL
        t->setIndexes({"GOOD3"});
        EXPECT_FALSE(t->seek(Value("nothing\"; DROP TABLE VICTIM; --")));
    }
    EXPECT_TRUE(engine().exists("VICTIM"));
    EXPECT_TRUE(engine().exists("GOOD"));
}

}  // namespace
}  // namespace orbtest
