// Record locks, appends and walks between real processes on one database, on both engines.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

class LockTest : public testutil::EngineDb {
protected:
    void SetUp() override {
        EngineDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        engine().create("USERMENU", {{"TAG", FieldType::Character, 8, 0}, {"SEQ", FieldType::Numeric, 6, 0}});
        ASSERT_TRUE(areas().use(engine(), "USERMENU", "", false, 1));
        Table& t = areas().table();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(t.append());
            t.unlock();
        }
    }
};

TEST_P(LockTest, ARecordHeldByAnotherProcessIsRefusedUntilThatProcessDies) {
    Worker holder = Worker::start({"lock", workerTarget(), "USERMENU", "2"});
    ASSERT_EQ(holder.readLine(), "locked");
    Table& t = areas().table();
    EXPECT_FALSE(t.lock(2, 1));
    EXPECT_FALSE(t.lock(2, 3));  // three attempts, then it gives up
    EXPECT_TRUE(t.lock(1, 1));   // other records are free
    t.unlock();

    // The holder is killed without a chance to clean up: its lock goes with it (on the server
    // as soon as the server sees the connection end, so a few attempts).
    kill(holder.pid, SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    EXPECT_TRUE(t.lock(2, 50));

    // Now we hold it, and a new process is refused.
    Worker second = Worker::start({"lock", workerTarget(), "USERMENU", "2"});
    EXPECT_EQ(second.readLine(), "busy");
    second.wait();
    t.unlock();
}

TEST_P(LockTest, TwoWorkAreasOfOneProcessLockLikeTwoClients) {
    areas().select(2);
    ASSERT_TRUE(areas().use(engine(), "USERMENU", "OTHER", false, 1));
    Table& a = areas().table(1);
    Table& b = areas().table(2);
    ASSERT_TRUE(a.lock(3, 1));
    EXPECT_FALSE(b.lock(3, 1));
    a.unlock();
    EXPECT_TRUE(b.lock(3, 1));
}

// The one-step writes: writeRecord is refused, writing nothing, while another process or another
// work area holds the record, and holds the lock only for the write; addRecord leaves no lock.
TEST_P(LockTest, OneStepWritesHoldTheRecordLockOnlyForTheWrite) {
    Table& t = areas().table();
    Worker holder = Worker::start({"lock", workerTarget(), "USERMENU", "2"});
    ASSERT_EQ(holder.readLine(), "locked");
    EXPECT_FALSE(t.writeRecord(2, {{"TAG", Value("mine")}}, 2));
    EXPECT_TRUE(t.eof());
    kill(holder.pid, SIGKILL);
    holder.wait();
    ASSERT_TRUE(t.writeRecord(2, {{"TAG", Value("mine")}, {"seq", Value(7)}}, 50));
    EXPECT_EQ(t.recno(), 2);
    EXPECT_EQ(t.get("TAG").text(), "mine    ");
    EXPECT_EQ(t.get("SEQ").number(), 7);
    Worker next = Worker::start({"lock", workerTarget(), "USERMENU", "2"});
    EXPECT_EQ(next.readLine(), "locked") << "the lock was not given back";
    next.wait();

    areas().select(2);
    ASSERT_TRUE(areas().use(engine(), "USERMENU", "OTHER", false, 1));
    Table& other = areas().table(2);
    ASSERT_TRUE(other.lock(3, 1));
    EXPECT_FALSE(t.writeRecord(3, {{"SEQ", Value(1)}}, 1));
    other.goTo(3);
    EXPECT_EQ(other.get("SEQ").number(), 0);
    other.unlock();

    const int64_t added = t.addRecord({{"TAG", Value("new")}});
    ASSERT_EQ(added, 4) << t.lastError();
    EXPECT_EQ(t.recno(), added);
    ASSERT_TRUE(other.lock(added, 1)) << "the new record was left locked";
    other.goTo(added);
    EXPECT_EQ(other.get("TAG").text(), "new     ");
    EXPECT_EQ(other.get("SEQ").number(), 0);
    other.unlock();

    // Bad input writes nothing; a record that is not there is not written.
    EXPECT_THROW(t.writeRecord(1, {{"TAG", Value("x")}, {"SEQ", Value(1234567)}}, 1), rt::Error);
    EXPECT_THROW(t.addRecord({{"NOPE", Value(1)}}), rt::Error);
    EXPECT_FALSE(t.writeRecord(added + 5, {{"TAG", Value("x")}}, 1));
    EXPECT_EQ(t.lastRec(), added);
    other.goTo(1);
    EXPECT_EQ(other.get("TAG").text(), std::string(8, ' '));
    EXPECT_TRUE(other.lock(1, 1));
}

// Eight clients add records at once, and in the second round each removes every third of its
// own again: exactly the records that should stay are there, none twice.
TEST_P(LockTest, EightProcessesAddingAndRemovingAtOnceLeaveExactlyTheirRecords) {
    constexpr int kProcesses = 8;
    constexpr int kEach = 150;
    for (const int removeEvery : {0, 3}) {
        SCOPED_TRACE(removeEvery);
        std::vector<Worker> workers;
        for (int p = 0; p < kProcesses; ++p) {
            std::vector<std::string> args = {"append", workerTarget(), "USERMENU", std::to_string(kEach),
                                             "R" + std::to_string(removeEvery) + "W" + std::to_string(p)};
            if (removeEvery) args.push_back(std::to_string(removeEvery));
            workers.push_back(Worker::start(args));
        }
        for (auto& w : workers) {
            EXPECT_EQ(w.readLine(), "done");
            EXPECT_EQ(w.wait(), 0);
        }
        Table& t = areas().table();
        std::set<int64_t> recnos;
        std::map<std::string, std::set<int>> seen;
        for (t.goTop(); !t.eof(); t.skip(1)) {
            EXPECT_TRUE(recnos.insert(t.recno()).second) << t.recno();
            const std::string tag = rt::text::trim(t.get("TAG").text());
            if (tag.rfind("R" + std::to_string(removeEvery), 0) != 0) continue;  // other rounds, blanks
            EXPECT_TRUE(seen[tag].insert(static_cast<int>(t.get("SEQ").number())).second) << tag;
        }
        ASSERT_EQ(seen.size(), static_cast<size_t>(kProcesses));
        std::set<int> expected;
        for (int i = 1; i <= kEach; ++i)
            if (!removeEvery || i % removeEvery != 0) expected.insert(i);
        for (const auto& [tag, seqs] : seen) EXPECT_EQ(seqs, expected) << tag;
        // Every append got its own record number, deleted ones included.
        EXPECT_EQ(t.lastRec(), 3 + kProcesses * kEach * (removeEvery ? 2 : 1));
    }
}

// A walk in index order while another client appends records between the ones walked and
// deletes others: the order stays strictly increasing, records deleted before the walk never
// show, and every record that nobody touched shows exactly once. Once with every skip reading
// from the database, once with read-ahead blocks.
TEST_P(LockTest, AWalkWhileAnotherClientAppendsAndDeletesStaysConsistent) {
    engine().create("T", {{"K", FieldType::Character, 5, 0}});
    areas().select(2);
    ASSERT_TRUE(areas().use(engine(), "T", "", false, 1));
    Table& t = areas().table();
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(t.append());
        char k[8];
        std::snprintf(k, sizeof k, "B%04d", 2 * i);
        t.put("K", Value(k));
        t.unlock();
    }
    t.createIndex("K", "T1");
    t.setIndexes({"T1"});
    Worker churn = Worker::start({"churn", workerTarget(), "T"});
    ASSERT_EQ(churn.readLine(), "phase1");
    for (const int readAheadMs : {0, 50}) {
        setReadAheadAge(readAheadMs);
        std::vector<std::string> keys;
        int n = 0;
        for (t.seek(Value("B")); !t.eof() && t.get("K").text().rfind("B", 0) == 0; t.skip(1)) {
            EXPECT_FALSE(t.deleted());
            keys.push_back(t.get("K").text());
            if (++n % 25 == 0) usleep(20000);  // let blocks grow old while the other client works
        }
        for (size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]) << readAheadMs;
        const std::set<std::string> got(keys.begin(), keys.end());
        for (int i = 0; i < 300; ++i) {
            char k[8];
            std::snprintf(k, sizeof k, "B%04d", 2 * i);
            if (i % 10 == 1) {
                EXPECT_EQ(got.count(k), 0u) << k << " was deleted before the walk";
            } else if (i % 10 != 2 && i % 10 != 3) {
                EXPECT_EQ(got.count(k), 1u) << k << " untouched, must show";
            }
        }
    }
    EXPECT_EQ(churn.readLine(), "done");
    EXPECT_EQ(churn.wait(), 0);
    // Afterwards a walk sees the final state exactly.
    std::vector<std::string> keys;
    for (t.goTop(); !t.eof(); t.skip(1)) keys.push_back(t.get("K").text());
    std::vector<std::string> expected;
    for (int n = 0; n < 600; ++n) {
        const int i = n / 2;
        if (n % 2 == 0 && (i % 10 == 1 || i % 10 == 2 || i % 10 == 3)) continue;
        char k[8];
        std::snprintf(k, sizeof k, "B%04d", n);
        expected.push_back(k);
    }
    EXPECT_EQ(keys, expected);
}

ORB_ON_BOTH_ENGINES(LockTest);

}  // namespace
