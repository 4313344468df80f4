// Many launchers at once on one database. The driver makes a client directory with the demo data
// (orbadm demo), then for each client count starts that many copies of itself as clients: each
// is a real launcher process (offscreen) that reads the client configuration, logs on with user
// id and password (the launcher's log-on step: password check, log-on register, window build with
// tree and shortcut list), says it is ready and, at the driver's signal, works for a fixed time:
//   launch from the tree    mark a random program entry, run the launch rule (TreeSelected)
//   add                     the add button's routine on the marked entry (ZA_BTN_ADD)
//   launch from a shortcut  select a random line, run the launch rule (ShortcutSelected)
//   remove                  every 2nd round: select a random line, the remove button (ZA_BTN_DEL)
//   tree build              every 5th round: the tree emptied and built again (BuildTreeRoot)
//   log-on                  every 10th round: log off (AppLogOff) and log on again (LogOnStep)
// Starting a process costs far more than everything else a client does (about 25 ms against
// 1 ms for an add on this kind of machine), so by default a launch is the launch rule's decision:
// the driver points the menu's program entries at an expression that calls a registered routine,
// and the rule runs as before up to the start. With --start a launch starts the entry's module
// program for real; the menu's programs are then /bin/true under their names. Even clients are ADMIN, odd ones CLERK,
// so several clients work on the same user's shortcuts at once.
//
// Each client writes down what it added and removed and the log-in ids of its sessions. At the
// end of each run the driver reads USERMENU and LOGONREG and checks that every shortcut that
// should exist (the demo's, plus all added, less all removed) exists exactly once and live, with
// the user and key it was added with; that every removed one is marked deleted; that no other
// live record is there; and that every session is registered once and closed.
//
//   bench_load [--seconds S] [clients...]        (default 5 s; 1 4 8 16) on the embedded engine
//   bench_load --pg [--seconds S] [clients...]   on the server engine, with the cluster of the
//                                                environment (scripts/pgcluster.sh)
//   --start      a launch starts the entry's program (/bin/true) for real
//   --idle N     first starts N real launchers (ORBDESK.EXE, logged on, idle) and keeps them
//                connected through the runs; prints the memory of each launcher process
//                (RSS, PSS), the server's connections and the server's memory with them
// Exit status 0 when every check held, 1 otherwise.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "client_dir.h"
#include "config.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "pg_cluster.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/connect.h"
#include "table/table.h"
#include "test_env.h"

extern char** environ;

namespace fs = std::filesystem;
using rt::Value;
using Clock = std::chrono::steady_clock;

namespace {

// The kinds of operation, in the order of the table.
enum Kind { kLogOn, kTreeBuild, kAdd, kRemove, kLaunchTree, kLaunchShortcut, kKinds };
const char* const kKindNames[kKinds] = {"log-on", "tree", "add", "remove", "launch-t", "launch-s"};

// The demo's users with the passwords the demo data set gives them (README).
struct User {
    const char* id;
    const char* password;
};
const User kUsers[] = {{"ADMIN", "Admin#2026"}, {"CLERK", "Clerk#2026"}};

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---- the client -----------------------------------------------------------------------------

struct Tally {
    long long count = 0;
    int64_t totalNs = 0, maxNs = 0;
};

class Client {
public:
    Client(std::string user, std::string password, unsigned seed)
        : user_(std::move(user)), password_(std::move(password)), random_(seed) {}

