// Record locks and appends between real processes on one embedded database.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "table_fixture.h"

using rt::Value;
using namespace rt::table;

namespace {

// A worker process with a pipe to its standard input and one from its standard output.
struct Worker {
    pid_t pid = -1;
    int in = -1;   // we write here
    int out = -1;  // we read here

    static Worker start(const std::vector<std::string>& args) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
        Worker w;
        w.pid = fork();
        if (w.pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            std::vector<char*> argv;
            std::string exe = TABLE_WORKER;
            argv.push_back(exe.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        w.in = toChild[1];
        w.out = fromChild[0];
        return w;
    }
    std::string readLine() const {
        std::string line;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    int wait() {
        if (in >= 0) close(in);
        in = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        if (out >= 0) close(out);
        out = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

class LockTest : public testutil::TempDb {
protected:
    void SetUp() override {
        TempDb::SetUp();
        engine().create("USERMENU", {{"TAG", FieldType::Character, 8, 0}, {"SEQ", FieldType::Numeric, 6, 0}});
        ASSERT_TRUE(areas().use(engine(), "USERMENU", "", false, 1));
        Table& t = areas().table();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(t.append());
            t.unlock();
        }
    }
};

TEST_F(LockTest, ARecordHeldByAnotherProcessIsRefusedUntilThatProcessDies) {
    Worker holder = Worker::start({"lock", path_, "USERMENU", "2"});
    ASSERT_EQ(holder.readLine(), "locked");
    Table& t = areas().table();
    EXPECT_FALSE(t.lock(2, 1));
    EXPECT_FALSE(t.lock(2, 3));  // three attempts, then it gives up
    EXPECT_TRUE(t.lock(1, 1));   // other records are free
    t.unlock();

    // The holder is killed without a chance to clean up: its lock is gone at once.
    kill(holder.pid, SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    EXPECT_TRUE(t.lock(2, 1));

    // Now we hold it, and a new process is refused.
    Worker second = Worker::start({"lock", path_, "USERMENU", "2"});
    EXPECT_EQ(second.readLine(), "busy");
    second.wait();
    t.unlock();
}

TEST_F(LockTest, TwoWorkAreasOfOneProcessLockLikeTwoClients) {
    areas().select(2);
    ASSERT_TRUE(areas().use(engine(), "USERMENU", "OTHER", false, 1));
    Table& a = areas().table(1);
    Table& b = areas().table(2);
    ASSERT_TRUE(a.lock(3, 1));
    EXPECT_FALSE(b.lock(3, 1));
    a.unlock();
    EXPECT_TRUE(b.lock(3, 1));
}

TEST_F(LockTest, EightProcessesAppendingAtOnceLoseNothing) {
    constexpr int kProcesses = 8;
    constexpr int kEach = 150;
    std::vector<Worker> workers;
    for (int p = 0; p < kProcesses; ++p)
        workers.push_back(Worker::start({"append", path_, "USERMENU", std::to_string(kEach), "W" + std::to_string(p)}));
    for (auto& w : workers) {
        EXPECT_EQ(w.readLine(), "done");
        EXPECT_EQ(w.wait(), 0);
    }
    Table& t = areas().table();
    std::set<int64_t> recnos;
    std::map<std::string, std::set<int>> seen;
    int records = 0;
    for (t.goTop(); !t.eof(); t.skip(1)) {
        recnos.insert(t.recno());
        const std::string tag = rt::text::trim(t.get("TAG").text());
        if (tag.empty()) continue;  // the fixture's three blank records
        ++records;
        EXPECT_TRUE(seen[tag].insert(static_cast<int>(t.get("SEQ").number())).second) << tag;
    }
    EXPECT_EQ(records, kProcesses * kEach);
    EXPECT_EQ(recnos.size(), static_cast<size_t>(kProcesses * kEach + 3));
    ASSERT_EQ(seen.size(), static_cast<size_t>(kProcesses));
    for (const auto& [tag, seqs] : seen) {
        EXPECT_EQ(seqs.size(), static_cast<size_t>(kEach)) << tag;
        EXPECT_EQ(*seqs.begin(), 1);
        EXPECT_EQ(*seqs.rbegin(), kEach);
    }
}

}  // namespace
