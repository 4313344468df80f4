// Tests of the translation of index keys into SQL. The SQLite translations run against a real
// in-memory table laid out as the engine stores records, and every key SQLite computes must be
// byte for byte the key the evaluator computes for the same record, in the same order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "symbols/symbols.h"

namespace {

using rt::Value;
namespace ex = rt::expr;
namespace text = rt::text;

const std::vector<ex::FieldInfo> kFields = {
    {"PARENT", 'C', 6, 0}, {"KEY", 'C', 8, 0},  {"USERID", 'C', 10, 0}, {"PROGRAM", 'C', 12, 0},
    {"NOTE", 'M', 10, 0},  {"BORN", 'D', 8, 0}, {"AMOUNT", 'N', 10, 2}, {"ACTIVE", 'L', 1, 0},
};

// A record as the evaluator sees it (field name -> value) and as the table stores it.
struct Record {
    int64_t rowid = 0;
    std::map<std::string, Value> fields;
};

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db)) + " in: " + sql);
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, const std::string& s) {
        sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int i, double d) {
        sqlite3_bind_double(st_, i, d);
        return *this;
    }
    Statement& bind(int i, int64_t n) {
        sqlite3_bind_int64(st_, i, n);
        return *this;
    }
    bool step() {
        const int rc = sqlite3_step(st_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(st_)));
        return rc == SQLITE_ROW;
    }
    void reset() { sqlite3_reset(st_); }
    int64_t integer(int col) { return sqlite3_column_int64(st_, col); }
    double real(int col) { return sqlite3_column_double(st_, col); }
    std::string bytes(int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, col)));
    }

private:
    sqlite3_stmt* st_ = nullptr;
};

// Pieces the random values are made of: numbers that sort differently as text, blanks in front,
// letters of both cases, quotes and characters of several bytes.
const std::vector<std::string> kPieces = {
    "9",
    "10",
    "2",
    "",
    " ",
    " 7",
    "  42",
    "abc",
    "ABC",
    "aBc",
    "Zed",
    "z",
    "\xE4\xB8\xAD\xE6\x96\x87",
    "\xC3\xA9",
    "\xC3\x9Cn\xC3\xAF",
    "x'y",
    "a b",
    "0",
    "100",
    "-5",
    "\xC3\x9F",
    "\"q\"",
};

std::vector<Record> makeRecords() {
    std::mt19937 rng(4711);
    const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const auto someText = [&] {
        std::string s;
        for (size_t k = pick(4); k > 0; --k) s += kPieces[pick(kPieces.size())];
        return s;
    };
    std::vector<Record> records;
    for (int64_t id = 1; id <= 400; ++id) {
        Record r;
        r.rowid = id;
        for (const ex::FieldInfo& f : kFields) {
            Value v;
            switch (f.type) {
                case 'C': v = Value(text::padRight(someText(), static_cast<size_t>(f.width))); break;
                case 'M': v = Value(someText() + std::string(pick(3), ' ')); break;
                case 'D':
                    v = Value(pick(5) == 0
                                  ? rt::Date()
                                  : rt::Date::fromYmd(1900 + static_cast<int>(pick(200)),
                                                      1 + static_cast<int>(pick(12)), 1 + static_cast<int>(pick(28))));
                    break;
                case 'N': v = Value::number((static_cast<double>(pick(200001)) - 100000) / 100, f.decimals); break;
                default: v = Value(pick(2) == 1); break;
            }
            r.fields[f.name] = v;
        }
        records.push_back(std::move(r));
    }
    return records;
}

// The key the evaluator gives, as the bytes an index would hold.
std::string keyBytes(const Value& v) {
    if (v.isDate()) return v.date().dtos();
    return v.text();
}

class SqlKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db_));
        std::string columns, marks;
        for (const ex::FieldInfo& f : kFields) {
            const char* type = f.type == 'N' ? "REAL" : f.type == 'L' ? "INTEGER" : "TEXT";
            columns += std::string(columns.empty() ? "" : ", ") + "\"" + f.name + "\" " + type + " NOT NULL";
            marks += marks.empty() ? "?" : ", ?";
        }
        exec("CREATE TABLE t (" + columns + ")");
        exec("BEGIN");
        Statement insert(db_, "INSERT INTO t (rowid, " + columnList() + ") VALUES (?, " + marks + ")");
        for (const Record& r : records_) {
            insert.reset();
            insert.bind(1, r.rowid);
            int i = 2;
            for (const ex::FieldInfo& f : kFields) {
                const Value& v = r.fields.at(f.name);
                if (v.isText())
                    insert.bind(i, v.text());
                else if (v.isDate())
                    insert.bind(i, v.date().dtos());
                else if (v.isNumber())
                    insert.bind(i, v.number());
                else
                    insert.bind(i, int64_t(v.logical() ? 1 : 0));
                ++i;
            }
            insert.step();
        }
        exec("COMMIT");
    }

    void TearDown() override {
        ex::setFieldResolver({});
        sqlite3_close(db_);
    }

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string message = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(message + " in: " + sql);
        }
    }

    static std::string columnList() {
        std::string r;
        for (const ex::FieldInfo& f : kFields) r += std::string(r.empty() ? "" : ", ") + "\"" + f.name + "\"";
        return r;
    }

    // The evaluator's value of the expression for one record: its fields come through the resolver.
    static Value evalFor(const ex::Expression& e, const Record& r) {
        ex::setFieldResolver([&r](std::string_view alias, std::string_view field) -> std::optional<Value> {
            if (!alias.empty()) return std::nullopt;
            const auto it = r.fields.find(std::string(field));
            if (it == r.fields.end()) return std::nullopt;
            return it->second;
        });
        return e.eval();
    }

    const Record& record(int64_t rowid) const { return records_.at(static_cast<size_t>(rowid - 1)); }

    sqlite3* db_ = nullptr;
    const std::vector<Record> records_ = makeRecords();
};

struct KeyCase {
    const char* expr;
    char type;
    int width;  // -1: not fixed
};

// The system's five keys first, then keys that reach the other translations and their edges:
// cutting and padding with fills of one and of several bytes, substrings past the end, dates,
// memos, literals with quotes.
const KeyCase kKeys[] = {
    {"parent+PADL(ALLTRIM(key),10,'0')", 'C', 16},
    {"USERID", 'C', 10},
    {"UPPER(USERID)", 'C', 10},
    {"UPPER(USERID+PROGRAM)", 'C', 22},
    {"PROGRAM", 'C', 12},
    {"LOWER(program) + DTOS(born)", 'C', 20},
    {"born", 'D', 8},
    {"PADR(TRIM(userid), 4, '*') + PADL(LTRIM(key), 6)", 'C', 10},
    {"SUBSTR(program, 3, 4) + LEFT(userid, 2) + RIGHT(key, 3)", 'C', 9},
    {"SUBSTR(key, 7) + SUBSTR(key, 9) + LEFT(key, 20) + SUBSTR(key, 2, 30)", 'C', 17},
    {"RIGHT(ALLTRIM(userid), 3) + SUBSTR(ALLTRIM(program), 2)", 'C', -1},
    {"note", 'C', -1},
    {"PADL(note, 5, '\xE4\xB8\xAD') + PADR(note, 3, '\xC2\xB7')", 'C', 8},
    {"PADL(born, 10, '#')", 'C', 10},
    {"'K' + userid", 'C', 11},
    {"key + \"it's\"", 'C', 12},
    {"userid + \"'); DROP TABLE t; --\"", 'C', 30},
    {"LEFT(note, 3) + UPPER(LTRIM(RTRIM(note)))", 'C', -1},
    {"PADL(ALLTRIM(note), 4, \"'\")", 'C', 4},
};