    int run(double seconds, std::ostream& out) {
        auto& v = rt::vars();
        window_ = rt::gui::appWindow();
        window_->setFixedSize({1280, 800});
        oDlg_ = rt::gui::toValue(window_);
        // As the launcher's Main before its log-on.
        v.set("aControl1", Value::array());
        v.set("aControl2", Value::array());
        v.set("aUserMenu", Value::array());
        varnik::CALLKVEX("KVEX0017", Value("BEFORE_INIT"));
        const Value init = varnik::CALLDLLFUNC("KVEX0010", "InitAppSetting", {Value(true)});
        if (!(init.isArray() && init.items().size() >= 2 && init.items()[1].isLogical() && init.items()[1].logical())) {
            std::cerr << "client: InitAppSetting failed: " << joinedMessages() << "\n";
            return 1;
        }
        v.set(rt::session::kMenu, Value("ORBDESK"));
        v.set(rt::session::kProgram, Value("ORBDESK"));
        if (!orbdesk::OpenTableSet()) {
            std::cerr << "client: the table set did not open: " << joinedMessages() << "\n";
            return 1;
        }
        if (!logOn()) return 1;
        tally_[kLogOn] = {};  // the first log-on is start-up, outside the measured time
        std::cout << "ready" << std::endl;
        std::string line;
        if (!std::getline(std::cin, line) || line != "go") return 1;

        const int64_t start = nowNs();
        const int64_t until = start + static_cast<int64_t>(seconds * 1e9);
        for (int round = 1; nowNs() < until; ++round) {
            if (items_.empty()) return fail("the tree shows no program entry");
            tree()->setMarkedItem(items_[random_() % items_.size()]);
            timed(kLaunchTree, [&] { orbdesk::TreeSelected(oDlg_); });
            add();
            if (list()->count() > 0) {
                list()->select(pick(list()->count()));
                timed(kLaunchShortcut, [&] { orbdesk::ShortcutSelected(oDlg_); });
            }
            if (round % 2 == 0) remove();
            if (round % 5 == 0) {
                // As in the window build: the program control table is open while the tree is built.
                timed(kTreeBuild, [&] {
                    tree()->clear();
                    orbdesk::OpenPrgCtl();
                    orbdesk::BuildTreeRoot(rt::gui::toValue(tree()));
                    orbdesk::ClosePrgCtl();
                });
                collectItems();
            }
            if (round % 10 == 0) {
                if (!orbdesk::AppLogOff(oDlg_)) return fail("the log-off was refused");
                if (!logOn()) return 1;
            }
            if (!inStep()) inconsistent_ = true;
            rt::gui::discardEvents();
        }
        const int64_t end = nowNs();
        orbdesk::AppLogOff(oDlg_);

        out << "phase " << start << " " << end << "\n";
        for (int k = 0; k < kKinds; ++k)
            out << "ops " << k << " " << tally_[k].count << " " << tally_[k].totalNs << " " << tally_[k].maxNs << "\n";
        out << added_ << removed_ << refused_ << sessions_;
        for (const auto& [text, n] : otherMessages_) out << "message " << n << " " << text << "\n";
        if (inconsistent_) out << "inconsistent\n";
        out << "end\n";
        return 0;
    }

