// Configuration files: reading, saving that changes only the listed keys, atomic replacement and
// saves by several processes at once, on real files in a temporary client directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "config.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

using testutil::readFile;
using testutil::writeFile;

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A private client directory for each test.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        if (const char* v = std::getenv(varnik::kClientDirVariable)) savedClientDir = v;
        setenv(varnik::kClientDirVariable, dir.path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override {
        if (savedClientDir)
            setenv(varnik::kClientDirVariable, savedClientDir->c_str(), 1);
        else
            unsetenv(varnik::kClientDirVariable);
    }
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    QTemporaryDir dir;
    std::optional<std::string> savedClientDir;
};

TEST_F(ConfigFiles, SavingChangesOnlyTheListedKeys) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // nullopt: no file
        Pairs pairs;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"a missing file is created", std::nullopt, {{"A", "1"}, {"B", "2"}}, "A=1\nB=2\n"},
        {"an empty file", "", {{"A", "1"}}, "A=1\n"},
        {"a last line without line end", "A=1", {{"B", "2"}}, "A=1\nB=2\n"},
        {"a key replaced in place, its spelling and spacing kept",
         "X=0\n  a = old ; text\nZ=9\n",
         {{"A", "new"}},
         "X=0\n  a = new\nZ=9\n"},
        {"new keys after the last line before the first section",
         "; head\nA=1\n\n\n[S]\nB=2\n",
         {{"C", "3"}, {"D", "4"}},
         "; head\nA=1\nC=3\nD=4\n\n\n[S]\nB=2\n"},
        {"a file that begins with a section", "[S]\nA=1\n", {{"B", "2"}}, "B=2\n[S]\nA=1\n"},
        {"a key inside a section is changed there", "[S]\nA=1\n", {{"a", "2"}}, "[S]\nA=2\n"},
        {"only the first of two lines with the key", "[S]\nA=1\n[T]\nA=1\n", {{"A", "2"}}, "[S]\nA=2\n[T]\nA=1\n"},
        {"CRLF line ends stay CRLF", "A=1\r\n[S]\r\nC=3\r\n", {{"B", "2"}, {"C", "4"}}, "A=1\r\nB=2\r\n[S]\r\nC=4\r\n"},
        {"comments that look like entries", "; A=1\n# A=2\nA=3\n", {{"A", "4"}}, "; A=1\n# A=2\nA=4\n"},
        {"a key listed twice: the later value", "", {{"A", "1"}, {"a", "2"}}, "A=2\n"},
        {"a byte order mark stays",
         "\xEF\xBB\xBF"
         "A=1\nB=2\n",
         {{"A", "9"}},
         "\xEF\xBB\xBF"
         "A=9\nB=2\n"},
        {"values are escaped", "", {{"A", " x\ty\n\\"}}, "A=\\sx\\ty\\n\\\\\n"},
        {"odd lines are kept", "junk line\n=novalue\nA=1\n", {{"A", "2"}}, "junk line\n=novalue\nA=2\n"},
        {"blank lines at the end stay after new keys", "A=1\n\n", {{"B", "2"}}, "A=1\nB=2\n\n"},
        {"blanks around a listed key", "KEY=1\n", {{"  key ", "2"}}, "KEY=2\n"},
        {"an empty list changes nothing", "A=1\n; c", {}, "A=1\n; c"},
    };
    for (const Case& c : cases) {
        const std::string file = path("case.ini");
        fs::remove(file);
        if (c.before) writeFile(file, *c.before);
        std::string error;
        EXPECT_TRUE(varnik::saveCfg(c.pairs, file, &error)) << c.what << ": " << error;
        EXPECT_EQ(readFile(file), c.after) << c.what;
    }
}

