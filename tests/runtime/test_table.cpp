// The work-area table engine on both engines: storage, order, seek, deletes, work areas and the
// engine-qualified operations.
#include <functional>
#include <sqlite3.h>

#include <fstream>

#include "contracts/engine_ops.h"
#include "expr/expr.h"
#include "table/engine_common.h"
#include "table_fixture.h"
#include "value/orb_assert.h"

using rt::Value;
using namespace rt::table;

namespace {

Value call(const std::string& name, std::initializer_list<Value> args = {}) { return rt::routines().call(name, args); }

const Structure kMenu = {{"PARENT", FieldType::Character, 10, 0},
                         {"KEY", FieldType::Character, 10, 0},
                         {"ISNODE", FieldType::Logical, 1, 0},
                         {"LANG0", FieldType::Character, 20, 0}};
const char* kMenuKey = "parent+PADL(ALLTRIM(key),10,'0')";

class TableTest : public testutil::EngineDb {
protected:
    // Opens a table shared in the current work area through the engine operation.
    void use(const std::string& table, const std::string& alias = "") {
        const Value ok =
            alias.empty() ? call(op("_NET_USE"), {table, false, 1}) : call(op("_NET_USE"), {table, false, 1, alias});
        ASSERT_TRUE(ok.logical()) << areas().lastError();
    }
    void appendRow(Table& t, std::initializer_list<std::pair<const char*, Value>> values) {
        ASSERT_TRUE(t.append()) << t.lastError();
        for (const auto& [f, v] : values) t.put(f, v);
        t.unlock();
    }
    // The values of one field over the table in its current order, from the top.
    std::vector<std::string> walk(Table& t, const char* field) {
        std::vector<std::string> r;
        for (t.goTop(); !t.eof(); t.skip(1)) r.push_back(rt::text::trim(t.get(field).toText()));
        return r;
    }
};

TEST_P(TableTest, FieldsKeepTheirTypesAndCharacterPaddingExactly) {
    engine().create("T", {{"C", FieldType::Character, 6, 0},
                          {"N", FieldType::Numeric, 8, 2},
                          {"L", FieldType::Logical, 1, 0},
                          {"D", FieldType::Date, 8, 0},
                          {"M", FieldType::Memo, 10, 0}});
    use("T");
    Table& t = areas().table();
    struct Case {
        Value in;
        std::string storedC;
    };
    const std::vector<Case> cases = {
        {Value("ab"), "ab    "},       {Value(""), "      "},       {Value("  x "), "  x   "},
        {Value("abcdefgh"), "abcdef"}, {Value("中文"), "中文    "}, {Value("中文中文中文中"), "中文中文中文"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(t.append());
        t.put("c", c.in);  // field names match without regard to case
        t.put("N", Value(-12.345));
        t.put("L", Value(true));
        t.put("D", Value(rt::Date::fromYmd(2026, 2, 28)));
        t.put("M", Value("memo  "));
        t.unlock();
    }
    // A second process-wide open of the same table (another work area) reads what was stored.
    areas().select(2);
    use("T", "T2");
    Table& u = areas().table();
    size_t i = 0;
    for (u.goTop(); !u.eof(); u.skip(1), ++i) {
        ASSERT_LT(i, cases.size());
        EXPECT_EQ(u.get("C").text(), cases[i].storedC) << i;
        EXPECT_DOUBLE_EQ(u.get("N").number(), -12.35);
        EXPECT_EQ(u.get("N").decimals(), 2);  // shown with the field's decimals
        EXPECT_EQ(rt::text::trim(u.get("N").toText()), "-12.35");
        EXPECT_TRUE(u.get("L").logical());
        EXPECT_EQ(u.get("D").date().dtos(), "20260228");
        EXPECT_EQ(u.get("M").text(), "memo  ");
    }
    EXPECT_EQ(i, cases.size());
}

TEST_P(TableTest, WritesOfTheWrongTypeOrSizeAreRefusedAndChangeNothing) {
    engine().create("T", {{"C", FieldType::Character, 4, 0}, {"N", FieldType::Numeric, 4, 1}});
    use("T");
    Table& t = areas().table();
    ASSERT_TRUE(t.append());
    t.put("C", Value("ok"));
    EXPECT_THROW(t.put("C", Value(5)), rt::Error);
    EXPECT_THROW(t.put("N", Value("5")), rt::Error);
    EXPECT_THROW(t.put("N", Value(1234.5)), rt::Error);  // needs width 6
    EXPECT_THROW(t.put("NOPE", Value(1)), rt::Error);
    t.put("N", Value(99.94));
    t.goTo(t.recno());
    EXPECT_EQ(t.get("C").text(), "ok  ");
    EXPECT_DOUBLE_EQ(t.get("N").number(), 99.9);
}

TEST_P(TableTest, SharedOpenWritesNeedTheRecordLock) {
    engine().create("T", {{"C", FieldType::Character, 4, 0}});
    use("T");
    Table& t = areas().table();
    ASSERT_TRUE(t.append());
    t.unlock();
    EXPECT_THROW(t.put("C", Value("x")), rt::Error);
    EXPECT_THROW(t.markDeleted(), rt::Error);
    ASSERT_TRUE(t.lock(t.recno(), 1));
    t.put("C", Value("x"));
    t.markDeleted();
    EXPECT_TRUE(t.deleted());
}

TEST_P(TableTest, MenuKeysOrderNumericallyUnderTheirParent) {
    engine().create("SYSMENU", kMenu);
    use("SYSMENU", "APPMENU");
    Table& t = areas().table();
    for (const char* key : {"10", "9", " 2", "1", "3"})
        appendRow(t, {{"PARENT", Value("0_")}, {"KEY", Value(key)}, {"LANG0", Value(std::string("top ") + key)}});
    for (const char* key : {"10", "9", "2"})
        appendRow(t, {{"PARENT", Value("9")}, {"KEY", Value(key)}, {"LANG0", Value(std::string("sub ") + key)}});
    t.createIndex(kMenuKey, "SYSMENU1");
    t.setIndexes({"SYSMENU1"});

    // The children of folder "9": seek its KEY as stored (with its padding), read while PARENT matches.
    const std::string folderKey = rt::text::padRight("9", 10);
    std::vector<std::string> children;
    for (t.seek(Value(folderKey)); !t.eof() && t.get("PARENT").text().rfind(folderKey, 0) == 0; t.skip(1))
        children.push_back(rt::text::trim(t.get("KEY").text()));
    EXPECT_EQ(children, (std::vector<std::string>{"2", "9", "10"}));

    std::vector<std::string> top;
    for (t.seek(Value("0_")); !t.eof() && rt::text::trim(t.get("PARENT").text()) == "0_"; t.skip(1))
        top.push_back(rt::text::trim(t.get("KEY").text()));
    EXPECT_EQ(top, (std::vector<std::string>{"1", "2", "3", "9", "10"}));
}

TEST_P(TableTest, SeekFindsTheFirstKeyBeginningWithTheValue) {
    engine().create("PRGCTLM", {{"PROGRAM", FieldType::Character, 8, 0}, {"ACCESS", FieldType::Numeric, 3, 0}});
    use("PRGCTLM");
    Table& t = areas().table();
    for (const char* p : {"FRM0240X", "FRM0238", "FRM0240", "ABC", "FRM02400"}) appendRow(t, {{"PROGRAM", Value(p)}});
    t.createIndex("PROGRAM", "PRGCTLM1");
    t.setIndexes({"PRGCTLM1"});
    struct Case {
        std::string seek;
        std::string found;  // empty: end of file
    };
    const std::vector<Case> cases = {
        {"FRM0240 ", "FRM0240"},
        {"FRM0240", "FRM0240"},
        {"FRM", "FRM0238"},
        {"FRM02400", "FRM02400"},
        {"FRM0239", ""},
        {"ZZZ", ""},
        {"", "ABC"},
        {"FRM0240  ", ""},
        {"abc", ""},  // binary order: lower case does not match upper case
    };
    for (const Case& c : cases) {
        const bool found = call(op("_SEEK"), {c.seek, Value()}).logical();
        EXPECT_EQ(found, !c.found.empty()) << "'" << c.seek << "'";
        EXPECT_EQ(t.eof(), c.found.empty()) << "'" << c.seek << "'";
        if (!c.found.empty()) {
            EXPECT_EQ(rt::text::trim(t.get("PROGRAM").text()), c.found) << "'" << c.seek << "'";
        }
    }
    // After a match, skip reads on in key order.
    ASSERT_TRUE(t.seek(Value("FRM0240")));
    t.skip(1);
    EXPECT_EQ(rt::text::trim(t.get("PROGRAM").text()), "FRM02400");
    t.skip(1);
    EXPECT_EQ(rt::text::trim(t.get("PROGRAM").text()), "FRM0240X");
    t.skip(1);
    EXPECT_TRUE(t.eof());
}

// A seek reads the records that begin with the value as one group; the walk must go on past the
// group's end in order, backwards too, whatever the group's size against the block sizes.
TEST_P(TableTest, AWalkFromASeekGoesOnPastTheRecordsThatBeginWithTheValue) {
    engine().create("T", {{"K", FieldType::Character, 12, 0}});
    use("T");
    Table& t = areas().table();
    std::vector<std::string> keys;
    auto add = [&](const std::string& prefix, int n) {
        for (int i = 0; i < n; ++i) keys.push_back(prefix + std::to_string(1000 + i));
    };
    add("A", 1);
    add("B", 63);
    add("C", 64);
    add("D", 65);
    add("E", 200);
    add("\x7f", 3);
    add("\xc2\x80", 2);      // U+0080, the character after DEL
    add("\xe4\xb8\xad", 5);  // U+4E2D
    add("\xe4\xb8\xae", 2);  // U+4E2E
    for (const std::string& k : keys) appendRow(t, {{"K", Value(k)}});
    t.createIndex("K", "T1");
    t.setIndexes({"T1"});
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string prefix : {"A", "B", "C", "D", "E", "E10", "\x7f", "\xe4\xb8\xad", "F", "", "A2"}) {
        const auto first = std::lower_bound(sorted.begin(), sorted.end(), prefix);
        const bool found = first != sorted.end() && first->compare(0, std::string(prefix).size(), prefix) == 0;
        EXPECT_EQ(t.seek(Value(prefix)), found) << prefix;
        if (!found) continue;
        const int64_t at = t.recno();
        std::vector<std::string> rest;
        for (; !t.eof(); t.skip(1)) rest.push_back(rt::text::trim(t.get("K").text()));
        EXPECT_EQ(rest, std::vector<std::string>(first, sorted.end())) << prefix;
        // A return to the saved place walks on the same way.
        t.goTo(at);
        rest.clear();
        for (; !t.eof(); t.skip(1)) rest.push_back(rt::text::trim(t.get("K").text()));
        EXPECT_EQ(rest, std::vector<std::string>(first, sorted.end())) << "go-to " << prefix;
        ASSERT_TRUE(t.seek(Value(prefix)));
        t.skip(-1);
        if (first == sorted.begin()) {
            EXPECT_TRUE(t.bof()) << prefix;
        } else {
            EXPECT_EQ(rt::text::trim(t.get("K").text()), *(first - 1)) << prefix;
        }
    }
}

TEST(PrefixEnd, IsTheLeastTextAboveEveryTextWithThePrefix) {
    struct Case {
        std::string prefix;
        std::optional<std::string> end;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"a", "b"},
        {"0_", "0`"},
        {"a\x7f", "a\xc2\x80"},
        {"\xe4\xb8\xad", "\xe4\xb8\xae"},      // U+4E2D -> U+4E2E
        {"x\xc3\xbf", "x\xc4\x80"},            // U+00FF -> U+0100
        {"\xed\x9f\xbf", "\xee\x80\x80"},      // U+D7FF -> U+E000, past the surrogates
        {"\xef\xbf\xbf", "\xf0\x90\x80\x80"},  // U+FFFF -> U+10000
        {"a\xf4\x8f\xbf\xbf", std::nullopt},   // the last code point
        {"a\xff", std::nullopt},               // not UTF-8
        {"\xe4\xb8", std::nullopt},            // a cut character
    };
    for (const Case& c : cases) EXPECT_EQ(prefixEnd(c.prefix), c.end) << c.prefix;
}

