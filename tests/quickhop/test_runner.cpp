// The menu runner: the hand-over of its nine values, the log-on CALLMENUMETHOD makes, the end
// test of its loop, and the runner started as a program the way the launcher starts it.
#include <signal.h>

#include <map>

#include "os/os.h"
#include "runner_fixture.h"

namespace quickhop_test {
namespace {

using rt::gui::Event;

std::vector<Value> padded(std::vector<Value> v) {
    v.resize(9);
    return v;
}

TEST_F(QuickhopTest, MainHandsTheNineValuesOnUnchangedAndEndsWhenNothingRuns) {
    std::vector<std::vector<Value>> received;
    rt::routines().add("CALLMENUMETHOD", [&](rt::Args a) {
        received.emplace_back(a.begin(), a.end());
        return Value(false);
    });
    struct Case {
        std::string name;
        std::vector<Value> args;
    };
    const std::vector<Case> cases = {
        {"menu entry",
         {Value("L1"), Value("ann"), Value("pw"), Value("2"), Value("FRM9001"), Value("SALES"), Value("a"), Value("b"),
          Value("c")}},
        // The launcher's change password: the password position is empty, three values absent.
        {"change password", {Value("LOG-7"), Value("ann"), Value(""), Value("1"), Value("FRM0238"), Value("USRMENU")}},
        {"inner value absent",
         {Value("L1"), Value("ann"), Value("pw"), Value("0"), Value("M"), Value(""), Value(), Value("x")}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        received.clear();
        EXPECT_TRUE(rt::routines().call("MAIN", rt::Args(c.args.data(), c.args.size())).isNil()) << c.name;
        ASSERT_EQ(received.size(), 1u) << c.name;
        const std::vector<Value> want = padded(c.args);
        ASSERT_EQ(received[0].size(), 9u) << c.name;
        for (size_t i = 0; i < 9; ++i) EXPECT_TRUE(received[0][i].same(want[i])) << c.name << " value " << i + 1;
    }
    // A false hand-over ends the runner before any log-on is registered.
    EXPECT_TRUE(registerRows().empty());
    varnik::initMenuMethods();
}

TEST_F(QuickhopTest, CallMenuMethodRefusesAFailedLogOnAndAnUnknownMethod) {
    struct Case {
        std::string user, password, method, message;
    };
    const std::vector<Case> cases = {
        {kUser, "wrong-pw", "FRM0238", "LogOnFailed"}, {"NOBODY", kPassword, "FRM0238", "LogOnFailed"},
        {kUser, "", "FRM0238", "LogOnFailed"},  // no password given and none handed over
        {kUser, kPassword, "FRM0000", "ModuleNotFd"},  {kUser, kPassword, "../FRM9001", "ModuleNotFd"},
        {kUser, kPassword, "", "ModuleNotFd"},
    };
    for (const Case& c : cases) {
        shown_.clear();
        std::vector<Value> values = runnerValues(c.method, c.password);
        values[1] = Value(c.user);
        EXPECT_FALSE(varnik::CALLMENUMETHOD(values)) << c.user << " " << c.method;
        EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL(c.message)}) << c.user << " " << c.method;
        EXPECT_TRUE(area()->children().empty()) << c.method;
    }
}

// A user id locked after wrong passwords is refused with one message, the one that says it is
// locked, not that message followed by the one for a wrong password.
TEST_F(QuickhopTest, ALockedUserIdIsSaidOnceAndAsLocked) {
    for (int k = 0; k < 5; ++k) EXPECT_FALSE(varnik::CALLMENUMETHOD(runnerValues("FRM0238", "wrong-pw")));
    shown_.clear();
    EXPECT_FALSE(varnik::CALLMENUMETHOD(runnerValues("FRM0238", kPassword)));
    ASSERT_EQ(shown_.size(), 1u);
    const std::string locked = varnik::SLL("LogOnLocked");
    EXPECT_EQ(shown_[0].substr(0, locked.find("%1")), locked.substr(0, locked.find("%1"))) << shown_[0];
    // A wrong password of another user is still said as such.
    shown_.clear();
    std::vector<Value> values = runnerValues("FRM0238", "wrong-pw");
    values[1] = Value("NOBODY");
    EXPECT_FALSE(varnik::CALLMENUMETHOD(values));
    EXPECT_EQ(shown_, std::vector<std::string>{varnik::SLL("LogOnFailed")});
}

TEST_F(QuickhopTest, CallMenuMethodLogsOnAndStartsARegisteredMethod) {
    std::vector<Value> got;
    Value parent;
    varnik::registerMenuMethod("TSTREC", [&](const std::vector<Value>& v, const Value& p) {
        got = v;
        parent = p;
        return true;
    });
    rt::vars().set("ZZMENUMODE", Value(""));
    const std::vector<Value> values = {Value("LOG-9"), Value("ann"), Value(kPassword), Value("2"), Value("tstrec"),
                                       Value("MC"),    Value("p1"),  Value(),          Value("p3")};
    ASSERT_TRUE(varnik::CALLMENUMETHOD(values));
    auto& v = rt::vars();
    EXPECT_EQ(v.text("ZZUSER"), kUser);
    EXPECT_EQ(v.text("ZZLOGID"), "LOG-9");  // the launcher's log-in id, not a new one
    EXPECT_EQ(v.text("ZZMENU"), "QUICKHOP");
    EXPECT_TRUE(v.get("ZZMENUMODE").same(Value(0)));
    EXPECT_EQ(v.number("ZZLANG"), 2);
    EXPECT_EQ(varnik::GETPASSWORD(), kPassword);
    ASSERT_EQ(got.size(), 9u);
    for (size_t i = 0; i < 9; ++i) EXPECT_TRUE(got[i].same(values[i])) << "value " << i + 1;
    EXPECT_EQ(rt::gui::partOf(parent), area());

    // Without a log-in id the log-on's own new id is kept.
    std::vector<Value> noId = values;
    noId[0] = Value("");
    ASSERT_TRUE(varnik::CALLMENUMETHOD(noId));
    EXPECT_NE(v.text("ZZLOGID"), "");
    EXPECT_NE(v.text("ZZLOGID"), "LOG-9");
    varnik::registerMenuMethod("TSTREC", {});
    EXPECT_FALSE(varnik::hasMenuMethod("TSTREC"));
}

// The runner's loop with a method whose form and events the test scripts: each queued step runs
// from the loop, through KVEX0008, as the user's actions would.
TEST_F(QuickhopTest, TheLoopEndsWhenTheFormsAreGoneInMode0OrTheStartWindowIsHidden) {
    enum Step { Close = rt::gui::kUserEvent + 1, Idle, Hide, Never };
    struct Case {
        std::string name;
        int mode;
        std::vector<int> steps;    // queued after the method started, in order
        std::vector<int> handled;  // the steps that ran before the runner ended
        bool formLeft;
    };
    const std::vector<Case> cases = {
        {"mode 0: the last form closed ends it at once", 0, {Close, Idle, Never}, {Close}, false},
        {"mode 1: closing the forms does not end it; hiding does",
         1,
         {Close, Idle, Idle, Hide, Never},
         {Close, Idle, Idle, Hide},
         false},
        {"mode 0: hiding ends it with the form still open", 0, {Hide, Never}, {Hide}, true},
        {"mode 2: hiding ends it with the form still open", 2, {Idle, Hide, Never}, {Idle, Hide}, true},
    };
    for (const Case& c : cases) {
        std::vector<int> handled;
        Value form;
        auto drawing = area();
        for (int code : {Close, Idle, Hide, Never})
            drawing->setHandler(code, [&, code](const Event&) {
                handled.push_back(code);
                if (code == Close) rt::gui::partOf(form)->destroy();
                if (code == Hide) rt::gui::appWindow()->hide();
            });
        varnik::registerMenuMethod("TSTLOOP", [&](const std::vector<Value>&, const Value&) {
            form = varnik::openMethodForm(77, "loop", 300, 200);
            rt::vars().set("ZZMENUMODE", Value(c.mode));
            for (int step : c.steps) rt::gui::postEvent(step, {}, {}, drawing);
            return true;
        });
        const std::string logId = "LOOP-" + std::to_string(&c - cases.data());
        std::vector<Value> values = runnerValues("TSTLOOP");
        values[0] = Value(logId);
        bool quit = false;
        try {
            rt::routines().call("MAIN", rt::Args(values.data(), values.size()));
        } catch (const rt::QuitApp&) {
            quit = true;
        }
        EXPECT_TRUE(quit) << c.name;
        EXPECT_EQ(handled, c.handled) << c.name;
        EXPECT_EQ(!area()->children().empty(), c.formLeft) << c.name;
        // The log-on was registered under the given id and closed by the end.
        const auto rows = registerRows();
        ASSERT_FALSE(rows.empty()) << c.name;
        EXPECT_EQ(rows.back()[0], logId) << c.name;
        EXPECT_EQ(rows.back()[1], "QUICKHOP") << c.name;
        EXPECT_EQ(rows.back()[2], kUser) << c.name;
        EXPECT_NE(rows.back()[3], "") << c.name;
        for (int code : {Close, Idle, Hide, Never}) drawing->clearHandler(code);
        rt::gui::appWindow()->clear();
        rt::gui::discardEvents();
    }
    varnik::registerMenuMethod("TSTLOOP", {});
}

// ---- the runner as a program -------------------------------------------------------------------

std::map<std::string, std::string> waitForRecord(const fs::path& file) {
    for (int i = 0; i < 400 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::map<std::string, std::string> record;
    std::istringstream in(readFile(file));
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        record[line.substr(0, eq)] += (record.count(line.substr(0, eq)) ? "|" : "") + line.substr(eq + 1);
    }
    return record;
}

TEST_F(QuickhopTest, StartedAsTheLauncherStartsItForChangePassword) {
    const fs::path out = dir_ / "record.txt";
    setenv("ORB_TEST_OUT", out.c_str(), 1);
    // Modules are started only from the client directory: the helper goes there.
    const fs::path runner = dir_ / "HELPER_RUNNER.EXE";
    fs::create_symlink(QUICKHOP_helper_runner, runner);
    struct Case {
        std::string password;
        bool started;
    };
    for (const Case& c : std::vector<Case>{{kPassword, true}, {"wrong-pw", false}}) {
        fs::remove(out);
        const std::string logId = c.started ? "LOG-OK" : "LOG-BAD";
        // As the launcher's change-password command passes them.
        ASSERT_TRUE(varnik::OPENMODULEFORM({Value(runner.string()), Value(logId), Value("ann"), Value(c.password),
                                            Value(1), Value("FRM0238"), Value("USRMENU")}));
        auto record = waitForRecord(out);
        ASSERT_FALSE(record.empty()) << "the runner left no record";
        EXPECT_EQ(record["count"], "9");
        const std::vector<std::string> want = {"C:" + logId, "C:ann", "C:",  "C:1", "C:FRM0238",
                                               "C:USRMENU",  "NIL",   "NIL", "NIL"};
        for (size_t i = 0; i < 9; ++i) EXPECT_EQ(record["value" + std::to_string(i + 1)], want[i]) << i + 1;
        EXPECT_EQ(record["result"], c.started ? "T" : "F");
        EXPECT_EQ(record["exit"], "0");
        const auto rows = registerRows();
        if (c.started) {
            // The password came through the private channel; the log-on was registered under the
            // launcher's log-in id and closed when the runner ended.
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0][0], logId);
            EXPECT_EQ(rows[0][1], "QUICKHOP");
            EXPECT_EQ(rows[0][2], kUser);
            EXPECT_NE(rows[0][3], "");
        } else {
            EXPECT_EQ(record["message"], varnik::SLL("LogOnFailed"));
            EXPECT_EQ(rows.size(), 1u);  // only the earlier run's
        }
    }
    unsetenv("ORB_TEST_OUT");
}

TEST_F(QuickhopTest, TheInstalledRunnerLogsOnWithThePasswordHandedOverAndRunsTheModule) {
    if (!fs::exists(dir_ / "QUICKHOP.EXE") || !fs::exists(dir_ / "FRM9001.dll"))
        GTEST_SKIP() << "runner or demo module not built";
    std::string error;
    const pid_t pid =
        rt::os::startDetached((dir_ / "QUICKHOP.EXE").string(), {"LOG-EXE", "ann", "", "0", "FRM9001", "DEMO"},
                              std::string(kPassword), &error);
    ASSERT_GT(pid, 0) << error;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 400 && rows.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rows = registerRows();
    }
    kill(pid, SIGKILL);
    ASSERT_EQ(rows.size(), 1u) << "the runner registered no log-on";
    EXPECT_EQ(rows[0][0], "LOG-EXE");
    EXPECT_EQ(rows[0][1], "QUICKHOP");
    EXPECT_EQ(rows[0][2], kUser);
    EXPECT_EQ(rows[0][3], "");  // still running: its form is open
}

}  // namespace
}  // namespace quickhop_test
