// orbadm export and orbadm check on both engines, run as the real program: an export loads back
// to the same records and exports again to the same bytes; the check reports each kind of broken
// menu with one line and passes the demo data set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "../runtime/table_fixture.h"
#include "contracts/varnik.h"
#include "demo.h"
#include "engine_target.h"
#include "menu_records.h"
#include "run_program.h"
#include "table/table.h"
#include "value/value.h"

namespace {

namespace fs = std::filesystem;
using rt::Value;
using rt::table::FieldType;
using testutil::readFile;

using AdmResult = testutil::ProgramRun;

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// A menu entry, a right and a shortcut as the cases below write them.
struct MenuRow {
    const char* parent;
    const char* key;
    bool node;
    const char* mainCode;
    const char* command;
    const char* code;
    bool stop = false;
};
struct RightRow {
    const char* user;
    const char* program;
    int access;
};
struct ShortcutRow {
    const char* user;
    const char* parent;
    const char* key;
};

class OrbadmMenus : public testutil::EngineDb {
protected:
    void SetUp() override {
        testutil::EngineDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        work_ = testutil::makeTempDir("menus");
        // The demo's passwords are encrypted under the site key of this client directory.
        setenv("ORBDESK_CLIENT_DIR", work_.c_str(), 1);
        if (pg()) setenv("PGPASSWORD", testutil::pgCluster()->password.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ORBDESK_CLIENT_DIR");
        unsetenv("PGPASSWORD");
        testutil::EngineDb::TearDown();
        others_.clear();
        std::error_code ec;
        if (!work_.empty()) fs::remove_all(work_, ec);
    }

    // The name of a database of the test: 0 the fixture's, others fresh ones of the same engine
    // (a file name, or a database of the cluster).
    std::string databaseName(int slot) {
        if (slot == 0) return pg() ? pgDb_->name() : path_;
        if (!pg()) return (work_ / ("db" + std::to_string(slot) + ".db")).string();
        auto& db = others_[slot];
        if (!db) db = std::make_unique<testutil::PgTempDatabase>();
        return db->name();
    }

    std::vector<std::string> database(int slot) {
        if (!pg()) return {"--db", databaseName(slot)};
        const auto c = testutil::pgCluster();
        return {"--pg-host", c->host, "--pg-port", c->port, "--pg-db", databaseName(slot), "--pg-user", c->user};
    }

    // Connects this process's engine to a database of the test (which exists).
    void connect(int slot) {
        rt::table::areas().closeAll();
        std::string error;
        ASSERT_NE(testutil::connectTo((pg() ? "pg:" : "") + databaseName(slot), error), nullptr) << error;
    }

    // Runs orbadm on a database with the arguments; standard error goes to `errFd` when given
    // (a terminal), else to a file like standard output.
    AdmResult orbadm(const std::vector<std::string>& args, int slot = 0, int errFd = -1) {
        rt::table::areas().closeAll();
        std::vector<std::string> all = {ORBADM};
        for (const std::string& a : database(slot)) all.push_back(a);
        all.insert(all.end(), args.begin(), args.end());
        testutil::ProgramIo io;
        io.errFd = errFd;
        return testutil::runProgram(all, work_, io);
    }

    void ok(const std::vector<std::string>& args, int slot = 0) {
        const AdmResult r = orbadm(args, slot);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
    }

    // Appends a record to a table of the connected database.
    void add(const std::string& table, const rt::table::Table::FieldValues& values, bool deleted = false) {
        auto t = engine().open(table, false, 1);
        ASSERT_TRUE(t->append()) << t->lastError();
        for (const auto& [field, value] : values) t->put(field, value);
        t->commit();
        if (deleted) t->markDeleted();
        t->unlock();
    }

    // The entry with the caption "Entry KEY" in language 0.
    void addMenu(const MenuRow& r) {
        add("SYSMENU", testutil::menuFields({r.parent, r.key, r.node, r.stop, r.mainCode, r.command, r.code,
                                             std::string("Entry ") + r.key, "", ""}));
    }

    // The records of a table that are not marked deleted, field values as text, in record order.
    std::vector<std::string> records(const std::string& table) {
        std::vector<std::string> rows;
        auto t = engine().open(table, false, 1);
        for (t->goTop(); !t->eof(); t->skip(1)) {
            std::string row;
            for (size_t k = 0; k < t->structure().size(); ++k) row += t->get(static_cast<int>(k)).toText() + "|";
            rows.push_back(row);
        }
        return rows;
    }

    fs::path work_;
    std::map<int, std::unique_ptr<testutil::PgTempDatabase>> others_;
};

ORB_ON_BOTH_ENGINES(OrbadmMenus);

const std::vector<std::string> kTables = {"SYSMENU", "SECUREM",  "PRGCTLM", "USERMENU",
                                          "USERFLM", "LOGONREG", "ODDS",    "ONE"};

// A table of every field kind with values a CSV writer can get wrong.
const rt::table::Structure kOdds = {{"NAME", FieldType::Character, 12, 0}, {"AMOUNT", FieldType::Numeric, 10, 3},
                                    {"QTY", FieldType::Numeric, 4, 0},     {"ACTIVE", FieldType::Logical, 1, 0},
                                    {"DAY", FieldType::Date, 8, 0},        {"NOTE", FieldType::Memo, 10, 0}};
// A table of one field: a record whose value is empty must not become an empty line.
const rt::table::Structure kOne = {{"CODE", FieldType::Character, 4, 0}};

TEST_P(OrbadmMenus, ExportLoadsBackToTheSameRecordsAndExportsAgainToTheSameBytes) {
    ok({"demo"});
    connect(0);
    // Awkward values beside the demo's: commas, quotes, German and Chinese text, blank-padded keys,
    // and a record marked deleted, which is not exported.
    addMenu({"100", "  150", false, "SALES", "ORDERS.EXE", "ORD0150"});
    add("SYSMENU", {{"PARENT", Value("100")},
                    {"KEY", Value(" 160 ")},
                    {"CMDSTR", Value("EXP:SHOWMESS(\"*UD*a, b\")")},
                    {"PARASTR", Value("EXP0160")},
                    {"LANG0", Value("Comma, \"quoted\" and more")},
                    {"LANG1", Value("Größenübersicht für Äpfel")},
                    {"LANG2", Value("库存，“引号”")}});
    add("SYSMENU", {{"PARENT", Value("100")}, {"KEY", Value("170")}, {"LANG0", Value("Gone")}}, true);
    add("USERMENU", {{"USERID", Value("CLERK")},
                     {"PARENT", Value("100")},
                     {"KEY", Value("  150")},
                     {"LANG0", Value(" leading blank")},
                     {"REMARK", Value("ORD0150")}});
    ASSERT_NO_FATAL_FAILURE(engine().create("ODDS", kOdds));
    ASSERT_NO_FATAL_FAILURE(engine().create("ONE", kOne));
    add("ODDS", {{"NAME", Value("  padded")},
                 {"AMOUNT", Value::number(-12.5, 3)},
                 {"QTY", Value(7)},
                 {"ACTIVE", Value(true)},
                 {"DAY", Value(rt::Date::fromDtos("20240229"))},
                 {"NOTE", Value("line one\nline two, \"quoted\"\r\nthird  ")}});
    add("ODDS", {{"NAME", Value("Straße 北京")}, {"AMOUNT", Value::number(0.001, 3)}, {"NOTE", Value(" ")}});
    add("ODDS", {});  // every field blank
    add("ODDS", {{"NAME", Value("deleted")}}, true);
    add("ONE", {{"CODE", Value("A")}});
    add("ONE", {});

    const fs::path first = work_ / "first", second = work_ / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    for (const std::string& t : kTables) ok({"export", t, (first / (t + ".csv")).string()});

    const std::string odds = readFile(first / "ODDS.csv");
    EXPECT_EQ(odds,
              "NAME,AMOUNT,QTY,ACTIVE,DAY,NOTE\n"
              "\"  padded\",-12.500,7,T,20240229,\"line one\nline two, \"\"quoted\"\"\r\nthird  \"\n"
              "Straße 北京,0.001,0,F,,\" \"\n"
              ",0.000,0,F,,\n");
    EXPECT_EQ(readFile(first / "ONE.csv"), "CODE\nA\n\"\"\n");
    EXPECT_FALSE(contains(readFile(first / "SYSMENU.csv"), "Gone"));
    EXPECT_TRUE(contains(readFile(first / "SYSMENU.csv"), "100,\"  150\",F,F,SALES,ORDERS.EXE,ORD0150,Entry   150"));

    ok({"create"}, 1);
    connect(1);
    ASSERT_NO_FATAL_FAILURE(engine().create("ODDS", kOdds));
    ASSERT_NO_FATAL_FAILURE(engine().create("ONE", kOne));
    for (const std::string& t : kTables) ok({"load", t, (first / (t + ".csv")).string()}, 1);
    for (const std::string& t : kTables) {
        ok({"export", t, (second / (t + ".csv")).string()}, 1);
        EXPECT_EQ(readFile(second / (t + ".csv")), readFile(first / (t + ".csv"))) << t;
    }

    std::map<std::string, std::vector<std::string>> loaded;
    for (const std::string& t : kTables) loaded[t] = records(t);
    connect(0);
    for (const std::string& t : kTables) {
        EXPECT_EQ(loaded[t], records(t)) << t;
        if (t != "LOGONREG") {
            EXPECT_FALSE(loaded[t].empty()) << t;
        }
    }
}

TEST_P(OrbadmMenus, ExportRefusesBadInputAndLeavesTheFileAsItWas) {
    ok({"create"});
    const fs::path target = work_ / "kept.csv";
    testutil::writeFile(target, "old content\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"export", "NOSUCH", target.string()}, 1, "the database has no table NOSUCH"},
        {{"export", "SYSMENU", (work_ / "no" / "such" / "folder.csv").string()}, 1, "folder.csv"},
        {{"export", "SYSMENU"}, 2, "usage: orbadm [options] export TABLE FILE.csv"},
        {{"export", "SYSMENU", target.string(), "--client-dir", work_.string()}, 2, "--client-dir applies to check"},
    };
    for (const Case& c : cases) {
        const AdmResult r = orbadm(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(target), "old content\n");
    }
    // A good export replaces the file whole and leaves nothing else beside it.
    ok({"export", "SECUREM", target.string()});
    EXPECT_EQ(readFile(target), "USERID,PROGRAM,ACCESS\n");
    for (const auto& entry : fs::directory_iterator(work_))
        EXPECT_TRUE(entry.path().extension() != ".csv" || entry.path() == target) << entry.path();
}

// A spreadsheet runs a cell that begins with = + - or @: export writes such a text with a leading
// "'", and so a text that begins with "'" itself, and load takes the mark off again.
TEST_P(OrbadmMenus, ExportWritesNoFormulaCellsAndLoadTakesTheMarkOff) {
    const rt::table::Structure cells = {{"TEXT", FieldType::Character, 24, 0}, {"NOTE", FieldType::Memo, 10, 0}};
    const std::string full = "=" + std::string(23, 'x');  // as wide as the field
    const struct {
        std::string value;
        std::string written;  // as the line of the file has it
    } cases[] = {
        {"=1+2", "'=1+2"},
        {"+41", "'+41"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"'quoted", "''quoted"},
        {"'=1", "''=1"},
        {"'", "''"},
        {"it's", "it's"},
        {"a=b", "a=b"},
        {full, "'" + full},
    };
    ok({"create"});
    ok({"create"}, 1);
    connect(0);
    ASSERT_NO_FATAL_FAILURE(engine().create("CELLS", cells));
    std::string expected = "TEXT,NOTE\n";
    for (const auto& c : cases) {
        add("CELLS", {{"TEXT", Value(c.value)}, {"NOTE", Value(c.value + "\n-1")}});
        const std::string note =
            c.written.front() == '"' ? c.written.substr(0, c.written.size() - 1) : "\"" + c.written;
        expected += c.written + "," + note + "\n-1\"\n";
    }
    const fs::path file = work_ / "cells.csv";
    ok({"export", "CELLS", file.string()});
    EXPECT_EQ(readFile(file), expected);
    const std::vector<std::string> stored = records("CELLS");

    connect(1);
    ASSERT_NO_FATAL_FAILURE(engine().create("CELLS", cells));
    ok({"load", "CELLS", file.string()}, 1);
    EXPECT_EQ(records("CELLS"), stored);

    // A file written by hand: only a mark before what a spreadsheet would run is taken off.
    const fs::path hand = work_ / "hand.csv";
    testutil::writeFile(hand, "TEXT\n'plain\n'=2\n''x\n");
    connect(1);
    const size_t before = records("CELLS").size();
    ok({"load", "CELLS", hand.string()}, 1);
    connect(1);
    const std::vector<std::string> after = records("CELLS");
    ASSERT_EQ(after.size(), before + 3);
    const std::string blanks(24 - 6, ' ');
    EXPECT_EQ(after[before], "'plain" + blanks + "||");
    EXPECT_EQ(after[before + 1], "=2" + std::string(22, ' ') + "||");
    EXPECT_EQ(after[before + 2], "'x" + std::string(22, ' ') + "||");
}

// ---- check -------------------------------------------------------------------------------------

TEST_P(OrbadmMenus, CheckReportsEachBrokenMenuWithOneLine) {
    // A folder on the top level that every case may use, with the right that uses it.
    const MenuRow top = {"0_", "100", true, "SALES", "", ""};
    struct Case {
        const char* name;
        std::vector<MenuRow> menu;
        std::vector<RightRow> rights;
        std::vector<const char*> programs;  // PRGCTLM codes, each at level 1
        std::vector<ShortcutRow> shortcuts;
        std::string expected;
    } cases[] = {
        {"two folders below each other",
         {top, {"210", "200", true, "", "", ""}, {"200", "210", true, "", "", ""}},
         {},
         {},
         {},
         "menu cycle: 210 > 200 > 210"},
        {"a folder of the key 0_ holds the top level",
         {top, {"100", "0_", true, "", "", ""}},
         {},
         {},
         {},
         "menu cycle: 100 > 0_ > 100"},
        {"a withdrawn folder that is its own parent",
         {top, {"7", "7", true, "", "", "", true}},
         {},
         {},
         {},
         "menu cycle: 7 > 7"},
        {"an entry whose folder is gone",
         {top, {"199", "191", false, "SALES", "ORDERS.EXE", "ORD0191"}},
         {},
         {},
         {},
         "child of a missing folder: menu entry 191 (record 2): its folder 199 does not exist"},
        {"an entry below a program entry",
         {top,
          {"100", "110", false, "SALES", "ORDERS.EXE", "ORD0110"},
          {"110", "111", false, "SALES", "ORDERS.EXE", "ORD0111"}},
         {},
         {},
         {},
         "child of a missing folder: menu entry 111 (record 3): its parent 110 is a program entry, not a folder"},
        {"two entries of one key, one padded with blanks",
         {top,
          {"100", "110", false, "SALES", "ORDERS.EXE", "ORD0110"},
          {"100", "  110", false, "SALES", "ORDERS.EXE", "ORD0111"}},
         {},
         {},
         {},
         "duplicate key: menu KEY 110 in records 2, 3"},
        {"two rights of one user and code",
         {top},
         {{"CLERK", "SALES", 1}, {"clerk", "SALES", 3}},
         {},
         {},
         "duplicate key: SECUREM USERID and PROGRAM CLERK SALES in records 1, 2"},
        {"two levels of one program",
         {top},
         {},
         {"ORD0001", "ORD0001"},
         {},
         "duplicate key: PRGCTLM PROGRAM ORD0001 in records 1, 2"},
        {"a right for a folder that does not exist",
         {top, {"100", "120", true, "STOCK", "", ""}},
         {{"ADMIN", "UPGMENU", 9}, {"CLERK", "SALES", 1}, {"CLERK", "STOCK", 1}},
         {},
         {},
         "right for a missing folder: SECUREM record 3 gives CLERK level 1 on STOCK, the MAIN_CODE of no top-level "
         "folder"},
        {"a shortcut to an entry that is gone",
         {top, {"100", "110", false, "SALES", "ORDERS.EXE", "ORD0110"}},
         {{"CLERK", "SALES", 1}},
         {},
         {{"CLERK", "100", "  110"}, {"CLERK", "100", "111"}},
         "shortcut to no menu entry: USERMENU record 2 of CLERK points at PARENT 100 KEY 111"},
        {"a shortcut into a folder its user has no right to",
         {top, {"100", "110", false, "SALES", "ORDERS.EXE", "ORD0110"}, {"100", "120", true, "", "", ""}},
         {{"ADMIN", "SALES", 1}},
         {},
         {{"ADMIN", "100", "110"}, {"CLERK", "100", "120"}, {"CLERK", "100", "110"}},
         "shortcut its user may not start: USERMENU record 3 of CLERK points at menu entry 110 (record 2), which "
         "CLERK's menu does not offer (no right to its folder, a program level above the user's, or withdrawn)"},
        {"a shortcut to a program above its user's level",
         {top, {"100", "110", false, "SALES", "ORDERS.EXE", "ORD0110"}},
         {{"CLERK", "SALES", 0}},
         {"ORD0110"},
         {{"CLERK", "100", "110"}},
         "shortcut its user may not start: USERMENU record 1 of CLERK points at menu entry 110 (record 2), which "
         "CLERK's menu does not offer (no right to its folder, a program level above the user's, or withdrawn)"},
    };
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a database of its own, so that its record numbers begin at 1.
        ++slot;
        ok({"create"}, slot);
        connect(slot);
        for (const MenuRow& r : c.menu) addMenu(r);
        for (const RightRow& r : c.rights)
            add("SECUREM", {{"USERID", Value(r.user)}, {"PROGRAM", Value(r.program)}, {"ACCESS", Value(r.access)}});
        for (const char* p : c.programs) add("PRGCTLM", {{"PROGRAM", Value(p)}, {"ACCESS", Value(1)}});
        for (const ShortcutRow& s : c.shortcuts)
            add("USERMENU", {{"USERID", Value(s.user)}, {"PARENT", Value(s.parent)}, {"KEY", Value(s.key)}});
        const AdmResult r = orbadm({"check"}, slot);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.expected + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_P(OrbadmMenus, CheckFindsModuleFilesMissingFromTheClientDirectory) {
    ok({"create"});
    connect(0);
    addMenu({"0_", "100", true, "SALES", "", ""});
    addMenu({"100", "110", false, "SALES", "GONE.EXE", "ORD0110"});
    addMenu({"100", "120", false, "SALES", "THERE.EXE", "ORD0120"});
    addMenu({"100", "130", false, "SALES", "EXP:SHOWMESS(\"*UD*hi\")", "EXP0130"});
    addMenu({"100", "140", false, "SALES", "", "NONE140"});
    addMenu({"100", "150", false, "SALES", "GONE.EXE", "ORD0150", true});  // withdrawn: never started
    const fs::path client = work_ / "client";
    fs::create_directories(client);
    testutil::writeFile(client / "THERE.EXE", "");

    EXPECT_EQ(orbadm({"check"}).status, 0);  // no client directory, no look for module files
    const AdmResult r = orbadm({"check", "--client-dir", client.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "module file missing: menu entry 110 (ORD0110) runs GONE.EXE, which is not in " + client.string() +
                         "\n"
                         "module file missing: menu entry 140 (NONE140) runs nothing: its command is empty\n");
    const AdmResult bad = orbadm({"check", "--client-dir", (work_ / "nowhere").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "orbadm: the client directory " + (work_ / "nowhere").string() + " is not a folder\n");
    EXPECT_EQ(bad.out, "");
}

// A client configuration that names a server without a verified link (FS_TLS other than "1",
// also a file written before the entry existed) is a problem of the client directory; one that
// verifies its server, or names no server, is not.
TEST_P(OrbadmMenus, CheckNamesAClientConfigurationWhoseServerLinkIsNotVerified) {
    ok({"create"});
    const fs::path client = work_ / "client";
    const std::string file = (client / "SysCFG.Dat").string();
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;  // none: no SysCFG.Dat at all
        bool named;
    };
    const std::string host = varnik::ENCODE("db.example:5433", 4);
    const std::vector<Case> cases = {
        {"no client configuration", {}, false},
        {"the embedded engine", {{"FS_HOST", ""}, {"FS_SOURCE", varnik::ENCODE("orbdesk.db", 4)}}, false},
        {"a server, written before FS_TLS existed", {{"FS_HOST", host}}, true},
        {"a server, not verified", {{"FS_HOST", host}, {"FS_TLS", "0"}}, true},
        {"a server, verified", {{"FS_HOST", host}, {"FS_TLS", "1"}, {"FS_TLS_CA", varnik::ENCODE("ca.crt", 4)}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(client);
        fs::create_directories(client);
        Value pairs = Value::array();
        for (const auto& [key, value] : c.entries) pairs.items().push_back(Value::array({Value(key), Value(value)}));
        if (!c.entries.empty()) {
            ASSERT_TRUE(varnik::SAVECFG(pairs, Value(file)));
        }
        const AdmResult r = orbadm({"check", "--client-dir", client.string()});
        EXPECT_EQ(r.err, "");
        if (!c.named) {
            EXPECT_EQ(r.status, 0) << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  "server link not verified: " + file +
                      " connects to db.example:5433 without an encrypted link whose server is verified, so the "
                      "password can be caught on the way (check \"Encrypted link, verify server\" in Keystead and "
                      "name the CA file: FS_TLS \"1\" and FS_TLS_CA)\n");
    }
}

TEST_P(OrbadmMenus, CheckPassesTheDemoAndNamesOnlyItsMissingModule) {
    ok({"demo"});
    const AdmResult clean = orbadm({"check"});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out, "no problems found in SYSMENU, SECUREM, PRGCTLM and USERMENU\n");
    EXPECT_EQ(clean.err, "");

    // The demo's modules in a client directory: only the one the demo leaves out on purpose is missing.
    const fs::path client = work_ / "client";
    fs::create_directories(client);
    for (const std::string& name : orb::demo::moduleNames()) testutil::writeFile(client / name, "");
    testutil::writeFile(client / "QUICKHOP.EXE", "");
    const AdmResult r = orbadm({"check", "--client-dir", client.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "module file missing: menu entry 210 (TRF0001) runs TRANSFER.EXE, which is not in " +
                         client.string() + "\n");
}

// ---- progress ----------------------------------------------------------------------------------

TEST_P(OrbadmMenus, LongWorkShowsProgressOnATerminalOnly) {
    ok({"create"});
    const fs::path csv = work_ / "rights.csv";
    std::string text = "USERID,PROGRAM,ACCESS\n";
    for (int i = 0; i < 3000; ++i) text += "U" + std::to_string(i) + ",SALES,1\n";
    testutil::writeFile(csv, text);
    const std::vector<std::vector<std::string>> work = {{"load", "SECUREM", csv.string()},
                                                        {"export", "SECUREM", (work_ / "out.csv").string()},
                                                        {"check"}};
    const char* shown[] = {"loading SECUREM", "exporting SECUREM", "checking SECUREM"};
    for (size_t k = 0; k < work.size(); ++k) {
        // Standard error a file: nothing but what goes wrong.
        const AdmResult quiet = orbadm(work[k]);
        EXPECT_EQ(quiet.err, "") << work[k][0];
        // Standard error a terminal: the progress line.
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::string seen;
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
        });
        orbadm(work[k], 0, slave);
        close(slave);  // the reader ends when no one holds the terminal any more
        reader.join();
        close(master);
        EXPECT_TRUE(contains(seen, shown[k])) << work[k][0] << ": " << seen;
    }
}

}  // namespace