TEST_F(ConfigFiles, ReadingHandWrittenFiles) {
    const std::string file = path("hand.ini");
    writeFile(file,
              "; FS_HOST=commented out\n"
              "  Spaced Key  =   spaced value   \r\n"
              "PATH=C:\\data\\dir\n"
              "ESC=\\sa\\\\b\\n\n"
              "EMPTY=\n"
              "EQ=a=b=c\n"
              "NOEQUALS\n"
              "[SECTION]\n"
              "INNER=inside\n"
              "esc=shadowed\n");
    const struct {
        std::string key, value;
    } cases[] = {
        {"FS_HOST", ""},
        {"spaced key", "spaced value"},
        {"PATH", "C:\\data\\dir"},
        {"esc", " a\\b\n"},
        {"EMPTY", ""},
        {"eq", "a=b=c"},
        {"Inner", "inside"},
        {"NOEQUALS", ""},
        {"missing", ""},
        {"", ""},
        {"[SECTION]", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(varnik::getCfg(c.key, file), c.value) << c.key;
    EXPECT_EQ(varnik::getCfg("EQ", path("no-such-file.ini")), "");
    EXPECT_EQ(varnik::getCfg("EQ", path("")), "") << "a folder is not a configuration file";
}

TEST_F(ConfigFiles, ValuesSurviveARoundTrip) {
    const std::vector<std::string> values = {
        "plain",
        "",
        "with=equals=signs",
        "  leading and trailing blanks  ",
        " ",
        "\ttabs\t",
        "line\nbreak",
        "crlf\r\nline",
        "back\\slash\\",
        "\\s\\n\\t literally",
        "; not a comment",
        "[not a section]",
        "UTF-8: 主机名 Grüße",
        std::string("nul\0inside", 10),
        "2:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDE=",
        std::string(5000, 'x'),
    };
    const std::string file = path("round.ini");
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass adds every key, the second changes every existing line.
        Pairs pairs;
        for (size_t i = 0; i < values.size(); ++i)
            pairs.emplace_back("KEY" + std::to_string(i), values[pass == 0 ? i : values.size() - 1 - i]);
        std::string error;
        ASSERT_TRUE(varnik::saveCfg(pairs, file, &error)) << error;
        for (const auto& [key, value] : pairs)
            EXPECT_EQ(varnik::getCfg(key, file), value) << "pass " << pass << " " << key;
        const std::string text = readFile(file);
        EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), values.size())
            << "one line per entry";
    }
}

TEST_F(ConfigFiles, KeysIgnoreCase) {
    const std::string file = path("case.ini");
    ASSERT_TRUE(varnik::saveCfg({{"Fs_Uid", "one"}}, file));
    EXPECT_EQ(varnik::getCfg("FS_UID", file), "one");
    EXPECT_EQ(varnik::getCfg("fs_uid", file), "one");
    ASSERT_TRUE(varnik::saveCfg({{"FS_UID", "two"}}, file));
    EXPECT_EQ(readFile(file), "Fs_Uid=two\n");
}

TEST_F(ConfigFiles, FileNames) {
    // No name: the client configuration file.
    ASSERT_TRUE(varnik::saveCfg({{"FS_HOST", "h"}}));
    EXPECT_EQ(readFile(path(varnik::kConfigFileName)), "FS_HOST=h\n");
    EXPECT_EQ(varnik::getCfg("FS_HOST"), "h");

    // A relative name: relative to the current directory, not to the client directory.
    const fs::path before = fs::current_path();
    fs::create_directory(path("work"));
    fs::current_path(path("work"));
    const bool saved = varnik::saveCfg({{"A", "1"}}, "relative.ini");
    const std::string read = varnik::getCfg("A", "relative.ini");
    fs::current_path(before);
    EXPECT_TRUE(saved);
    EXPECT_EQ(read, "1");
    EXPECT_TRUE(fs::exists(path("work/relative.ini")));
    EXPECT_FALSE(fs::exists(path("relative.ini")));
}

