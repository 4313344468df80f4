// The administrator's tool, run as the real program on throw-away databases; contents are checked
// afterwards through the table engine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../runtime/table_fixture.h"
#include "run_program.h"
#include "table/sqlite/sqlite_engine.h"
#include "table/table.h"
#include "value/value.h"

namespace {

namespace fs = std::filesystem;
using rt::Value;
using rt::table::Engine;
using rt::table::Field;
using rt::table::FieldType;

using Result = testutil::ProgramRun;

using testutil::readFile;
using testutil::writeFile;

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

class Orbadm : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "orb-adm-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        db_ = (dir_ / "client.db").string();
    }
    void TearDown() override {
        rt::table::sqlite::disconnect();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs orbadm with the arguments; output is captured through files in the temp folder.
    Result run(const std::vector<std::string>& args) {
        std::vector<std::string> all = {ORBADM};
        all.insert(all.end(), args.begin(), args.end());
        return testutil::runProgram(all, dir_);
    }

    // Runs orbadm on this test's database.
    Result adm(std::vector<std::string> args) {
        args.insert(args.begin(), {"--db", db_});
        return run(args);
    }

    fs::path file(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        writeFile(p, text);
        return p;
    }

    // Works on the database through the engine, then lets go of it so orbadm can open tables
    // exclusively again.
    void withEngine(const std::function<void(Engine&)>& body) {
        Engine& engine = rt::table::sqlite::registerEngine();
        std::string error;
        ASSERT_TRUE(rt::table::sqlite::connect(db_, false, &error)) << error;
        body(engine);
        rt::table::sqlite::disconnect();
    }

    // Every record of a table, deleted ones too, as text: "recno|deleted|field|field...".
    std::vector<std::string> snapshot(const std::string& table) {
        std::vector<std::string> rows;
        withEngine([&](Engine& e) {
            auto t = e.open(table, false, 1);
            const int64_t last = t->lastRec();
            for (int64_t r = 1; r <= last; ++r) {
                t->goTo(r);
                if (t->eof()) continue;
                std::string row = std::to_string(r) + "|" + (t->deleted() ? "*" : "");
                for (size_t k = 0; k < t->structure().size(); ++k) row += "|" + t->get(static_cast<int>(k)).toText();
                rows.push_back(row);
            }
        });
        return rows;
    }

    void createAll() {
        const Result r = adm({"create"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // A table with one field of every kind, for the conversions.
    void createSample() {
        withEngine([](Engine& e) {
            e.create("SAMPLE", {{"NAME", FieldType::Character, 4, 0},
                                {"AMOUNT", FieldType::Numeric, 7, 2},
                                {"QTY", FieldType::Numeric, 3, 0},
                                {"ACTIVE", FieldType::Logical, 1, 0},
                                {"DAY", FieldType::Date, 8, 0},
                                {"NOTE", FieldType::Memo, 10, 0}});
        });
    }

    fs::path dir_;
    std::string db_;
};

const std::vector<std::string> kSystemTables = {"SYSMENU", "SECUREM", "PRGCTLM", "USERMENU", "USERFLM", "LOGONREG"};

const Field* fieldOf(const rt::table::Structure& s, const std::string& name) {
    for (const Field& f : s)
        if (f.name == name) return &f;
    return nullptr;
}

// ---- create and tables ---------------------------------------------------------------------------

TEST_F(Orbadm, CreateMakesTheSystemTablesAndTablesListsThem) {
    const Result created = adm({"create"});
    ASSERT_EQ(created.status, 0) << created.err;
    for (const auto& name : kSystemTables) EXPECT_TRUE(contains(created.out, name)) << created.out;

    const Result listed = adm({"tables"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    for (const auto& name : kSystemTables)
        EXPECT_TRUE(contains(listed.out, name + "\n")) << name << " in\n" << listed.out;
    EXPECT_TRUE(contains(listed.out, "PASSWORD")) << listed.out;

    // The fields the programs rely on, with their kinds and fixed widths (0: any width).
    const struct {
        const char* table;
        const char* field;
        FieldType type;
        int width;
    } fields[] = {
        {"SYSMENU", "PARENT", FieldType::Character, 0},     {"SYSMENU", "KEY", FieldType::Character, 0},
        {"SYSMENU", "ISNODE", FieldType::Logical, 0},       {"SYSMENU", "ISSTOP", FieldType::Logical, 0},
        {"SYSMENU", "MAIN_CODE", FieldType::Character, 8},  {"SYSMENU", "CMDSTR", FieldType::Character, 0},
        {"SYSMENU", "PARASTR", FieldType::Character, 8},    {"SYSMENU", "LANG0", FieldType::Character, 0},
        {"SYSMENU", "LANG1", FieldType::Character, 0},      {"SYSMENU", "LANG2", FieldType::Character, 0},
        {"SECUREM", "USERID", FieldType::Character, 8},     {"SECUREM", "PROGRAM", FieldType::Character, 8},
        {"SECUREM", "ACCESS", FieldType::Numeric, 0},       {"PRGCTLM", "PROGRAM", FieldType::Character, 8},
        {"PRGCTLM", "ACCESS", FieldType::Numeric, 0},       {"USERMENU", "USERID", FieldType::Character, 8},
        {"USERMENU", "REMARK", FieldType::Character, 0},    {"USERFLM", "USERID", FieldType::Character, 8},
        {"USERFLM", "PASSWORD", FieldType::Character, 320}, {"USERFLM", "LANGUAGE", FieldType::Numeric, 0},
        {"USERFLM", "DM_NAME", FieldType::Character, 40},   {"USERFLM", "DM_USER", FieldType::Character, 40},
        {"USERFLM", "DM_ACC", FieldType::Logical, 0},       {"LOGONREG", "HOST", FieldType::Character, 0},
        {"LOGONREG", "USERID", FieldType::Character, 8},
    };
    withEngine([&](Engine& e) {
        std::map<std::string, rt::table::Structure> s;
        for (const auto& name : kSystemTables) s[name] = e.open(name, false, 1)->structure();
        for (const auto& f : fields) {
            const Field* have = fieldOf(s[f.table], f.field);
            ASSERT_NE(have, nullptr) << f.table << "." << f.field;
            EXPECT_EQ(have->type, f.type) << f.table << "." << f.field;
            if (f.width) {
                EXPECT_EQ(have->width, f.width) << f.table << "." << f.field;
            }
        }
        // A user's menu copies menu entries: same widths; REMARK holds PARASTR.
        const struct {
            const char* userField;
            const char* menuField;
        } same[] = {{"PARENT", "PARENT"}, {"KEY", "KEY"},     {"LANG0", "LANG0"},
                    {"LANG1", "LANG1"},   {"LANG2", "LANG2"}, {"REMARK", "PARASTR"}};
        for (const auto& p : same)
            EXPECT_EQ(fieldOf(s["USERMENU"], p.userField)->width, fieldOf(s["SYSMENU"], p.menuField)->width)
                << p.userField;
        EXPECT_GE(fieldOf(s["SYSMENU"], "PARENT")->width, fieldOf(s["SYSMENU"], "KEY")->width);
        EXPECT_GE(fieldOf(s["SYSMENU"], "KEY")->width, 10);
    });
}

// A run that succeeds prints its own output and nothing on standard error (no library warnings).
TEST_F(Orbadm, SuccessfulRunsWriteNothingToStandardError) {
    setenv("ORBDESK_CLIENT_DIR", dir_.c_str(), 1);
    const std::vector<std::vector<std::string>> runs = {{"create"}, {"demo"}, {"tables"}, {"list", "USERMENU"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        const Result r = adm(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out, "");
    }
    unsetenv("ORBDESK_CLIENT_DIR");
}

TEST_F(Orbadm, CreateLeavesExistingTablesAlone) {
    createAll();
    const fs::path csv = file("users.csv", "USERID,USERNAME\nadmin,The Administrator\n");
    ASSERT_EQ(adm({"load", "USERFLM", csv.string()}).status, 0);
    const auto before = snapshot("USERFLM");
    ASSERT_EQ(before.size(), 1u);

    const Result again = adm({"create"});
    EXPECT_EQ(again.status, 0) << again.err;
    for (const auto& name : kSystemTables) EXPECT_TRUE(contains(again.out, name + " exists")) << again.out;
    EXPECT_FALSE(contains(again.out, "created")) << again.out;
    EXPECT_EQ(snapshot("USERFLM"), before);
}

TEST_F(Orbadm, AppModeNamesTheMenuTable) {
    const struct {
        const char* mode;
        const char* table;  // nullptr: the mode is refused
    } cases[] = {{"SYS", "SYSMENU"}, {"acc", "ACCMENU"}, {"Stock", "STOMENU"}, {"1AB", nullptr}, {"", nullptr}};
    for (const auto& c : cases) {
        db_ = (dir_ / (std::string("mode-") + c.mode + ".db")).string();
        const Result r = adm({"create", "--app-mode", c.mode});
        if (!c.table) {
            EXPECT_NE(r.status, 0) << c.mode;
            EXPECT_FALSE(r.err.empty()) << c.mode;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.mode << ": " << r.err;
        withEngine([&](Engine& e) {
            EXPECT_TRUE(e.exists(c.table)) << c.mode;
            for (const auto& other : kSystemTables)
                if (other != "SYSMENU") {
                    EXPECT_TRUE(e.exists(other)) << other;
                }
            if (std::string(c.table) != "SYSMENU") {
                EXPECT_FALSE(e.exists("SYSMENU"));
            }
        });
    }
}

// ---- load and list -------------------------------------------------------------------------------

TEST_F(Orbadm, LoadConvertsPadsAndFillsMissingFields) {
    createAll();
    createSample();
    // Header in another order and case, QTY left out; a quoted value over two lines with a comma
    // and doubled quotes; multi-byte text exactly as wide as its field; trailing blanks beyond the
    // width (padding, not text).
    const fs::path csv = file("sample.csv",
                              "note,Name,AMOUNT,active,day\r\n"
                              "\"multi\nline, \"\"quoted\"\"\",ÄÖÜß,12.5,.t.,2024-02-29\r\n"
                              ",ab     ,-3,n,20240101\r\n"
                              "plain,\"a,b\",,,\r\n");
    const Result r = adm({"load", "sample", csv.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "loaded 3 records into SAMPLE\n");

    const struct {
        const char* name;
        double amount;
        bool active;
        const char* day;
        const char* note;
    } want[] = {
        {"ÄÖÜß", 12.5, true, "20240229", "multi\nline, \"quoted\""},
        {"ab  ", -3, false, "20240101", ""},
        {"a,b ", 0, false, "        ", "plain"},
    };
    withEngine([&](Engine& e) {
        auto t = e.open("SAMPLE", false, 1);
        EXPECT_EQ(t->lastRec(), 3);
        for (int64_t rec = 1; rec <= 3; ++rec) {
            const auto& w = want[rec - 1];
            t->goTo(rec);
            EXPECT_EQ(t->get("NAME").text(), w.name) << rec;
            EXPECT_DOUBLE_EQ(t->get("AMOUNT").toNumber(), w.amount) << rec;
            EXPECT_DOUBLE_EQ(t->get("QTY").toNumber(), 0) << rec;
            EXPECT_EQ(t->get("ACTIVE").logical(), w.active) << rec;
            EXPECT_EQ(t->get("DAY").date().dtos(), w.day) << rec;
            EXPECT_EQ(t->get("NOTE").text(), w.note) << rec;
            EXPECT_FALSE(t->deleted());
        }
    });

    // A system table: fields not named in the file are blanks to their full width.
    const fs::path menu = file("menu.csv",
                               "key,PARENT,lang2,IsNode,cmdstr\n"
                               "K1,0_,中文菜单,T,\n"
                               "K2,K1,子项,F,run this\n");
    const Result m = adm({"load", "SYSMENU", menu.string()});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, "loaded 2 records into SYSMENU\n");
    withEngine([&](Engine& e) {
        auto t = e.open("SYSMENU", false, 1);
        const auto& s = t->structure();
        auto width = [&](const char* f) { return static_cast<size_t>(fieldOf(s, f)->width); };
        t->goTo(2);
        EXPECT_EQ(t->get("KEY").text(), rt::text::padRight("K2", width("KEY")));
        EXPECT_EQ(t->get("PARENT").text(), rt::text::padRight("K1", width("PARENT")));
        EXPECT_EQ(t->get("LANG2").text(), rt::text::padRight("子项", width("LANG2")));
        EXPECT_EQ(rt::text::length(t->get("LANG2").text()), width("LANG2"));
        EXPECT_EQ(t->get("LANG0").text(), std::string(width("LANG0"), ' '));
        EXPECT_EQ(t->get("CMDSTR").text(), rt::text::padRight("run this", width("CMDSTR")));
        EXPECT_FALSE(t->get("ISNODE").logical());
        EXPECT_FALSE(t->get("ISSTOP").logical());
        t->goTo(1);
        EXPECT_TRUE(t->get("ISNODE").logical());
        EXPECT_EQ(t->get("PARENT").text(), rt::text::padRight("0_", width("PARENT")));
    });
}

TEST_F(Orbadm, ListShowsRecordsWithTheirDeletedMark) {
    createAll();
    createSample();
    const fs::path csv = file("s.csv",
                              "NAME,AMOUNT,QTY,ACTIVE,DAY,NOTE\n"
                              "x,1.5,7,Y,2024-01-31,\"a,\"\"b\"\"\"\n"
                              "ÄÖ,-0.25,,0,,\n");
    ASSERT_EQ(adm({"load", "SAMPLE", csv.string()}).status, 0);
    withEngine([](Engine& e) {
        auto t = e.open("SAMPLE", true, 1);
        t->goTo(2);
        t->markDeleted();
        t->commit();
    });
    const Result r = adm({"list", "SAMPLE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "RECNO,DELETED,NAME,AMOUNT,QTY,ACTIVE,DAY,NOTE\n"
              "1,,\"x   \",1.50,7,T,20240131,\"a,\"\"b\"\"\"\n"
              "2,*,\"ÄÖ  \",-0.25,0,F,,\n");
}

// Every bad file is refused whole: exit status 1, a message naming the file, the line and the
// field, and the table keeps exactly the records it had.
TEST_F(Orbadm, BadFilesLoadNothing) {
    createAll();
    createSample();
    const fs::path good = file("good.csv", "NAME,AMOUNT,QTY\nab,1,2\ncd,3,4\n");
    ASSERT_EQ(adm({"load", "SAMPLE", good.string()}).status, 0);
    const auto before = snapshot("SAMPLE");
    ASSERT_EQ(before.size(), 2u);

    const struct {
        const char* label;
        const char* table;
        std::string csv;
        int line;           // 0: no line to name
        const char* names;  // the field or table the message must name
    } cases[] = {
        {"unknown field", "SAMPLE", "NAME,COLOUR\nab,red\n", 1, "COLOUR"},
        {"field named twice", "SAMPLE", "NAME,name\nab,cd\n", 1, "NAME"},
        {"not a number", "SAMPLE", "NAME,AMOUNT\nab,1\ncd,2\nef,12a\n", 4, "AMOUNT"},
        {"number with an exponent", "SAMPLE", "AMOUNT\n1e3\n", 2, "AMOUNT"},
        {"number too wide", "SAMPLE", "AMOUNT\n9999.99\n12345.5\n", 3, "AMOUNT"},
        {"too many decimals", "SAMPLE", "AMOUNT\n1.234\n", 2, "AMOUNT"},
        {"negative too wide", "SAMPLE", "QTY\n-99\n-123\n", 3, "QTY"},
        {"decimals in an integer field", "SAMPLE", "QTY\n1.5\n", 2, "QTY"},
        {"bad logical", "SAMPLE", "NAME,ACTIVE\nab,TRUE\ncd,maybe\n", 3, "ACTIVE"},
        {"logical word not accepted", "SAMPLE", "ACTIVE\nyes\n", 2, "ACTIVE"},
        {"impossible date", "SAMPLE", "DAY\n2024-02-29\n2023-02-29\n", 3, "DAY"},
        {"month 13", "SAMPLE", "DAY\n20241301\n", 2, "DAY"},
        {"slashes in a date", "SAMPLE", "DAY\n2024/01/01\n", 2, "DAY"},
        {"short date", "SAMPLE", "DAY\n24-01-01\n", 2, "DAY"},
        {"multi-byte value too long", "SAMPLE", "NAME\nÄÖÜß\nÄÖÜßx\n", 3, "NAME"},
        {"too long in a system table", "SECUREM", "USERID,PROGRAM\nabcdefghi,P1\n", 2, "USERID"},
        {"too many values", "SAMPLE", "NAME,QTY\nab,1\ncd,2,3\n", 3, nullptr},
        {"too few values", "SAMPLE", "NAME,QTY\nab\n", 2, nullptr},
        {"line counted past a value over two lines", "SAMPLE", "NOTE,QTY\n\"a\nb\",1\nc,x\n", 4, "QTY"},
        {"quote never closed", "SAMPLE", "NAME,NOTE\nab,ok\ncd,\"open\nstill open\n", 3, nullptr},
        {"quote inside a value", "SAMPLE", "NAME\nab\nc\"d\n", 3, nullptr},
        {"not UTF-8", "SAMPLE", "NAME\nab\n\xff\xfe\n", 3, nullptr},
        {"empty file", "SAMPLE", "", 1, nullptr},
        {"unknown table", "NOSUCH", "NAME\nab\n", 0, "NOSUCH"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "bad" + std::to_string(++n) + ".csv";
        const fs::path p = file(name, c.csv);
        const Result r = adm({"load", c.table, p.string()});
        EXPECT_EQ(r.status, 1) << c.label << "\n" << r.err;
        if (c.line) {
            EXPECT_TRUE(contains(r.err, name)) << c.label << ": " << r.err;
            EXPECT_TRUE(contains(r.err, "line " + std::to_string(c.line) + ",") ||
                        contains(r.err, "line " + std::to_string(c.line) + ":"))
                << c.label << ": " << r.err;
        }
        if (c.names) {
            EXPECT_TRUE(contains(r.err, c.names)) << c.label << ": " << r.err;
        }
        EXPECT_FALSE(contains(r.out, "loaded")) << c.label;
        EXPECT_EQ(snapshot("SAMPLE"), before) << c.label;
    }
    EXPECT_TRUE(snapshot("SECUREM").empty());
}

// ---- databases that cannot be used ---------------------------------------------------------------

TEST_F(Orbadm, UnusableDatabaseIsAClearError) {
    const std::string junk = "this is a text file, not a database\n";
    const struct {
        const char* label;
        const char* content;  // nullptr: the file does not exist
        std::vector<std::string> args;
    } cases[] = {
        {"not a database: tables", "junk", {"tables"}},        {"not a database: create", "junk", {"create"}},
        {"not a database: list", "junk", {"list", "SYSMENU"}}, {"missing file: tables", nullptr, {"tables"}},
        {"missing file: list", nullptr, {"list", "SYSMENU"}},
    };
    for (const auto& c : cases) {
        db_ = (dir_ / (std::string(c.label).substr(0, 7) + "-" + c.args[0] + ".db")).string();
        if (c.content) writeFile(db_, junk);
        const Result r = adm(c.args);
        EXPECT_EQ(r.status, 1) << c.label << ": " << r.err;
        EXPECT_TRUE(contains(r.err, db_)) << c.label << ": " << r.err;
        if (c.content)
            EXPECT_EQ(readFile(db_), junk) << c.label << ": the file must not be changed";
        else
            EXPECT_FALSE(fs::exists(db_)) << c.label << ": a missing database is not created";
    }
}

TEST_F(Orbadm, CommandLineMistakes) {
    const std::string x = (dir_ / "x.db").string();
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"--db", x}, 2},
        {{"--db", x, "drop"}, 2},
        {{"--db", x, ""}, 2},  // an empty word names no command, nor a group of commands
        {{"--db", x, "user"}, 2},
        {{"--db", x, "load", "SAMPLE"}, 2},
        {{"--db", x, "list"}, 2},
        {{"--db", x, "--colour", "red", "tables"}, 2},
        {{"tables"}, 2},
        {{"--db"}, 2},
        {{"--db", x, "--engine", "NOSUCH", "create"}, 2},
        {{"--db", x, "tables", "--app-mode", "SYS"}, 2},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << ::testing::PrintToString(c.args);
    }
    EXPECT_FALSE(fs::exists(x));

    const Result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"create", "load", "list", "tables", "--db", "--app-mode", "grant ID FOLDER LEVEL",
                                "revoke ID FOLDER", "level CODE LEVEL", "tree ID [--lang N]", "--lang"})
        EXPECT_TRUE(contains(help.out, command)) << command;
}


// On a server the tool does what it does on the embedded engine: the same commands give the same
// tables and the same records. The password comes from PGPASSWORD, never from the command line.
TEST_F(Orbadm, ServerDatabaseGetsTheSameTablesAndRecords) {
    const auto cluster = testutil::pgCluster();
    if (!cluster) GTEST_SKIP() << testutil::kNoCluster;
    testutil::PgTempDatabase pgDb;
    setenv("ORBDESK_CLIENT_DIR", dir_.c_str(), 1);
    setenv("PGPASSWORD", cluster->password.c_str(), 1);
    const std::vector<std::string> server = {"--pg-host", cluster->host, "--pg-port", cluster->port,
                                             "--pg-db",   pgDb.name(),   "--pg-user", cluster->user};
    const fs::path csv = file("rights.csv", "USERID,PROGRAM,ACCESS\nclerk,FRM0100,3\n\"a,b\",FRM0200,9\n");
    std::map<std::string, std::vector<std::string>> outputs;  // per engine: the output of each step
    for (const bool onServer : {false, true}) {
        auto on = [&](std::vector<std::string> args) {
            const std::vector<std::string>& where = onServer ? server : std::vector<std::string>{"--db", db_};
            args.insert(args.begin(), where.begin(), where.end());
            const Result r = run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(contains(r.out + r.err, cluster->password));
            return r.out;
        };
        auto& out = outputs[onServer ? "server" : "file"];
        out.push_back(on({"create"}));
        out.push_back(on({"tables"}));
        out.push_back(on({"load", "SECUREM", csv.string()}));
        out.push_back(on({"demo"}));
        out.push_back(on({"list", "SECUREM"}));
        out.push_back(on({"list", "SYSMENU"}));
    }
    unsetenv("PGPASSWORD");
    unsetenv("ORBDESK_CLIENT_DIR");
    EXPECT_EQ(outputs["server"], outputs["file"]);
    EXPECT_TRUE(contains(outputs["server"][4], "\"a,b     \",\"FRM0200"));

    // Without the password, or naming no database, it fails with a clear message.
    std::vector<std::string> noPassword = server;
    noPassword.push_back("tables");
    const Result r = run(noPassword);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, pgDb.name())) << r.err;
    EXPECT_EQ(run({"--pg-host", cluster->host, "tables"}).status, 2);
}

}  // namespace