TEST_P(TableTest, DeletedRecordsAreSkippedAndRecordNumbersStay) {
    engine().create("T", {{"C", FieldType::Character, 4, 0}});
    use("T");
    Table& t = areas().table();
    for (const char* c : {"a", "b", "c", "d", "e"}) appendRow(t, {{"C", Value(c)}});
    for (int64_t r : {2, 5}) {
        t.goTo(r);
        ASSERT_TRUE(t.lock(r, 1));
        t.markDeleted();
        t.unlock();
    }
    EXPECT_EQ(walk(t, "C"), (std::vector<std::string>{"a", "c", "d"}));
    std::vector<int64_t> recnos;
    for (t.goTop(); !t.eof(); t.skip(1)) recnos.push_back(t.recno());
    EXPECT_EQ(recnos, (std::vector<int64_t>{1, 3, 4}));

    // goTo still reaches a deleted record; the next append does not reuse its number.
    t.goTo(5);
    EXPECT_FALSE(t.eof());
    EXPECT_TRUE(t.deleted());
    EXPECT_EQ(t.get("C").text(), "e   ");
    ASSERT_TRUE(t.append());
    EXPECT_EQ(t.recno(), 6);
    EXPECT_EQ(t.lastRec(), 6);
    t.unlock();
    t.goBottom();
    EXPECT_EQ(t.recno(), 6);

    // Skipping back passes over deleted records too, and stops on the first one.
    std::vector<int64_t> back;
    for (t.goBottom(); !t.bof(); t.skip(-1)) back.push_back(t.recno());
    EXPECT_EQ(back, (std::vector<int64_t>{6, 4, 3, 1}));
    EXPECT_EQ(t.recno(), 1);
}

