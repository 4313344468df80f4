// Tests of the operating-system layer on real files and real processes.
//
// The detached-start tests run this test program itself a second time as the started program:
// with "--os-helper-args" as its first argument it reports what it received (its arguments, the
// secret, its open descriptors) into a file and waits on a FIFO until the test lets it go, before
// any test runs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "os/internal.h"
#include "os/os.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using testutil::readFile;
using testutil::writeFile;

std::vector<std::string> splitNul(const std::string& block) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < block.size()) {
        const size_t end = block.find('\0', start);
        parts.push_back(block.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// ---- the started program -------------------------------------------------------------------

constexpr const char* kHelperFlag = "--os-helper-args";

// Items are written as "<length>:<bytes>\n" so that any byte survives.
void putItem(std::string& out, const std::string& item) { out += std::to_string(item.size()) + ":" + item + "\n"; }

std::vector<std::string> openDescriptors() {
    std::vector<std::string> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
        fds.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// argv: self, flag, report file, hold FIFO, the arguments under test...
[[noreturn]] void runHelper(const std::vector<std::string>& argv) {
    std::string out;
    std::string fds;
    for (const std::string& fd : openDescriptors()) fds += fd + ",";
    const auto secret = rt::os::takeSecret();
    const auto again = rt::os::takeSecret();
    std::string fdsAfter;
    for (const std::string& fd : openDescriptors()) fdsAfter += fd + ",";
    putItem(out, fds);
    putItem(out, fdsAfter);
    putItem(out, secret ? "yes" : "no");
    putItem(out, secret ? *secret : "");
    putItem(out, again ? "yes" : "no");
    putItem(out, std::getenv(rt::os::kSecretFdVariable) ? "set" : "unset");
    putItem(out, std::to_string(getppid()));
    putItem(out, std::to_string(argv.size() - 4));
    for (size_t i = 4; i < argv.size(); ++i) putItem(out, argv[i]);
    const std::string report = argv[2];
    writeFile(report + ".part", out);
    std::rename((report + ".part").c_str(), report.c_str());
    if (argv[3] != "-") {
        const int hold = open(argv[3].c_str(), O_RDONLY);
        char c;
        while (hold >= 0 && read(hold, &c, 1) > 0) {
        }
    }
    _exit(0);
}

const bool helperChecked = [] {
    const std::vector<std::string> argv = splitNul(readFile("/proc/self/cmdline"));
    if (argv.size() >= 4 && argv[1] == kHelperFlag) runHelper(argv);
    return true;
}();

struct HelperReport {
    std::string fdsBefore, fdsAfter;
    bool hadSecret = false;
    std::string secret;
    bool secondTake = false;
    std::string variable;
    pid_t parent = 0;
    std::vector<std::string> args;
};

HelperReport parseReport(const std::string& text) {
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t colon = text.find(':', pos);
        const size_t len = std::stoul(text.substr(pos, colon - pos));
        items.push_back(text.substr(colon + 1, len));
        pos = colon + 1 + len + 1;
    }
    HelperReport r;
    r.fdsBefore = items.at(0);
    r.fdsAfter = items.at(1);
    r.hadSecret = items.at(2) == "yes";
    r.secret = items.at(3);
    r.secondTake = items.at(4) == "yes";
    r.variable = items.at(5);
    r.parent = std::stoi(items.at(6));
    const size_t n = std::stoul(items.at(7));
    for (size_t i = 0; i < n; ++i) r.args.push_back(items.at(8 + i));
    return r;
}

bool waitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Lets a helper blocked on its hold FIFO go.
void release(const std::string& fifo) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orbos-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- account and host ----------------------------------------------------------------------

TEST(Account, NameIsTheEffectiveUsersLoginName) {
    QProcess id;
    id.start(QStringLiteral("id"), {QStringLiteral("-un")});
    ASSERT_TRUE(id.waitForFinished(30000));
    const std::string expected = QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed().toStdString();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(rt::os::accountName(), expected);
}

TEST(Account, NameIgnoresTheEnvironment) {
    const struct {
        const char* name;
        std::optional<std::string> value;
    } saved[] = {{"USER", std::getenv("USER") ? std::optional<std::string>(std::getenv("USER")) : std::nullopt},
                 {"LOGNAME",
                  std::getenv("LOGNAME") ? std::optional<std::string>(std::getenv("LOGNAME")) : std::nullopt}};
    for (const auto& v : saved) setenv(v.name, "somebody-else", 1);
    const std::string name = rt::os::accountName();
    for (const auto& v : saved) {
        if (v.value)
            setenv(v.name, v.value->c_str(), 1);
        else
            unsetenv(v.name);
    }
    EXPECT_NE(name, "somebody-else");
}

TEST(Account, DomainAndHost) {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(rt::os::hostName(), std::string(host));
    const std::string domain = rt::os::accountDomain();
    EXPECT_FALSE(domain.empty());
    EXPECT_NE(domain.front(), '.');
    EXPECT_NE(domain.back(), '.');
    const std::string h = host;
    if (h.find('.') != std::string::npos) {
        EXPECT_EQ(domain, h.substr(h.find('.') + 1));
    }
}

// ---- files ---------------------------------------------------------------------------------

TEST(Files, FileExistsOnlyForRegularFiles) {
    TempDir dir;
    writeFile(dir / "plain", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "plain", dir / "link");
    fs::create_symlink(dir / "gone", dir / "dangling");
    const struct {
        std::string path;
        bool exists;
    } cases[] = {
        {dir / "plain", true},     {dir / "link", true}, {dir / "folder", false},      {dir / "missing", false},
        {dir / "dangling", false}, {"", false},          {dir / "plain/below", false},
    };
    for (const auto& c : cases) EXPECT_EQ(rt::os::fileExists(c.path), c.exists) << c.path;
}

// A whole file, also one larger than a read's buffer and one holding NUL bytes; a failure says why
// and tells a missing file from one that cannot be read.
TEST(Files, ReadFileReadsTheWholeFileOrSaysWhy) {
    TempDir dir;
    std::string big(200000, 'x');
    big[100000] = '\0';
    writeFile(dir / "big", big);
    writeFile(dir / "empty", "");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "big", dir / "link");
    const struct {
        std::string path;
        std::optional<std::string> content;
        bool missing;
    } cases[] = {
        {dir / "big", big, false},
        {dir / "link", big, false},
        {dir / "empty", "", false},
        {dir / "missing", std::nullopt, true},
        {dir / "folder", std::nullopt, false},
        {dir / "big/below", std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::string error = "untouched";
        bool missing = !c.missing;
        const std::optional<std::string> read = rt::os::readFile(c.path, &error, &missing);
        EXPECT_EQ(read, c.content) << c.path;
        EXPECT_EQ(missing, c.missing) << c.path;
        if (c.content)
            EXPECT_EQ(error, "untouched") << c.path;
        else
            EXPECT_EQ(error.rfind("cannot read " + c.path + ": ", 0), 0u) << c.path << ": " << error;
    }
    EXPECT_EQ(rt::os::readFile(dir / "big"), big);  // error and missing are optional
}

class DirectoryListing : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "a.txt", "abc");
        writeFile(dir / "B.INI", "12345");
        writeFile(dir / "README", "r");
        writeFile(dir / ".hidden", "h");
        fs::create_directory(dir / "sub");
        fs::create_directory(dir / ".hdir");
        writeFile(dir / "sub/inner.txt", "i");
        std::tm when{};
        when.tm_year = 2021 - 1900;
        when.tm_mon = 2;
        when.tm_mday = 4;
        when.tm_hour = 5;
        when.tm_min = 6;
        when.tm_sec = 7;
        when.tm_isdst = -1;
        const timespec times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.txt").c_str(), times, 0), 0);
    }
    TempDir dir;
};

