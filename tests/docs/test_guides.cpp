// The shell blocks of the README and the guides, run as a reader runs them after the README's
// set-up: one case per file, its blocks in order in one folder that stands for the repository, on
// a terminal, with no display. The rules a block follows are in docs/testing.md ("The guides'
// procedures"); this file is their only reader.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "test_env.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The host name the guides give the site's database server.
constexpr const char* kServerName = "db.example.lan";
// Typed at every password prompt of a block.
constexpr const char* kPassword = "Procedure#2026";
// What a block may take before it is stopped.
constexpr auto kBlockTime = std::chrono::seconds(280);

struct Block {
    int line = 0;                       // of its opening fence
    std::string script;                 // the commands, as written
    std::optional<std::string> notRun;  // the reason it is not run
    std::vector<std::string> expected;  // the lines of the text block after it
};

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The fenced blocks of a markdown text: the shell ones (sh, bash) with a "not run" mark on the
// line before the fence and the text block that follows them.
std::vector<Block> shellBlocks(const std::string& markdown) {
    std::vector<std::string> lines;
    std::istringstream in(markdown);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<Block> blocks;
    static const std::regex notRun(R"(^<!--\s*not run:\s*(.*\S)\s*-->$)");
    bool afterShell = false;  // only blank lines since the last shell block closed
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string t = trim(lines[i]);
        if (t.rfind("```", 0) != 0) {
            if (!t.empty()) afterShell = false;
            continue;
        }
        const std::string kind = trim(t.substr(3));
        std::string body;
        const size_t open = i;
        for (++i; i < lines.size() && trim(lines[i]).rfind("```", 0) != 0; ++i) body += lines[i] + "\n";
        if (kind == "sh" || kind == "bash") {
            Block b;
            b.line = static_cast<int>(open) + 1;
            b.script = body;
            size_t prev = open;
            while (prev > 0 && trim(lines[prev - 1]).empty()) --prev;
            std::smatch m;
            const std::string before = prev > 0 ? trim(lines[prev - 1]) : std::string();
            if (std::regex_match(before, m, notRun)) b.notRun = m[1];
            blocks.push_back(b);
            afterShell = true;
            continue;
        }
        if (kind == "text" && afterShell && !blocks.back().notRun) {
            std::istringstream text(body);
            for (std::string l; std::getline(text, l);)
                if (!trim(l).empty()) blocks.back().expected.push_back(trim(l));
        }
        afterShell = false;
    }
    return blocks;
}

struct Outcome {
    int status = -1;
    bool timedOut = false;
    std::string output;  // the terminal's, carriage returns taken out
};

// Runs bash with the script on a new pseudo-terminal, in a session of its own; a line left open
// with ": " at its end while the program waits is a prompt, answered with kPassword.
Outcome runOnTerminal(const fs::path& script, const std::map<std::string, std::string>& environment) {
    Outcome o;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        o.output = "forkpty failed";
        return o;
    }
    if (pid == 0) {
        clearenv();
        for (const auto& [k, v] : environment) setenv(k.c_str(), v.c_str(), 1);
        execl("/bin/bash", "bash", "--noprofile", "--norc", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string raw;
    size_t answered = 0;  // output up to here has had its prompt answered
    const auto until = Clock::now() + kBlockTime;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, 400);
        if (ready > 0) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // the terminal's last program ended
            raw.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (Clock::now() > until) {
            o.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        const size_t lineStart = raw.rfind('\n') == std::string::npos ? 0 : raw.rfind('\n') + 1;
        if (raw.size() > answered && raw.size() >= 2 && raw.compare(raw.size() - 2, 2, ": ") == 0 &&
            lineStart >= answered) {
            const std::string answer = std::string(kPassword) + "\n";
            if (write(master, answer.data(), answer.size()) < 0) break;
            answered = raw.size();
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (char c : raw)
        if (c != '\r') o.output.push_back(c);
    return o;
}

// A line of a text block as a pattern: "..." stands for any text.
std::regex linePattern(const std::string& line) {
    std::string pattern;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 3, "...") == 0) {
            pattern += ".*";
            i += 2;
            continue;
        }
        if (std::string("\\^$.|?*+()[]{}").find(line[i]) != std::string::npos) pattern += '\\';
        pattern += line[i];
    }
    return std::regex(pattern);
}