TEST_P(TableTest, EndOfFileReadsBlankAndStandsBehindTheLastRecord) {
    engine().create("T", {{"C", FieldType::Character, 3, 0},
                          {"N", FieldType::Numeric, 5, 0},
                          {"L", FieldType::Logical, 1, 0}});
    use("T");
    Table& t = areas().table();
    EXPECT_TRUE(t.eof());
    EXPECT_TRUE(t.bof());
    appendRow(t, {{"C", Value("x")}, {"N", Value(7)}, {"L", Value(true)}});
    t.goTop();
    t.skip(1);
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.recno(), 2);
    EXPECT_EQ(t.get("C").text(), "   ");
    EXPECT_EQ(t.get("N").number(), 0);
    EXPECT_FALSE(t.get("L").logical());
    t.goTo(99);
    EXPECT_TRUE(t.eof());
    t.skip(-1);
    EXPECT_FALSE(t.eof());
    EXPECT_EQ(t.recno(), 1);
}

TEST_P(TableTest, WalkingALargeTableInBothDirectionsMatchesTheOrder) {
    engine().create("T", {{"K", FieldType::Character, 6, 0}});
    use("T");
    Table& t = areas().table();
    std::vector<std::string> keys;
    for (int i = 0; i < 3000; ++i) {
        keys.push_back(std::to_string((i * 7919) % 3000));
        appendRow(t, {{"K", Value(keys.back())}});
    }
    t.createIndex("PADL(ALLTRIM(K),6,'0')", "T1");
    t.setIndexes({"T1"});
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    EXPECT_EQ(walk(t, "K"), sorted);
    std::vector<std::string> back;
    for (t.goBottom(); !t.bof(); t.skip(-1)) back.push_back(rt::text::trim(t.get("K").text()));
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, sorted);
}