TEST_F(DirectoryListing, SelectsByPatternAndAttributes) {
    struct Case {
        std::string pattern;
        std::string include;
        std::vector<std::pair<std::string, std::string>> expected;  // name, attributes
    };
    const std::string d = dir.path();
    const std::vector<Case> cases = {
        {d, "DH", {{".hdir", "DH"}, {".hidden", "H"}, {"B.INI", ""}, {"README", ""}, {"a.txt", ""}, {"sub", "D"}}},
        {d + "/",
         "DH",
         {{".hdir", "DH"}, {".hidden", "H"}, {"B.INI", ""}, {"README", ""}, {"a.txt", ""}, {"sub", "D"}}},
        {d, "", {{"B.INI", ""}, {"README", ""}, {"a.txt", ""}}},
        {d, "D", {{"B.INI", ""}, {"README", ""}, {"a.txt", ""}, {"sub", "D"}}},
        {d, "H", {{".hidden", "H"}, {"B.INI", ""}, {"README", ""}, {"a.txt", ""}}},
        {d + "/*.ini", "", {{"B.INI", ""}}},
        {d + "/*.*", "", {{"B.INI", ""}, {"README", ""}, {"a.txt", ""}}},
        {d + "/*", "D", {{"B.INI", ""}, {"README", ""}, {"a.txt", ""}, {"sub", "D"}}},
        {d + "/?.txt", "", {{"a.txt", ""}}},
        {d + "/a.txt", "", {{"a.txt", ""}}},
        {d + "/sub/*.txt", "", {{"inner.txt", ""}}},
        {d + "/*.none", "DH", {}},
        {d + "/missing", "DH", {}},
        {d + "/missing/*.*", "DH", {}},
        {d + "/a.txt/*", "DH", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& e : rt::os::directoryList(c.pattern, c.include)) got.emplace_back(e.name, e.attributes);
        EXPECT_EQ(got, c.expected) << c.pattern << " [" << c.include << "]";
    }
}