TEST_F(ConfigFiles, FailedSavesLeaveTheFileAlone) {
    const std::string file = path("keep.ini");
    writeFile(file, "A=1\n");
    writeFile(path("plain"), "p");
    fs::create_directory(path("adir"));
    const struct {
        const char* what;
        std::string file;
        Pairs pairs;
        std::string named;  // what the reason must mention
    } cases[] = {
        {"a missing folder", path("nofolder/cfg.ini"), {{"A", "2"}}, "nofolder"},
        {"a folder below a plain file", path("plain/cfg.ini"), {{"A", "2"}}, "plain"},
        {"a folder as the file", path("adir"), {{"A", "2"}}, "adir"},
        {"an empty key", file, {{"B", "2"}, {"", "2"}}, "key"},
        {"a blank key", file, {{" ", "2"}}, "key"},
        {"a key with '='", file, {{"A=B", "2"}}, "A=B"},
        {"a key with a line break", file, {{"A\nB", "2"}}, "key"},
        {"a key like a section", file, {{"[X", "2"}}, "[X"},
        {"a key like a comment", file, {{";X", "2"}}, ";X"},
        {"a key like a comment", file, {{"#X", "2"}}, "#X"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(varnik::saveCfg(c.pairs, c.file, &error)) << c.what;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(readFile(file), "A=1\n") << c.what;
        EXPECT_EQ(readFile(path("plain")), "p") << c.what;
        EXPECT_TRUE(fs::is_empty(path("adir"))) << c.what;
        EXPECT_EQ(namesIn(dir.path().toStdString()), (std::vector<std::string>{"adir", "keep.ini", "plain"})) << c.what;
    }
}

TEST_F(ConfigFiles, KeepsThePermissionsOfTheFile) {
    const std::string file = path("private.ini");
    writeFile(file, "A=1\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(varnik::saveCfg({{"B", "2"}}, file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ConfigFiles, ALockLeftByADeadProcessDoesNotBlock) {
    const std::string file = path("crashed.ini");
    // A process that is gone, as after a crash in the middle of a save.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    writeFile(file + ".lock",
              std::to_string(gone) + "\ntest_varnik\n" + QSysInfo::machineHostName().toStdString() + "\n");
    std::string error;
    EXPECT_TRUE(varnik::saveCfg({{"A", "1"}}, file, &error)) << error;
    EXPECT_EQ(varnik::getCfg("A", file), "1");
}

TEST_F(ConfigFiles, ReadersNeverSeeACutFile) {
    const std::string file = path("busy.ini");
    Pairs filler;
    for (int i = 0; i < 40; ++i)
        filler.emplace_back("FILL" + std::to_string(i), std::string(100, static_cast<char>('a' + i % 26)));
    filler.emplace_back("ANCHOR", "present");
    ASSERT_TRUE(varnik::saveCfg(filler, file));

    std::atomic<bool> done{false};
    std::string writerError;
    std::thread writer([&] {
        for (int i = 0; i < 200 && writerError.empty(); ++i) {
            // The file grows and shrinks, so a cut or half-written file would show.
            if (!varnik::saveCfg({{"COUNTER", std::to_string(i)}, {"FILL20", std::string(i % 2 ? 3000 : 10, 'z')}},
                                 file, &writerError) &&
                writerError.empty())
                writerError = "failed";
        }
        done = true;
    });
    int reads = 0;
    int badReads = 0;
    while (!done || reads == 0) {
        const std::string text = readFile(file);
        const bool whole = !text.empty() && text.back() == '\n' && text.find("ANCHOR=present\n") != std::string::npos &&
                           text.find("FILL0=" + filler[0].second + "\n") != std::string::npos &&
                           text.find("FILL39=" + filler[39].second + "\n") != std::string::npos;
        if (!whole || varnik::getCfg("ANCHOR", file) != "present") ++badReads;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(writerError, "");
    EXPECT_EQ(badReads, 0) << "of " << reads << " reads";
    EXPECT_EQ(varnik::getCfg("COUNTER", file), "199");
    EXPECT_EQ(namesIn(dir.path().toStdString()), (std::vector<std::string>{"busy.ini"}));
}

TEST_F(ConfigFiles, TwoProcessesSavingAtOnceLoseNoKey) {
    const std::string file = path("shared.ini");
    constexpr int kKeys = 100;
    const char* prefixes[] = {"FIRST_", "SECOND_"};
    std::vector<std::unique_ptr<QProcess>> helpers;
    for (const char* prefix : prefixes) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral(VARNIK_helper_cfgsave),
                 {QString::fromStdString(file), QString::fromLatin1(prefix), QString::number(kKeys)});
        helpers.push_back(std::move(p));
    }
    // Both wait for the end of their input; end it for both at once.
    for (auto& p : helpers) {
        ASSERT_TRUE(p->waitForStarted(30000));
        while (!p->canReadLine()) ASSERT_TRUE(p->waitForReadyRead(30000));
        ASSERT_EQ(p->readLine().trimmed(), "ready");
    }
    for (auto& p : helpers) p->closeWriteChannel();
    for (auto& p : helpers) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    for (const char* prefix : prefixes)
        for (int i = 0; i < kKeys; ++i) {
            const std::string key = prefix + std::to_string(i);
            EXPECT_EQ(varnik::getCfg(key, file), "value of " + key);
        }
    const std::string text = readFile(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * kKeys);
}

TEST(ConfigEscaping, EscapeAndUnescapeAreInverse) {
    const struct {
        std::string value, escaped;
    } cases[] = {
        {"", ""},
        {"a b", "a b"},
        {" a ", "\\sa\\s"},
        {" ", "\\s"},
        {"\t", "\\t"},
        {"x\\n", "x\\\\n"},
        {"a\r\nb", "a\\r\\nb"},
        {std::string("\0", 1), "\\0"},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(varnik::escapeCfgValue(c.value), c.escaped);
        EXPECT_EQ(varnik::unescapeCfgValue(c.escaped), c.value);
    }
    // A backslash before any other character, or at the end, stands for itself.
    EXPECT_EQ(varnik::unescapeCfgValue("C:\\data\\x\\"), "C:\\data\\x\\");
}

}  // namespace