TEST_P(TableTest, AWalkSeesChangesOtherClientsMakeMeanwhile) {
    engine().create("T", {{"K", FieldType::Character, 4, 0}});
    use("T");
    Table& t = areas().table();
    for (int i = 1; i <= 40; ++i) appendRow(t, {{"K", Value(std::to_string(1000 + i))}});
    t.createIndex("K", "T1");
    t.setIndexes({"T1"});
    // Another client (its own connection) deletes record 3 and changes record 4 while we stand on
    // record 2 with a block read ahead. With a read-ahead age of 0 the next skip sees it; with the
    // default age a re-read of the current record (skip 0) refreshes the walk.
    struct Mode {
        int readAheadMs;
        bool rereadFirst;
    };
    for (const Mode m : {Mode{0, false}, Mode{60000, true}}) {
        setReadAheadAge(m.readAheadMs);
        t.goTop();
        t.skip(1);
        ASSERT_EQ(t.recno(), 2);
        otherClient(
            "UPDATE \"T\" SET \"_DELETED\"=1-\"_DELETED\" WHERE \"_RECNO\"=3;"
            "UPDATE \"T\" SET \"K\"='1003' WHERE \"_RECNO\"=4;");
        if (m.rereadFirst) t.skip(0);
        t.skip(1);
        EXPECT_EQ(t.recno(), 4) << m.readAheadMs;
        EXPECT_EQ(t.get("K").text(), "1003") << m.readAheadMs;
        // Undo the delete for the next mode.
        otherClient(
            "UPDATE \"T\" SET \"_DELETED\"=0 WHERE \"_RECNO\"=3; UPDATE \"T\" SET \"K\"='1004' WHERE \"_RECNO\"=4;");
    }
}