// The first expected line that is not found, in order, among the output's lines; empty when all are.
std::string missingLine(const std::vector<std::string>& expected, const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    size_t at = 0;
    for (const std::string& e : expected) {
        const std::regex p = linePattern(e);
        while (at < lines.size() && !std::regex_search(lines[at], p)) ++at;
        if (at == lines.size()) return e;
        ++at;
    }
    return {};
}

// The guides: the README and docs/*.md.
std::vector<std::string> guides() {
    std::vector<std::string> files = {"README.md"};
    std::vector<std::string> docs;
    for (const auto& e : fs::directory_iterator(fs::path(ORB_SOURCE_DIR) / "docs"))
        if (e.path().extension() == ".md") docs.push_back("docs/" + e.path().filename().string());
    std::sort(docs.begin(), docs.end());
    files.insert(files.end(), docs.begin(), docs.end());
    return files;
}

class GuideTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orb-guide-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The repository as a reader has it: its files, the build, and no client folder yet.
        for (const auto& e : fs::directory_iterator(ORB_SOURCE_DIR)) {
            const std::string name = e.path().filename().string();
            if (name == "client" || name == ".git" || name.rfind("build", 0) == 0) continue;
            fs::create_symlink(e.path(), root_ / name);
        }
        fs::create_symlink(ORB_BUILD_DIR, root_ / "build");
        state_ = root_ / ".procedure";
        fs::create_directories(state_);
    }
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }

    // Runs a block's commands in the shell state the previous block left; the outcome.
    Outcome run(const std::string& commands, const std::map<std::string, std::string>& environment, int n) {
        const fs::path block = state_ / ("block-" + std::to_string(n) + ".sh");
        testutil::writeFile(block, commands);
        std::ostringstream s;
        s << "cd " << root_ << "\n"
          << "[ -f " << state_ / "env"
          << " ] && . " << state_ / "env"
          << "\n"
          << "[ -f " << state_ / "cwd"
          << " ] && cd \"$(cat " << state_ / "cwd"
          << ")\"\n"
          << "trap 'export -p > " << state_ / "env"
          << "; pwd > " << state_ / "cwd"
          << "' EXIT\n"
          << "set -e\n"
          << ". " << block << "\n";
        const fs::path runner = state_ / "run.sh";
        testutil::writeFile(runner, s.str());
        return runOnTerminal(runner, environment);
    }

    fs::path root_, state_;
};

std::string caseName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name;
    for (char c : info.param) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