TEST_F(SqlKeyTest, SqliteKeysEqualTheEvaluatorsKeysInValueAndOrder) {
    int indexNo = 0;
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(c.expr);
        const ex::Expression e = ex::Expression::parse(c.expr);
        const ex::SqlKey key = ex::translateKey(e, ex::Dialect::SQLite, kFields);
        EXPECT_EQ(c.type, key.type);
        EXPECT_EQ(c.width, key.width);
        EXPECT_EQ(key.sql, ex::translateKey(ex::Expression::parse(c.expr), ex::Dialect::SQLite, kFields).sql)
            << "the same text must give the same SQL";

        // (a) each row's key, (b) the order of the rows.
        std::vector<int64_t> sqlOrder;
        Statement select(db_, "SELECT rowid, " + key.sql + " FROM t ORDER BY " + key.sql + ", rowid");
        while (select.step()) {
            const int64_t rowid = select.integer(0);
            const std::string sqlKey = select.bytes(1);
            const std::string evalKey = keyBytes(evalFor(e, record(rowid)));
            EXPECT_EQ(evalKey, sqlKey) << "row " << rowid;
            if (key.width >= 0) {
                EXPECT_EQ(static_cast<size_t>(key.width), text::length(sqlKey)) << "row " << rowid;
            }
            sqlOrder.push_back(rowid);
        }
        std::vector<std::pair<std::string, int64_t>> byEvaluator;
        for (const Record& r : records_) byEvaluator.emplace_back(keyBytes(evalFor(e, r)), r.rowid);
        std::stable_sort(byEvaluator.begin(), byEvaluator.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<int64_t> evalOrder;
        for (const auto& [k, rowid] : byEvaluator) evalOrder.push_back(rowid);
        EXPECT_EQ(evalOrder, sqlOrder);

        // (c) SQLite accepts the expression in an index and uses it when a query repeats it.
        const std::string index = "ix" + std::to_string(++indexNo);
        EXPECT_NO_THROW(exec("CREATE INDEX " + index + " ON t(" + key.sql + ")"));
        Statement plan(db_, "EXPLAIN QUERY PLAN SELECT rowid FROM t WHERE " + key.sql + " = ?1");
        std::string details;
        while (plan.step()) details += plan.bytes(3) + "\n";
        EXPECT_NE(details.find("INDEX " + index + " "), std::string::npos) << details;

        // An equality search through the index finds exactly the records with that key.
        const std::string wanted = byEvaluator[byEvaluator.size() / 2].first;
        Statement search(db_, "SELECT rowid FROM t WHERE " + key.sql + " = ?1 ORDER BY rowid");
        search.bind(1, wanted);
        std::vector<int64_t> found, expected;
        while (search.step()) found.push_back(search.integer(0));
        for (const Record& r : records_)
            if (keyBytes(evalFor(e, r)) == wanted) expected.push_back(r.rowid);
        EXPECT_EQ(expected, found);
    }
    // The literal that looks like an injection stayed a literal.
    EXPECT_NO_THROW(Statement(db_, "SELECT count(*) FROM t").step());
}

TEST_F(SqlKeyTest, NumericFieldKeyOrdersAsTheEvaluatorsNumbers) {
    const ex::Expression e = ex::Expression::parse("amount");
    const ex::SqlKey key = ex::translateKey(e, ex::Dialect::SQLite, kFields);
    EXPECT_EQ('N', key.type);
    std::vector<int64_t> sqlOrder;
    Statement select(db_, "SELECT rowid, " + key.sql + " FROM t ORDER BY " + key.sql + ", rowid");
    while (select.step()) {
        EXPECT_EQ(evalFor(e, record(select.integer(0))).number(), select.real(1));
        sqlOrder.push_back(select.integer(0));
    }
    std::vector<Record> sorted = records_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Record& x, const Record& y) {
        return x.fields.at("AMOUNT").number() < y.fields.at("AMOUNT").number();
    });
    std::vector<int64_t> evalOrder;
    for (const Record& r : sorted) evalOrder.push_back(r.rowid);
    EXPECT_EQ(evalOrder, sqlOrder);
}

TEST(SqlKeyPostgres, TheSystemKeysTranslate) {
    for (const KeyCase& c : std::vector<KeyCase>(std::begin(kKeys), std::begin(kKeys) + 5)) {
        SCOPED_TRACE(c.expr);
        const ex::SqlKey key = ex::translateKey(ex::Expression::parse(c.expr), ex::Dialect::PostgreSQL, kFields);
        EXPECT_EQ(c.type, key.type);
        EXPECT_EQ(c.width, key.width);
    }
    EXPECT_EQ("((\"PARENT\" || lpad(btrim(\"KEY\", ' '), 10, '0'))) COLLATE \"C\"",
              ex::translateKey(ex::Expression::parse(kKeys[0].expr), ex::Dialect::PostgreSQL, kFields).sql);
    EXPECT_EQ("(upper((\"USERID\" || \"PROGRAM\") COLLATE \"C\")) COLLATE \"C\"",
              ex::translateKey(ex::Expression::parse(kKeys[3].expr), ex::Dialect::PostgreSQL, kFields).sql);
}