// Go-top and go-to read when their record is first asked for; whatever positions the table next
// decides where it stands, the one not yet read is given up.
TEST_P(TableTest, TheLastPositioningDecidesWhereTheTableStands) {
    engine().create("T", {{"K", FieldType::Character, 4, 0}});
    use("T");
    Table& t = areas().table();
    for (const char* k : {"d", "b", "c", "a"}) appendRow(t, {{"K", Value(k)}});
    t.createIndex("K", "T1");
    t.setIndexes({"T1"});
    struct Case {
        const char* name;
        std::function<void()> moves;
        const char* at;  // "" for end of file
    };
    const std::vector<Case> cases = {
        {"go-to, then seek",
         [&] {
             t.goTo(1);
             t.seek(Value("c"));
         },
         "c"},
        {"go-to, then a seek that fails",
         [&] {
             t.goTo(1);
             t.seek(Value("x"));
         },
         ""},
        {"go-top, then seek",
         [&] {
             t.goTop();
             t.seek(Value("b"));
         },
         "b"},
        {"go-top, then go-to",
         [&] {
             t.goTop();
             t.goTo(3);
         },
         "c"},
        {"go-to, then go-top",
         [&] {
             t.goTo(3);
             t.goTop();
         },
         "a"},
        {"go-to, then go-bottom",
         [&] {
             t.goTo(4);
             t.goBottom();
         },
         "d"},
        {"go-to, then skip",
         [&] {
             t.goTo(2);
             t.skip(1);
         },
         "c"},
        {"go-to beyond the table", [&] { t.goTo(9); }, ""},
    };
    for (const Case& c : cases) {
        t.seek(Value("d"));
        c.moves();
        EXPECT_EQ(rt::text::trim(t.get("K").text()), c.at) << c.name;
        EXPECT_EQ(t.eof(), std::string(c.at).empty()) << c.name;
    }
}