    // Every dialog: questions are answered Yes; messages are counted.
    std::optional<Value> answer(const rt::gui::DialogRequest& r) {
        if (r.kind == rt::gui::DialogKind::Confirm) return Value(true);
        shown_.push_back(r.text);
        return Value(true);
    }

private:
    std::shared_ptr<rt::gui::TreeView> tree() const { return rt::gui::findPartAs<rt::gui::TreeView>(window_, 201); }
    std::shared_ptr<rt::gui::ListBox> list() const { return rt::gui::findPartAs<rt::gui::ListBox>(window_, 202); }
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)) + 1; }

    template <class F>
    void timed(Kind kind, F&& f) {
        const int64_t t0 = nowNs();
        f();
        const int64_t d = nowNs() - t0;
        Tally& t = tally_[kind];
        ++t.count;
        t.totalNs += d;
        t.maxNs = std::max(t.maxNs, d);
        sortMessages();
    }

    // Messages the launch rule gives by design (a missing module, the demo's expression entries)
    // and DelErr (a shortcut another launcher holds) are expected; any other is reported.
    void sortMessages() {
        static const char* const kExpressionEntries[] = {"Hello from an expression entry", "Today is ",
                                                         "Double-click a program to start it."};
        for (const std::string& text : shown_) {
            if (text == varnik::SLL("DelErr")) {
                ++delErr_;
                continue;
            }
            bool expected = text == varnik::SLL("ModuleNotFd");
            for (const char* prefix : kExpressionEntries) expected = expected || text.rfind(prefix, 0) == 0;
            if (!expected) ++otherMessages_[text];
        }
        shown_.clear();
    }

    std::string joinedMessages() {
        std::string s;
        for (const std::string& t : shown_) s += (s.empty() ? "" : "; ") + t;
        return s;
    }

    int fail(const std::string& what) {
        std::cerr << "client " << user_ << ": " << what << "\n";
        return 1;
    }

    bool logOn() {
        auto& v = rt::vars();
        v.set("ZDM_ACC", Value(false));
        orbdesk::LogOnValues values{user_, password_, "0"};
        try {
            timed(kLogOn, [&] { orbdesk::LogOnStep(oDlg_, values); });
        } catch (const rt::QuitApp&) {
            std::cerr << "client " << user_ << ": the log-on failed: " << joinedMessages() << "\n";
            return false;
        }
        sessions_ += "session " + v.text(rt::session::kLogId) + "\n";
        collectItems();
        return tree() && list();
    }

    void collectItems() {
        items_.clear();
        if (auto t = tree()) collect(t->rootItem());
    }
    void collect(const std::shared_ptr<rt::gui::TreeItem>& under) {
        for (const auto& child : under->children()) {
            if (child->icons().plain == rt::gui::kIconForm) items_.push_back(child);
            collect(child);
        }
    }

    rt::ValueList& userMenu() { return rt::vars().get("aUserMenu").items(); }
    long long recnoOfLine(int line) {
        return static_cast<long long>(userMenu()[static_cast<size_t>(line - 1)].items()[2].toNumber());
    }

    void add() {
        const size_t before = userMenu().size();
        timed(kAdd, [&] { orbdesk::ZA_BTN_ADD(oDlg_); });
        if (userMenu().size() == before + 1) {
            const Value& e = userMenu().back();
            added_ += "added " + std::to_string(static_cast<long long>(e.items()[2].toNumber())) + " " + user_ + " " +
                      rt::text::trim(e.items()[1].text()) + "\n";
        }
    }

    void remove() {
        const int count = list()->count();
        if (count == 0) return;
        const int line = pick(count);
        const long long recno = recnoOfLine(line);
        list()->select(line);
        const long long delErr = delErr_;
        timed(kRemove, [&] { orbdesk::ZA_BTN_DEL(oDlg_); });
        if (list()->count() == count - 1)
            removed_ += "removed " + std::to_string(recno) + "\n";
        else if (delErr_ > delErr)
            refused_ += "refused " + std::to_string(recno) + "\n";
    }

    bool inStep() {
        auto l = list();
        const rt::ValueList& a = userMenu();
        if (!l || static_cast<size_t>(l->count()) != a.size()) return false;
        for (int i = 1; i <= l->count(); ++i)
            if (a[static_cast<size_t>(i - 1)].items()[0].text() != l->line(i)) return false;
        return true;
    }

    std::string user_, password_;
    std::mt19937 random_;
    std::shared_ptr<rt::gui::AppWindow> window_;
    Value oDlg_;
    std::vector<std::shared_ptr<rt::gui::TreeItem>> items_;
    Tally tally_[kKinds];
    std::vector<std::string> shown_;
    std::map<std::string, long long> otherMessages_;
    long long delErr_ = 0;
    bool inconsistent_ = false;
    std::string added_, removed_, refused_, sessions_;
};

// bench_load --client SECONDS SEED RESULTFILE; the user id and password come on standard input
// (never on a command line), then "go".
int clientMain(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (argc != 5) return 2;
    std::string user, password;
    if (!std::getline(std::cin, user) || !std::getline(std::cin, password)) return 2;
    varnik::init();
    orbdesk::registerRoutines();
    // The command the driver gives the menu's program entries unless it runs with --start.
    rt::routines().add("BENCHLAUNCHED", [](rt::Args) { return Value(true); });
    Client client(user, password, static_cast<unsigned>(std::stoul(argv[3])));
    password.assign(password.size(), '\0');
    rt::gui::setDialogHook([&client](const rt::gui::DialogRequest& r) { return client.answer(r); });
    std::ostringstream out;
    int rc = 1;
    try {
        rc = client.run(std::atof(argv[2]), out);
    } catch (const std::exception& e) {
        std::cerr << "client: " << e.what() << "\n";
        rc = 1;
    } catch (const rt::QuitApp&) {
        std::cerr << "client: the launcher ended\n";
        rc = 1;
    }
    if (rc == 0) {
        std::ofstream(argv[4]) << out.str();
        std::cout << "done" << std::endl;
    }
    return rc;
}