// Every shell block of the file runs as written and ends with status 0, its output holding the
// lines of the text block after it; a block marked "not run" gives its reason.
TEST_P(GuideTest, EveryBlockRunsAsWritten) {
    const std::vector<Block> blocks = shellBlocks(testutil::readFile(fs::path(ORB_SOURCE_DIR) / GetParam()));
    if (std::none_of(blocks.begin(), blocks.end(), [](const Block& b) { return !b.notRun; }))
        GTEST_SKIP() << "no shell block to run";
    const bool needsServer = std::any_of(blocks.begin(), blocks.end(), [](const Block& b) {
        return !b.notRun && b.script.find(kServerName) != std::string::npos;
    });

    // The reader's environment: the build and client folders of the repository folder, no display.
    std::map<std::string, std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        if (eq != std::string::npos) environment[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const char* gone : {"DISPLAY", "WAYLAND_DISPLAY", "ORBDESK_CLIENT_DIR", "ORBDESK_SITE_KEY_FILE", "PGHOST",
                             "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE"})
        environment.erase(gone);
    environment["BUILD_DIR"] = ORB_BUILD_DIR;
    environment["CLIENT_DIR"] = (root_ / "client").string();
    environment["JOBS"] = "2";
    environment["TERM"] = "dumb";

    // A server of the file's own, whose administrator the server-side commands run as.
    std::optional<testutil::PgOwnCluster> server;
    std::string serverAddress;
    if (needsServer && !testutil::env("ORB_PG_HOST").empty()) {
        server.emplace();
        ASSERT_TRUE(server->ok()) << server->error();
        const auto& v = server->variables();
        serverAddress = v.at("ORB_PG_TCP_HOST") + ":" + v.at("ORB_PG_PORT");
        environment["PGHOST"] = v.at("ORB_PG_HOST");
        environment["PGPORT"] = v.at("ORB_PG_PORT");
        environment["PGUSER"] = v.at("ORB_PG_USER");
        environment["PGPASSWORD"] = v.at("ORB_PG_PASSWORD");
    }

    // After the README's set-up.
    const Outcome setUp = run("bash scripts/run.sh\n", environment, 0);
    ASSERT_EQ(setUp.status, 0) << setUp.output;

    int n = 0, skipped = 0;
    for (const Block& b : blocks) {
        ++n;
        SCOPED_TRACE(GetParam() + ":" + std::to_string(b.line));
        if (b.notRun) continue;
        if (b.script.find("scripts/test.sh") != std::string::npos) {  // it would run this test again
            ADD_FAILURE() << "the block at line " << b.line
                          << " runs the test command; mark it <!-- not run: REASON -->:\n"
                          << b.script;
            continue;
        }
        std::string script = b.script;
        if (script.find(kServerName) != std::string::npos) {
            if (!server) {
                ++skipped;
                continue;
            }
            for (size_t at; (at = script.find(kServerName)) != std::string::npos;)
                script.replace(at, std::string(kServerName).size(), serverAddress);
        }
        const Outcome o = run(script, environment, n);
        std::cout << "---- " << GetParam() << ":" << b.line << " (status " << o.status << ")\n" << o.output;
        EXPECT_FALSE(o.timedOut) << "still running after " << kBlockTime.count() << " s:\n" << o.output;
        ASSERT_EQ(o.status, 0) << "the block at line " << b.line << " failed:\n" << b.script << "\n" << o.output;
        const std::string missing = missingLine(b.expected, o.output);
        EXPECT_EQ(missing, "") << "the block at line " << b.line << " did not print it:\n" << o.output;
    }
    if (skipped) std::cout << "skipped " << skipped << " server blocks: " << testutil::kNoCluster << "\n";
}

INSTANTIATE_TEST_SUITE_P(Guides, GuideTest, ::testing::ValuesIn(guides()), caseName);

// The block format itself: fences, the "not run" mark, the text block's patterns.
TEST(GuideBlocks, TheReaderFindsShellBlocksMarksAndExpectedLines) {
    const std::string md =
        "# A guide\n"
        "```sh\necho one\n```\n"
        "\n```text\nprints one\n...any...\n```\n"
        "<!-- not run: starts a window -->\n\n```bash\nxterm\n```\n"
        "```text\nnot an expectation of a block not run\n```\n"
        "```\nplain fence\n```\n"
        "```text\nafter a plain fence: no expectation\n```\n";
    const std::vector<Block> blocks = shellBlocks(md);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].script, "echo one\n");
    EXPECT_EQ(blocks[0].expected, (std::vector<std::string>{"prints one", "...any..."}));
    EXPECT_FALSE(blocks[0].notRun);
    EXPECT_EQ(blocks[1].notRun, std::optional<std::string>("starts a window"));
    EXPECT_TRUE(blocks[1].expected.empty());

    EXPECT_EQ(missingLine({"a ... c", "d"}, "x\na b c\nd\n"), "");
    EXPECT_EQ(missingLine({"d", "a ... c"}, "a b c\nd\n"), "a ... c");  // in order
    EXPECT_EQ(missingLine({"(1+1)"}, "2\n"), "(1+1)");                  // no pattern but "..."
}

}  // namespace