TEST_P(TableTest, LocateFindsTheFirstMatchInOrder) {
    engine().create("USERFLM", {{"USERID", FieldType::Character, 8, 0}, {"DM_USER", FieldType::Character, 10, 0}});
    use("USERFLM");
    Table& t = areas().table();
    appendRow(t, {{"USERID", Value("zed")}, {"DM_USER", Value(" Bob ")}});
    appendRow(t, {{"USERID", Value("amy")}, {"DM_USER", Value("bob")}});
    appendRow(t, {{"USERID", Value("cat")}, {"DM_USER", Value("eve")}});
    t.createIndex("UPPER(USERID)", "USERFLM1");
    t.setIndexes({"USERFLM1"});
    rt::vars().set("cWant", Value("BOB"));
    ASSERT_TRUE(locate("UPPER(ALLTRIM(DM_USER)) == cWant"));
    EXPECT_EQ(t.get("USERID").text(), "amy     ");
    EXPECT_FALSE(locate("DM_USER = 'nobody'"));
    EXPECT_TRUE(t.eof());
    EXPECT_THROW(locate("NOSUCHNAME = 1"), rt::Error);
}

TEST_P(TableTest, WorkAreasAndAliases) {
    engine().create("USERMENU", {{"USERID", FieldType::Character, 8, 0}});
    engine().create("SYSMENU", kMenu);
    auto& a = areas();
    EXPECT_EQ(a.lowestFree(), 1);
    a.select(1);
    use("SYSMENU", "APPMENU");
    a.select(2);
    use("SYSMENU", "SUBMENU");  // the same table twice, each with its own position
    a.select(3);
    use("USERMENU");  // no alias: the table name
    EXPECT_EQ(a.alias(3), "USERMENU");
    EXPECT_EQ(a.lowestFree(), 4);
    a.close(2);
    EXPECT_EQ(a.lowestFree(), 2);
    EXPECT_TRUE(a.select("appmenu"));
    EXPECT_EQ(a.current(), 1);
    EXPECT_FALSE(a.select("SUBMENU"));
    EXPECT_EQ(a.current(), 1);
    EXPECT_EQ(a.engineName(), GetParam());
    EXPECT_EQ(rt::expr::evaluate("DBINFO(7) + ':' + ALIAS() + STR(SELECT('USERMENU'), 2)").text(),
              GetParam() + ":APPMENU 3");
    // An alias used by another work area is refused; the area stays free.
    a.select(5);
    EXPECT_FALSE(call(op("_NET_USE"), {"USERMENU", false, 1}).logical());
    EXPECT_NE(a.lastError().find("USERMENU"), std::string::npos);
    EXPECT_FALSE(a.used(5));
    // A missing table: false with a message naming it.
    EXPECT_FALSE(call(op("_NET_USE"), {"NOSUCH", false, 3}).logical());
    EXPECT_NE(a.lastError().find("NOSUCH"), std::string::npos);
    // Names that are not names never reach the database.
    EXPECT_FALSE(call(op("_NET_USE"), {"X\"; DROP TABLE SYSMENU; --", false, 1}).logical());
    EXPECT_TRUE(engine().exists("SYSMENU"));
    call(op("_DbCloseAll"));
    EXPECT_TRUE(a.usedAreas().empty());
    EXPECT_EQ(dbInfo(7).text(), "");
    EXPECT_EQ(call(op("_RecNo")).number(), 0);
}

TEST_P(TableTest, ExclusiveAndSharedOpensExcludeEachOther) {
    engine().create("T", {{"C", FieldType::Character, 4, 0}});
    areas().select(1);
    ASSERT_TRUE(call(op("_NET_USE"), {"T", true, 1, "A"}).logical());
    areas().select(2);
    EXPECT_FALSE(call(op("_NET_USE"), {"T", false, 2, "B"}).logical());
    EXPECT_NE(areas().lastError().find("exclusive"), std::string::npos);
    areas().close(1);
    EXPECT_TRUE(call(op("_NET_USE"), {"T", false, 1, "B"}).logical());
}