TEST(SqlKeyRefused, UntranslatableKeysAreErrorsNamingThePart) {
    const struct {
        std::string expr;
        const char* message;
    } cases[] = {
        {"somevar", "unknown field SOMEVAR"},
        {"nofield + userid", "unknown field NOFIELD"},
        {"DATE()", "DATE() cannot be translated"},
        {"STR(amount, 10)", "STR() cannot be translated"},
        {"1 + 2", "number"},
        {"amount + 1", "+ needs text operands"},
        {"userid + amount", "+ needs text operands"},
        {"born + userid", "+ needs text operands"},
        {"PADL(userid, n)", "PADL: argument 2"},
        {"PADL(userid, 2.5)", "PADL: argument 2"},
        {"PADL(userid, -1)", "PADL: argument 2"},
        {"PADL(userid, 10, 'ab')", "PADL: argument 3"},
        {"PADR(amount, 10)", "PADR: argument 1"},
        {"SUBSTR(userid, 0)", "SUBSTR: argument 2"},
        {"SUBSTR(userid, -2)", "SUBSTR: argument 2"},
        {"RIGHT(userid, 0)", "RIGHT: argument 2"},
        {"ALLTRIM(amount)", "ALLTRIM: argument 1"},
        {"UPPER(born)", "UPPER: argument 1"},
        {"DTOS(userid)", "DTOS"},
        {"userid + '\t'", "control character"},
        {"userid + '\x01x'", "control character"},
        {"userid + '\xFF'", "not valid UTF-8"},
        {"userid + '\xC0\xAF'", "not valid UTF-8"},
        {"userid - program", "operator -"},
        {"UPPER(userid) = 'A'", "operator ="},
        {"{|| userid}", "closure"},
        {"IIF(.T., userid, program)", "IIF"},
        {"cust->userid", "another work area"},
        {"x := userid", "assignment"},
        {"userid[1]", "subscript"},
        {"-amount", "unary"},
        {"'abc'", "uses no field"},
    };
    for (const ex::Dialect dialect : {ex::Dialect::SQLite, ex::Dialect::PostgreSQL}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.expr + (dialect == ex::Dialect::SQLite ? " (SQLite)" : " (PostgreSQL)"));
            try {
                const ex::SqlKey key = ex::translateKey(ex::Expression::parse(c.expr), dialect, kFields);
                ADD_FAILURE() << "translated to " << key.sql;
            } catch (const rt::Error& e) {
                const std::string message = e.what();
                EXPECT_EQ(0u, message.find("cannot translate")) << message;
                EXPECT_NE(std::string::npos, message.find(c.message)) << message;
            }
        }
    }
}

// A backslash is an escape in PostgreSQL literals where standard_conforming_strings is off.
TEST(SqlKeyRefused, BackslashLiteralOnlyInSqlite) {
    const ex::Expression e = ex::Expression::parse("userid + 'a\\b'");
    EXPECT_EQ("(\"USERID\" || 'a\\b')", ex::translateKey(e, ex::Dialect::SQLite, kFields).sql);
    EXPECT_THROW(ex::translateKey(e, ex::Dialect::PostgreSQL, kFields), rt::Error);
}

// Field names come from the table's catalogue; one that is not a plain name never reaches SQL.
TEST(SqlKeyRefused, FieldWithInjectionLikeNameIsRefused) {
    const std::vector<ex::FieldInfo> fields = {
        {"USERID\" || (SELECT 1) || \"", 'C', 10, 0},
        {"A B", 'C', 10, 0},
        {"", 'C', 10, 0},
    };
    for (const char* expr : {"userid", "A", "A_B"}) {
        SCOPED_TRACE(expr);
        EXPECT_THROW(ex::translateKey(ex::Expression::parse(expr), ex::Dialect::SQLite, fields), rt::Error);
    }
    EXPECT_THROW(ex::translateKey(ex::Expression(), ex::Dialect::SQLite, kFields), rt::Error);
}

}  // namespace