TEST_F(DirectoryListing, SizeDateAndTime) {
    const auto entries = rt::os::directoryList(dir.path(), "D");
    auto find = [&](const std::string& name) {
        return *std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
    };
    const auto a = find("a.txt");
    EXPECT_EQ(a.size, 3);
    EXPECT_EQ(a.date.dtos(), "20210304");
    EXPECT_EQ(a.time, "05:06:07");
    EXPECT_EQ(find("B.INI").size, 5);
    EXPECT_EQ(find("sub").size, 0);
    EXPECT_FALSE(find("sub").date.empty());
}

TEST(Copy, ReplacesAnExistingTargetAndKeepsItsPermissions) {
    TempDir dir;
    writeFile(dir / "source", std::string("new content\n\0with a NUL", 23));
    writeFile(dir / "target", "old content that is longer than the new one............");
    chmod((dir / "source").c_str(), 0600);
    chmod((dir / "target").c_str(), 0640);
    std::string error;
    ASSERT_TRUE(rt::os::copyFile(dir / "source", dir / "target", &error)) << error;
    EXPECT_EQ(readFile(dir / "target"), readFile(dir / "source"));
    struct stat st {};
    ASSERT_EQ(stat((dir / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"source", "target"}));
}

TEST(Copy, NewTargetTakesTheSourcesPermissions) {
    TempDir dir;
    writeFile(dir / "secret", "k");
    chmod((dir / "secret").c_str(), 0600);
    std::string error;
    ASSERT_TRUE(rt::os::copyFile(dir / "secret", dir / "copy", &error)) << error;
    struct stat st {};
    ASSERT_EQ(stat((dir / "copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(dir / "copy"), "k");
}

TEST(Copy, FailuresLeaveTheTargetAsItWas) {
    TempDir dir;
    writeFile(dir / "source", "new");
    writeFile(dir / "target", "old");
    writeFile(dir / "plainfile", "p");
    fs::create_directory(dir / "adir");
    const struct {
        const char* what;
        std::string from, to;
        std::string named;  // a name the reason must mention
    } cases[] = {
        {"missing source", dir / "nothing", dir / "target", "nothing"},
        {"source is a folder", dir / "adir", dir / "target", "adir"},
        {"target folder missing", dir / "source", dir / "nofolder/target", "nofolder"},
        {"target under a regular file", dir / "source", dir / "plainfile/target", "plainfile"},
        {"target is a folder", dir / "source", dir / "adir", "adir"},
        {"no target", dir / "source", "", ""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(rt::os::copyFile(c.from, c.to, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(readFile(dir / "target"), "old") << c.what;
        EXPECT_EQ(readFile(dir / "plainfile"), "p") << c.what;
        EXPECT_TRUE(fs::is_empty(dir / "adir")) << c.what;
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"adir", "plainfile", "source", "target"})) << c.what;
    }
}

TEST(ReplaceFile, WritesThroughASymbolicLink) {
    TempDir dir;
    writeFile(dir / "real", "old");
    fs::create_symlink("real", dir / "link");
    std::string error;
    ASSERT_TRUE(rt::os::replaceFile(dir / "link", "new", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readFile(dir / "real"), "new");
}

// ---- detached start ------------------------------------------------------------------------

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

class DetachedStart : public ::testing::Test {
protected:
    TempDir dir;
    std::string report = dir / "report";
    std::string hold = dir / "hold";
    void SetUp() override { ASSERT_EQ(mkfifo(hold.c_str(), 0600), 0); }
};

TEST_F(DetachedStart, ArgumentsArriveUnharmedAndTheSecretOnlyThroughTheChannel) {
    const std::string marker = dir / "shell-ran";
    const std::vector<std::string> args = {
        "plain",
        "two words",
        "  padded  ",
        "quote\"d 'single'",
        "semi;colon && echo x",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "",
        "back\\slash",
        "*",
        "line\nbreak",
        "Ünïcödé 中文",
    };
    struct Case {
        const char* what;
        std::optional<std::string> secret;
    };
    const std::vector<Case> cases = {
        {"with a secret", std::string("s3cr3t P\xC3\xA4ss;$(x) 'q'")},
        {"with an empty secret", std::string()},
        {"without a secret", std::nullopt},
    };
    // A descriptor of ours without close-on-exec, and a secret variable we were started with: neither
    // may reach the program.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    setenv(rt::os::kSecretFdVariable, "3", 1);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(report);
        std::vector<std::string> argv = {kHelperFlag, report, hold};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string error;
        const pid_t pid = c.secret ? rt::os::startDetached(selfPath(), argv, std::string_view(*c.secret), &error)
                                   : rt::os::startDetached(selfPath(), argv, std::nullopt, &error);
        ASSERT_GT(pid, 0) << error;
        // Detached: not our child, and the intermediate process is already reaped.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
        const pid_t anyChild = waitpid(-1, nullptr, WNOHANG);
        const int waitError = errno;
        EXPECT_EQ(anyChild, -1);
        EXPECT_EQ(waitError, ECHILD);

        ASSERT_TRUE(waitForFile(report));
        const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ");
        release(hold);

        std::vector<std::string> expectedArgv = {selfPath()};
        expectedArgv.insert(expectedArgv.end(), argv.begin(), argv.end());
        EXPECT_EQ(splitNul(cmdline), expectedArgv);
        const std::vector<std::string> env = splitNul(environ);
        const bool hasVariable = std::find(env.begin(), env.end(), "ORB_SECRET_FD=3") != env.end();
        EXPECT_EQ(hasVariable, c.secret.has_value());
        if (c.secret && !c.secret->empty()) {
            EXPECT_EQ(cmdline.find(*c.secret), std::string::npos);
            EXPECT_EQ(environ.find(*c.secret), std::string::npos);
        }

        const HelperReport r = parseReport(readFile(report));
        EXPECT_EQ(r.args, args);
        EXPECT_EQ(r.hadSecret, c.secret.has_value());
        if (c.secret) {
            EXPECT_EQ(r.secret, *c.secret);
        }
        EXPECT_FALSE(r.secondTake);
        EXPECT_EQ(r.variable, "unset");
        EXPECT_EQ(r.fdsBefore, c.secret ? "0,1,2,3," : "0,1,2,");
        EXPECT_EQ(r.fdsAfter, "0,1,2,");
        EXPECT_NE(r.parent, getpid());
        EXPECT_FALSE(fs::exists(marker));
    }
    unsetenv(rt::os::kSecretFdVariable);
    close(stray);
}

TEST_F(DetachedStart, ProgramsFoundInPath) {
    // A bare name is looked up in PATH.
    std::string error;
    const pid_t pid = rt::os::startDetached("true", {}, std::nullopt, &error);
    EXPECT_GT(pid, 0) << error;
}

TEST_F(DetachedStart, FailuresReportAReason) {
    writeFile(dir / "not-executable", "#!/bin/sh\n");
    chmod((dir / "not-executable").c_str(), 0644);
    const std::string tooLong(1 << 20, 's');
    const struct {
        const char* what;
        std::string program;
        std::optional<std::string> secret;
        std::string named;
    } cases[] = {
        {"missing program", dir / "nothing-here", std::nullopt, "nothing-here"},
        {"unknown name in PATH", "orb-no-such-program-xyz", std::nullopt, "orb-no-such-program-xyz"},
        {"a folder", dir.path(), std::nullopt, dir.path()},
        {"not executable", dir / "not-executable", std::nullopt, "not-executable"},
        {"secret too long", selfPath(), tooLong, "secret"},
        {"no program", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        std::string error;
        const pid_t pid =
            c.secret ? rt::os::startDetached(c.program, {kHelperFlag, report, "-"}, std::string_view(*c.secret), &error)
                     : rt::os::startDetached(c.program, {kHelperFlag, report, "-"}, std::nullopt, &error);
        EXPECT_EQ(pid, -1) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
        if (c.secret) {
            EXPECT_EQ(error.find(*c.secret), std::string::npos) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// ---- the descriptor owner ------------------------------------------------------------------

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int openDevNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

static_assert(!std::is_copy_constructible_v<rt::os::detail::Fd> && !std::is_copy_assignable_v<rt::os::detail::Fd>,
              "two owners of one descriptor would close it twice");

TEST(DescriptorOwner, ClosesWhatItHoldsExactlyOnce) {
    using rt::os::detail::Fd;
    // Moved: the new owner closes it, the old one nothing.
    const int moved = openDevNull();
    {
        Fd to;
        {
            Fd from(moved);
            to = std::move(from);
            EXPECT_FALSE(from);  // NOLINT(bugprone-use-after-move): the moved-from owner is what is checked
        }
        EXPECT_TRUE(isOpen(moved)) << "the moved-from owner closed the descriptor";
        EXPECT_EQ(to.get(), moved);
    }
    EXPECT_FALSE(isOpen(moved)) << "the owner left it open";

    // Given another: the one held before is closed.
    const int first = openDevNull();
    const int second = openDevNull();
    {
        Fd fd(first);
        fd = Fd(second);
        EXPECT_FALSE(isOpen(first));
        EXPECT_TRUE(isOpen(second));
    }
    EXPECT_FALSE(isOpen(second));

    // Closed early, by reset or by close: the number the system gives the next open is not closed
    // again by the owner.
    for (const bool byReset : {true, false}) {
        const int early = openDevNull();
        int reused = -1;
        {
            Fd fd(early);
            if (byReset)
                fd.reset();
            else
                EXPECT_EQ(fd.close(), 0);
            reused = openDevNull();
            ASSERT_EQ(reused, early) << "the system gave the next open another number";
        }
        EXPECT_TRUE(isOpen(reused)) << "the owner closed a descriptor twice (" << (byReset ? "reset" : "close") << ")";
        close(reused);
    }

    // Given up: the caller owns it.
    const int released = openDevNull();
    int kept = -1;
    {
        Fd fd(released);
        kept = fd.release();
    }
    EXPECT_EQ(kept, released);
    EXPECT_TRUE(isOpen(kept));
    close(kept);
}

TEST(DescriptorOwner, RetriesWhatASignalInterrupted) {
    // A read on an empty pipe, interrupted by a signal whose handler does not restart it: the
    // retry waits on until the data is there.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const rt::os::detail::Fd readEnd(fds[0]), writeEnd(fds[1]);
    struct sigaction action {
    }, old{};
    action.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);  // no SA_RESTART
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(rt::os::detail::writeAll(writeEnd.get(), "x"));
    });
    char c = 0;
    const ssize_t n = rt::os::detail::readSome(readEnd.get(), &c, 1);
    writer.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(c, 'x');
}

TEST(TakeSecret, NothingWithoutAChannel) {
    const struct {
        const char* what;
        const char* variable;  // nullptr: unset
        bool openRegularFileAt3;
    } cases[] = {
        {"no variable", nullptr, false},
        {"not a number", "x3", false},
        {"closed descriptor", "999", false},
        {"a regular file, not a pipe", "3", true},
    };
    for (const auto& c : cases) {
        int file = -1;
        if (c.openRegularFileAt3) {
            file = open("/proc/self/exe", O_RDONLY);
            ASSERT_GE(file, 0);
        }
        if (c.variable) {
            const std::string v = c.openRegularFileAt3 ? std::to_string(file) : c.variable;
            setenv(rt::os::kSecretFdVariable, v.c_str(), 1);
        } else {
            unsetenv(rt::os::kSecretFdVariable);
        }
        EXPECT_FALSE(rt::os::takeSecret().has_value()) << c.what;
        EXPECT_EQ(std::getenv(rt::os::kSecretFdVariable), nullptr) << c.what;
        if (file >= 0) {
            EXPECT_EQ(fcntl(file, F_GETFD), 0) << c.what << ": a descriptor that is not the channel stays open";
            close(file);
        }
    }
}

}  // namespace