// The start-up of a client: open, check, build when missing, attach; the second start finds the
// indexes and builds nothing; a dropped index or a changed key is rebuilt.
TEST_P(TableTest, IndexCheckBuildAndAttachThroughTheEngineOperations) {
    engine().create("SYSMENU", kMenu);
    use("SYSMENU", "APPMENU");
    EXPECT_FALSE(call(op("_CheckIndex"), {"SYSMENU1.DBI"}).logical());
    ASSERT_TRUE(call(op("_CrtNtxFile"), {kMenuKey, "SYSMENU1"}).logical()) << areas().lastError();
    EXPECT_TRUE(call(op("_CheckIndex"), {"SYSMENU1.DBI"}).logical());
    EXPECT_TRUE(call(op("_CheckIndex"), {"SYSMENU1.DBI", kMenuKey}).logical());
    EXPECT_TRUE(call(op("_CheckIndex"), {"sysmenu1.dbi", "PARENT + PADL(ALLTRIM(KEY), 10, '0')"}).logical());
    EXPECT_FALSE(call(op("_CheckIndex"), {"SYSMENU1.DBI", "KEY"}).logical());
    ASSERT_TRUE(call(op("_SetNtxFile"), {Value::array({Value("SYSMENU1")})}).logical());
    EXPECT_EQ(areas().table().orderName(), "SYSMENU1");
    EXPECT_FALSE(call(op("_SetNtxFile"), {Value::array({Value("NOSUCH")})}).logical());

    // A key that does not translate is refused, and nothing is built.
    EXPECT_FALSE(call(op("_CrtNtxFile"), {"DATE()", "BAD1"}).logical());
    EXPECT_FALSE(call(op("_CheckIndex"), {"BAD1.DBI"}).logical());

    // The SQL index removed behind the engine's back: no longer usable; rebuilt on request.
    areas().closeAll();
    otherClient("DROP INDEX \"_IX_SYSMENU_SYSMENU1\"");
    use("SYSMENU", "APPMENU");
    EXPECT_FALSE(call(op("_CheckIndex"), {"SYSMENU1.DBI"}).logical());
    ASSERT_TRUE(call(op("_CrtNtxFile"), {kMenuKey, "SYSMENU1"}).logical());
    EXPECT_TRUE(call(op("_CheckIndex"), {"SYSMENU1.DBI"}).logical());
}

TEST_P(TableTest, TheOperationsResolveTheirEngineByName) {
    engine().create("USERMENU", {{"USERID", FieldType::Character, 8, 0}});
    ASSERT_TRUE(callSessionEngineOp(contracts::kNetUse, std::vector<Value>{Value("USERMENU"), Value(false), Value(5)})
                    .logical());
    Table& t = areas().table();
    ASSERT_TRUE(t.append());
    t.put("USERID", Value("ann"));
    EXPECT_TRUE(callSessionEngineOp(contracts::kDbCommitAll).logical());
    EXPECT_TRUE(callAreaEngineOp(contracts::kDbUnlock).logical());
    EXPECT_FALSE(t.locked(t.recno()));
    EXPECT_EQ(callAreaEngineOp(contracts::kRecNo).number(), 1);
    rt::vars().set("ZZDBE_NAME", Value("NOENGINE"));
    EXPECT_THROW(callSessionEngineOp(contracts::kDbCloseAll), rt::Error);
}

ORB_ON_BOTH_ENGINES(TableTest);