// ---- the driver -----------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    FILE* in = nullptr;   // its standard input
    FILE* out = nullptr;  // its standard output
    std::string result;
};

Child spawn(const std::string& self, const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child c;
    if (posix_spawn(&c.pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    c.in = fdopen(toChild[1], "w");
    c.out = fdopen(fromChild[0], "r");
    return c;
}

std::string readLine(FILE* f) {
    char buf[256];
    if (!std::fgets(buf, sizeof buf, f)) return "";
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// What the clients of all runs so far said, and what the table must therefore hold.
struct Ledger {
    std::map<long long, std::string> expected;  // record number -> "USER KEY"
    std::map<long long, int> addedTimes;        // record number -> how many clients reported it
    std::set<long long> removed;
    std::map<std::string, int> sessions;  // log-in id -> how many times registered by clients
};

struct Check {
    long long live = 0, deleted = 0, missing = 0, wrong = 0, notRemoved = 0, unexpected = 0, addedTwice = 0, blank = 0;
    long long sessions = 0, sessionFaults = 0;
    bool ok() const {
        return !missing && !wrong && !notRemoved && !unexpected && !addedTwice && !blank && !sessionFaults;
    }
};

Check checkTables(rt::table::Engine& engine, const Ledger& ledger) {
    Check c;
    auto t = engine.open("USERMENU", false, 5);
    std::set<long long> seenLive;
    const int64_t last = t->lastRec();
    for (int64_t n = 1; n <= last; ++n) {
        t->goTo(n);
        if (t->eof()) continue;
        const std::string user = rt::text::trim(t->get("USERID").text());
        const std::string key = rt::text::trim(t->get("KEY").text());
        if (t->deleted()) {
            ++c.deleted;
            continue;
        }
        ++c.live;
        if (user.empty()) ++c.blank;
        auto want = ledger.expected.find(n);
        if (want == ledger.expected.end()) {
            ++c.unexpected;
            std::fprintf(stderr, "unexpected live record %lld (%s %s)\n", static_cast<long long>(n), user.c_str(),
                         key.c_str());
            continue;
        }
        if (want->second != user + " " + key) {
            ++c.wrong;
            std::fprintf(stderr, "record %lld holds %s %s, added as %s\n", static_cast<long long>(n), user.c_str(),
                         key.c_str(), want->second.c_str());
        }
        seenLive.insert(n);
    }
    for (const auto& [n, what] : ledger.expected)
        if (!seenLive.count(n)) {
            ++c.missing;
            std::fprintf(stderr, "record %lld (%s) is missing\n", n, what.c_str());
        }
    for (long long n : ledger.removed) {
        if (n < 1 || n > last) continue;
        t->goTo(n);
        if (!t->deleted()) {
            ++c.notRemoved;
            std::fprintf(stderr, "removed record %lld is live\n", n);
        }
    }
    for (const auto& [n, times] : ledger.addedTimes)
        if (times != 1) ++c.addedTwice;

    // The log-on register: each session once, each closed.
    auto reg = engine.open("LOGONREG", false, 5);
    std::map<std::string, int> registered;
    std::map<std::string, bool> closed;
    for (reg->goTop(); !reg->eof(); reg->skip(1)) {
        const std::string id = rt::text::trim(reg->get("LOGINID").text());
        ++registered[id];
        closed[id] = !rt::text::trim(reg->get("LOGOFF").text()).empty();
    }
    for (const auto& [id, times] : ledger.sessions) {
        ++c.sessions;
        if (times != 1 || registered[id] != 1 || !closed[id]) {
            ++c.sessionFaults;
            std::fprintf(stderr, "session %s: reported %d times, registered %d times, %s\n", id.c_str(), times,
                         registered[id], closed[id] ? "closed" : "open");
        }
    }
    return c;
}

// Runs a program to its end with its output into `log`; its exit status, -1 when it did not end.
int runProcess(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- idle launchers --------------------------------------------------------------------------

// Resident and proportional set size of a process, in KiB (PSS shares each shared page among the
// processes that map it); zeros when it cannot be read.
struct Memory {
    long long rss = 0, pss = 0;
};
Memory memoryOf(pid_t pid) {
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        std::istringstream s(line);
        std::string key;
        long long kb = 0;
        s >> key >> kb;
        if (key == "Rss:") m.rss = kb;
        if (key == "Pss:") m.pss = kb;
    }
    return m;
}

// The server's processes (the postmaster of the environment's cluster and its children) and their
// memory together; the count of processes in *processes.
Memory serverMemory(int* processes) {
    *processes = 0;
    Memory total;
    const std::string dir = testutil::env("ORB_PG_DIR");
    std::ifstream pidFile(dir + "/data/postmaster.pid");
    pid_t postmaster = 0;
    if (!(pidFile >> postmaster) || postmaster <= 0) return total;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(name.c_str());
        std::ifstream stat(e.path() / "stat");
        std::string statLine;
        std::getline(stat, statLine);
        const size_t close = statLine.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(statLine.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (pid != postmaster && ppid != postmaster) continue;
        const Memory m = memoryOf(pid);
        total.rss += m.rss;
        total.pss += m.pss;
        ++*processes;
    }
    return total;
}

// Real launchers (ORBDESK.EXE of the build) started on the client directory, logged on from their
// command line and left idle.
class IdleLaunchers {
public:
    ~IdleLaunchers() { stop(); }

    // Starts n launchers, a few at a time (each log-on's password check takes 128 MiB for a
    // moment), and waits until each has registered its log-on; false when they do not.
    bool start(int n, const fs::path& built, const fs::path& dir, rt::table::Engine& engine) {
        const int before = openSessions(engine);
        constexpr int kAtOnce = 4;
        for (int i = 0; i < n; ++i) {
            while (static_cast<int>(pids_.size()) - (openSessions(engine) - before) >= kAtOnce) {
                if (!alive()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            const User& u = kUsers[i % 2];
            const std::string exe = (built / "ORBDESK.EXE").string();
            std::vector<std::string> args = {exe, u.id, u.password, "0"};
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, (dir / "idle.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                             0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            pid_t pid = 0;
            const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (spawned != 0) return false;
            pids_.push_back(pid);
        }
        const auto until = Clock::now() + std::chrono::minutes(10);
        while (openSessions(engine) - before < n) {
            if (!alive() || Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The window builds after the log-on is registered: let them finish and go idle.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return alive();
    }

    // Ends them as the system does (SIGTERM) and waits.
    void stop() {
        for (pid_t pid : pids_) kill(pid, SIGTERM);
        for (pid_t pid : pids_) {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pids_.clear();
    }

    bool alive() const {
        for (pid_t pid : pids_)
            if (waitpid(pid, nullptr, WNOHANG) != 0) {
                std::fprintf(stderr, "an idle launcher ended (see idle.log)\n");
                return false;
            }
        return true;
    }

    const std::vector<pid_t>& pids() const { return pids_; }

private:
    // Log-ons registered and not closed.
    static int openSessions(rt::table::Engine& engine) {
        auto reg = engine.open("LOGONREG", false, 5);
        int n = 0;
        for (reg->goTop(); !reg->eof(); reg->skip(1))
            if (rt::text::trim(reg->get("LOGOFF").text()).empty()) ++n;
        return n;
    }

    std::vector<pid_t> pids_;
};

// Prints the memory of the idle launchers and the server's connections and memory.
void reportIdle(const IdleLaunchers& idle, const std::optional<testutil::PgTempDatabase>& scratch,
                const Memory& serverBefore, int processesBefore) {
    Memory sum;
    long long maxRss = 0;
    for (pid_t pid : idle.pids()) {
        const Memory m = memoryOf(pid);
        sum.rss += m.rss;
        sum.pss += m.pss;
        maxRss = std::max(maxRss, m.rss);
    }
    const long long n = static_cast<long long>(idle.pids().size());
    std::printf("%lld idle launchers (ORBDESK.EXE, logged on, window built)\n", n);
    std::printf("  per launcher process: RSS %.1f MiB (largest %.1f), PSS %.1f MiB; PSS of all %.0f MiB\n",
                sum.rss / 1024.0 / n, maxRss / 1024.0, sum.pss / 1024.0 / n, sum.pss / 1024.0);
    if (!scratch) return;
    testutil::PgClient pg(scratch->connection(true));
    const std::string mine = pg.exec(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
        "application_name = 'orbdesk'");
    const std::string all = pg.exec("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'");
    const std::string limit = pg.exec("SHOW max_connections");
    int processes = 0;
    const Memory server = serverMemory(&processes);
    std::printf("  server: %s connections of the launchers (%s client connections in all, max_connections %s)\n",
                mine.c_str(), all.c_str(), limit.c_str());
    std::printf(
        "  server memory: %d processes, PSS %.0f MiB, RSS %.0f MiB (before the launchers: %d processes, "
        "PSS %.0f MiB);\n  per launcher PSS %.2f MiB\n\n",
        processes, server.pss / 1024.0, server.rss / 1024.0, processesBefore, serverBefore.pss / 1024.0,
        (server.pss - serverBefore.pss) / 1024.0 / n);
}

int driverMain(int argc, char** argv) {
    bool onServer = false, start = false;
    int idleCount = 0;
    double seconds = 5;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pg")
            onServer = true;
        else if (a == "--start")
            start = true;
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--idle" && i + 1 < argc)
            idleCount = std::atoi(argv[++i]);
        else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos && std::atoi(a.c_str()) > 0)
            counts.push_back(std::atoi(a.c_str()));
        else {
            std::fprintf(stderr,
                         "usage: %s [--pg] [--start] [--seconds S] [--idle N] [CLIENTS...]   (default 1 4 8 16)\n",
                         argv[0]);
            return a == "--help" ? 0 : 2;
        }
    }
    if (!(seconds > 0)) {
        std::fprintf(stderr, "%s: --seconds needs a positive number\n", argv[0]);
        return 2;
    }
    if (counts.empty()) counts = {1, 4, 8, 16};
    std::optional<rt::table::ServerConnection> cluster = testutil::pgCluster(true);
    if (onServer && !cluster) {
        std::fprintf(stderr, "no PostgreSQL cluster in the environment; run: bash scripts/pgcluster.sh run %s --pg\n",
                     argv[0]);
        return 2;
    }
    // A client that never answers must not hang the driver: after this long it ends (its clients
    // then read the end of their input and stop, or end with their run).
    alarm(static_cast<unsigned>(120 + counts.size() * (seconds + 60) + (idleCount > 0 ? 900 : 0)));
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path built = ORB_BUILD_CLIENT_DIR;

    // The client directory: the plug-ins and the message catalogue of the build, the menu's
    // programs as /bin/true, a site key, the configuration and the demo database.
    const fs::path dir = testutil::makeClientDir("bench-load", {});
    if (dir.empty()) return 1;
    // A private run-time folder for the clients' Qt.
    fs::create_directory(dir / "xdg");
    fs::permissions(dir / "xdg", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir / "xdg").c_str(), 1);
    for (const auto& entry : fs::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".EXE") == 0)
            fs::create_symlink("/bin/true", dir / name);
        else if (name == "Messages.Dat" || (name.rfind("KVEX", 0) == 0 && entry.path().extension() == ".so"))
            fs::create_symlink(entry.path(), dir / name);
    }
    varnik::init();
    std::optional<testutil::PgTempDatabase> scratch;
    std::vector<std::string> demo = {ORB_ORBADM};
    if (onServer) {
        scratch.emplace("orbbench");
        const auto c = scratch->connection(true);
        if (!varnik::saveCfg({{"FS_HOST", varnik::ENCODE(c.host + ":" + c.port, 4)},
                              {"FS_SOURCE", varnik::ENCODE(c.database, 4)},
                              {"FS_UID", varnik::ENCODE(c.user, 4)},
                              {"FS_PWD", varnik::ENCODE(c.password, 2)},
                              {"DEFA_FSUSER_YN", "0"}}))
            return 1;
        setenv("PGPASSWORD", c.password.c_str(), 1);
        demo.insert(demo.end(), {"--pg-host", c.host, "--pg-port", c.port, "--pg-db", c.database, "--pg-user", c.user});
    } else {
        if (!varnik::saveCfg({{"FS_SOURCE", varnik::ENCODE((dir / "orbdesk.db").string(), 4)}})) return 1;
        demo.insert(demo.end(), {"--db", (dir / "orbdesk.db").string()});
    }
    demo.push_back("demo");
    if (runProcess(demo, dir / "orbadm.log") != 0) {
        std::ifstream log(dir / "orbadm.log");
        std::fprintf(stderr, "orbadm demo failed:\n%s", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
        return 1;
    }
    unsetenv("PGPASSWORD");

    std::string error;
    rt::table::EngineSpec spec;
    if (onServer) {
        spec.engine = rt::table::kPgsqlEngineName;
        spec.server = scratch->connection(true);
    } else {
        spec.file = (dir / "orbdesk.db").string();
    }
    rt::table::Engine* connected = rt::table::connectEngine(spec, false, &error);
    if (!connected) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    rt::table::Engine& engine = *connected;
    if (!start) {
        // The launch rule runs as before up to the start: the entries that would start a program
        // of the client directory run a registered routine through the rule's expression branch.
        auto menu = engine.open("SYSMENU", false, 5);
        for (menu->goTop(); !menu->eof(); menu->skip(1)) {
            const std::string command = rt::text::trim(menu->get("CMDSTR").text());
            if (command.empty() || command.rfind("EXP:", 0) == 0 || !fs::exists(dir / command)) continue;
            if (!menu->lock(menu->recno(), 5)) return 1;
            menu->put("CMDSTR", Value("EXP:BENCHLAUNCHED()"));
            menu->unlock();
        }
    }
    Ledger ledger;
    {
        // The demo's own shortcuts stay unless a client removes them.
        auto t = engine.open("USERMENU", false, 5);
        for (t->goTop(); !t->eof(); t->skip(1))
            ledger.expected[t->recno()] =
                rt::text::trim(t->get("USERID").text()) + " " + rt::text::trim(t->get("KEY").text());
    }

    std::printf("engine %s, demo data, %.0f s per run; clients alternate ADMIN and CLERK\n", engine.name().c_str(),
                seconds);
    IdleLaunchers idle;
    if (idleCount > 0) {
        // The launchers run offscreen, on the client directory of the driver.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        int processesBefore = 0;
        const Memory serverBefore = serverMemory(&processesBefore);
        if (!idle.start(idleCount, built, dir, engine)) {
            std::fprintf(stderr, "the idle launchers did not all log on\n");
            return 1;
        }
        reportIdle(idle, scratch, serverBefore, processesBefore);
        std::printf("the runs below with the %d idle launchers connected\n\n", idleCount);
    }
    if (start)
        std::printf(
            "--start: a launch runs the launch rule and starts the entry's program for real (/bin/true under\n"
            "the menu's program names: forks and an exec per start; entries without a program give their message)\n\n");
    else
        std::printf(
            "a launch is the launch rule's decision: the entries that would start a program run a registered\n"
            "routine through the rule's expression branch instead (no process is started; --start starts them)\n\n");
    std::printf("operations per second (all clients together)\n");
    std::printf("%7s", "clients");
    for (const char* k : kKindNames) std::printf(" %9s", k);
    std::printf(" %9s %8s\n", "total", "refused");
    std::string meanTable;
    bool allOk = true;
    std::vector<Check> checks;
    for (int n : counts) {
        std::vector<Child> clients;
        for (int i = 0; i < n; ++i) {
            const fs::path result = dir / ("client" + std::to_string(i) + ".txt");
            clients.push_back(
                spawn(self, {"--client", std::to_string(seconds), std::to_string(1000 * n + i), result.string()}));
            clients.back().result = result.string();
            const User& u = kUsers[i % 2];
            std::fprintf(clients.back().in, "%s\n%s\n", u.id, u.password);
            std::fflush(clients.back().in);
        }
        bool started = true;
        for (Child& c : clients)
            if (readLine(c.out) != "ready") started = false;
        for (Child& c : clients) {
            std::fputs(started ? "go\n" : "stop\n", c.in);
            std::fclose(c.in);
        }
        bool finished = started;
        for (Child& c : clients) {
            if (readLine(c.out) != "done") finished = false;
            std::fclose(c.out);
            int status = 0;
            while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) finished = false;
        }
        if (!finished) {
            std::fprintf(stderr, "a client of the run with %d failed\n", n);
            allOk = false;
            break;
        }

        Tally total[kKinds];
        int64_t first = INT64_MAX, last = 0;
        long long refused = 0, inconsistent = 0;
        std::map<std::string, long long> messages;
        for (const Child& c : clients) {
            std::ifstream in(c.result);
            for (std::string line; std::getline(in, line);) {
                std::istringstream s(line);
                std::string word;
                s >> word;
                if (word == "phase") {
                    int64_t a, b;
                    s >> a >> b;
                    first = std::min(first, a);
                    last = std::max(last, b);
                } else if (word == "ops") {
                    int k;
                    Tally t;
                    s >> k >> t.count >> t.totalNs >> t.maxNs;
                    total[k].count += t.count;
                    total[k].totalNs += t.totalNs;
                    total[k].maxNs = std::max(total[k].maxNs, t.maxNs);
                } else if (word == "added") {
                    long long r;
                    std::string user, key;
                    s >> r >> user >> key;
                    ++ledger.addedTimes[r];
                    ledger.expected[r] = user + " " + key;
                } else if (word == "removed") {
                    long long r;
                    s >> r;
                    ledger.removed.insert(r);
                } else if (word == "refused") {
                    ++refused;
                } else if (word == "session") {
                    std::string id;
                    s >> id;
                    ++ledger.sessions[id];
                } else if (word == "message") {
                    long long k;
                    s >> k;
                    std::string text;
                    std::getline(s, text);
                    messages[text] += k;
                } else if (word == "inconsistent") {
                    ++inconsistent;
                }
            }
        }
        for (long long r : ledger.removed) ledger.expected.erase(r);
        const double wall = (last - first) / 1e9;
        long long all = 0;
        std::printf("%7d", n);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%7d", n);
        meanTable += buf;
        for (int k = 0; k < kKinds; ++k) {
            std::printf(" %9.1f", total[k].count / wall);
            all += total[k].count;
            std::snprintf(buf, sizeof buf, " %9.2f", total[k].count ? total[k].totalNs / 1e6 / total[k].count : 0.0);
            meanTable += buf;
        }
        std::printf(" %9.1f %8lld\n", all / wall, refused);
        std::snprintf(buf, sizeof buf, " %9lld\n", all);
        meanTable += buf;
        for (const auto& [text, k] : messages)
            std::printf("        unexpected message (%lld times):%s\n", k, text.c_str());
        if (inconsistent) std::printf("        %lld clients had list and aUserMenu out of step\n", inconsistent);
        Check c = checkTables(engine, ledger);
        if (!c.ok() || inconsistent || !messages.empty()) allOk = false;
        checks.push_back(c);
    }
    std::printf("\nmean milliseconds per operation (per client)\n%7s", "clients");
    for (const char* k : kKindNames) std::printf(" %9s", k);
    std::printf(" %9s\n%s", "ops", meanTable.c_str());
    std::printf("\nshortcut records after each run (USERMENU; every run adds to the same table)\n");
    std::printf("%7s %7s %8s %8s %8s %8s %8s %11s %9s %8s\n", "clients", "live", "deleted", "missing", "wrong",
                "unremoved", "extra", "added twice", "sessions", "sess.bad");
    for (size_t i = 0; i < checks.size(); ++i) {
        const Check& c = checks[i];
        std::printf("%7d %7lld %8lld %8lld %8lld %8lld %8lld %11lld %9lld %8lld\n", counts[i], c.live, c.deleted,
                    c.missing, c.wrong, c.notRemoved, c.unexpected + c.blank, c.addedTwice, c.sessions,
                    c.sessionFaults);
    }
    std::printf("%s\n",
                allOk ? "every shortcut that should exist exists exactly once; every session registered once and closed"
                      : "CHECK FAILED");
    if (idleCount > 0 && !idle.alive()) allOk = false;
    idle.stop();
    rt::table::areas().closeAll();
    rt::table::disconnectEngine(spec.engine);
    fs::remove_all(dir);
    return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--client") return clientMain(argc, argv);
    return driverMain(argc, argv);
}