TEST(SqliteConnect, AFileThatIsNotADatabaseGivesFalseAndAMessage) {
    const auto dir = testutil::makeTempDir("notdb");
    struct Case {
        std::string name;
        std::string content;  // empty: no file at all
        bool create;
    };
    const std::vector<Case> cases = {
        {"text.db", "this is not a database, only some text\n", false},
        {"text2.db", std::string(5000, 'x'), true},
        {"missing.db", "", false},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string();
        if (!c.content.empty()) std::ofstream(path) << c.content;
        std::string error;
        EXPECT_FALSE(sqlite::connect(path, c.create, &error)) << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        // With no database the operations answer false instead of failing.
        rt::vars().set("ZZDBE_NAME", Value("SQLITE"));
        EXPECT_FALSE(rt::routines().call("SQLITE_NET_USE", {Value("USERMENU"), Value(false), Value(1)}).logical());
        EXPECT_FALSE(areas().lastError().empty());
    }
    // An empty database of another application: no catalogue.
    const std::string foreign = (dir / "foreign.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::string error;
    EXPECT_FALSE(sqlite::connect(foreign, false, &error));
    EXPECT_NE(error.find("catalogue"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}


// Connection failures on the server engine: false, a message that names host and database, no
// crash, and the password nowhere (neither in the message nor on standard error).
TEST(PgConnect, FailuresNameHostAndDatabaseButNeverThePassword) {
    const auto cluster = testutil::pgCluster(true);
    if (!cluster) GTEST_SKIP() << testutil::kNoCluster;
    testutil::PgTempDatabase noCatalogue;
    const std::string wrongPassword = "Wr0ng-Secret-7781";
    struct Case {
        std::string label, host, database, password;
        std::string expect;  // a part of the message
    };
    const std::vector<Case> cases = {
        {"wrong host", "127.0.0.2", "postgres", cluster->password, "127.0.0.2"},
        {"unknown host", "no-such-host.invalid", "postgres", cluster->password, "no-such-host.invalid"},
        {"wrong password", cluster->host, "postgres", wrongPassword, "password"},
        {"missing database", cluster->host, "orb_no_such_db", cluster->password, "orb_no_such_db"},
        {"no catalogue", cluster->host, noCatalogue.name(), cluster->password, "catalogue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pgsql::Connection where = *cluster;
        where.host = c.host;
        where.database = c.database;
        where.password = c.password;
        where.connectTimeoutSeconds = 5;
        std::string error;
        ::testing::internal::CaptureStderr();
        const bool ok = pgsql::connect(where, false, &error);
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(pgsql::connected());
        EXPECT_NE(error.find(c.host), std::string::npos) << error;
        EXPECT_NE(error.find(c.database), std::string::npos) << error;
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
        for (const std::string& secret : {wrongPassword, cluster->password}) {
            EXPECT_EQ(error.find(secret), std::string::npos);
            EXPECT_EQ(stderrText.find(secret), std::string::npos);
            EXPECT_EQ(areas().lastError().find(secret), std::string::npos);
        }
        // With no connection the operations answer false instead of failing.
        rt::vars().set("ZZDBE_NAME", Value("PGSQL"));
        EXPECT_FALSE(rt::routines().call("PGSQL_NET_USE", {Value("USERMENU"), Value(false), Value(1)}).logical());
    }
    // The right password on the same cluster works, over TCP and on the socket.
    for (const bool tcp : {true, false}) {
        pgsql::Connection where = *testutil::pgCluster(tcp);
        where.database = noCatalogue.name();
        std::string error;
        EXPECT_TRUE(pgsql::connect(where, true, &error)) << error;
        EXPECT_TRUE(pgsql::connected());
        // The session carries the settings the engine asked for: the server sees its name.
        EXPECT_EQ(testutil::PgClient(cluster->database)
                      .exec("SELECT string_agg(DISTINCT application_name, ',') FROM pg_stat_activity "
                            "WHERE datname = '" +
                            noCatalogue.name() + "'"),
                  "orbdesk");
    }
    pgsql::disconnect();
}

// A broken invariant ends a checked build (ORB_CHECKED, the sanitizer builds) with what was broken
// and where; in other builds the condition is never evaluated, so a check costs nothing there.
TEST(InvariantChecks, ABrokenInvariantAbortsACheckedBuildAndCostsNothingElsewhere) {
    int evaluated = 0;
    const auto broken = [&] {
        ++evaluated;
        return false;
    };
#ifdef ORB_CHECKED
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ORB_ASSERT(broken(), "the block is in order"),
                 "test_table\\.cpp:[0-9]+: invariant broken: the block is in order \\(broken\\(\\)\\)");
    EXPECT_EQ(evaluated, 0);  // the check ran in the child
    const auto holds = [&] {
        ++evaluated;
        return true;
    };
    ORB_ASSERT(holds(), "a check that holds");
    EXPECT_EQ(evaluated, 1);
#else
    ORB_ASSERT(broken(), "never evaluated");
    EXPECT_EQ(evaluated, 0);
#endif
}

}  // namespace
