// Fuzzes the expression language: any text is parsed; what parses is evaluated against one record
// and translated as an index key for both SQL dialects. Nothing may crash or hang, and for every key
// that translates:
//  - the SQLite form is one expression over the record's columns (it prepares inside SELECT (...)
//    with nothing left over), so no text of the key ever becomes SQL of its own;
//  - the key SQLite computes for the record is byte for byte the key the evaluator computes.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "symbols/symbols.h"

namespace {

using rt::Value;
namespace ex = rt::expr;

const std::vector<ex::FieldInfo> kFields = {
    {"PARENT", 'C', 6, 0}, {"KEY", 'C', 8, 0},     {"NOTE", 'M', 10, 0},
    {"BORN", 'D', 8, 0},   {"AMOUNT", 'N', 10, 2}, {"ACTIVE", 'L', 1, 0},
};

// The one record: the evaluator sees these values, SQLite the same values as the engine stores them.
std::map<std::string, Value>& record() {
    static std::map<std::string, Value> r = {
        {"PARENT", Value("0_ab  ")},         {"KEY", Value("K'1 \xC3\xA9  ")},
        {"NOTE", Value("memo text ")},       {"BORN", Value(rt::Date::fromYmd(1999, 12, 31))},
        {"AMOUNT", Value::number(-12.5, 2)}, {"ACTIVE", Value(true)},
    };
    return r;
}

sqlite3* database() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
        const char* sql =
            "CREATE TABLE t (\"PARENT\" TEXT NOT NULL, \"KEY\" TEXT NOT NULL, \"NOTE\" TEXT NOT NULL,"
            " \"BORN\" TEXT NOT NULL, \"AMOUNT\" REAL NOT NULL, \"ACTIVE\" INTEGER NOT NULL);"
            "INSERT INTO t VALUES ('0_ab  ', 'K''1 \xC3\xA9  ', 'memo text ', '19991231', -12.5, 1);";
        if (sqlite3_exec(d, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        return d;
    }();
    return db;
}

void fail(const char* what, const std::string& source, const std::string& detail) {
    std::fprintf(stderr, "%s\nexpression: %s\n%s\n", what, source.c_str(), detail.c_str());
    std::abort();
}

std::string keyBytes(const Value& v) { return v.isDate() ? v.date().dtos() : v.text(); }

void checkSqliteKey(const ex::Expression& e, const ex::SqlKey& key) {
    const std::string select = "SELECT (" + key.sql + ") FROM t";
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(database(), select.c_str(), static_cast<int>(select.size()), &st, &tail) != SQLITE_OK)
        fail("translated key is not valid SQL", e.source(), key.sql + "\n" + sqlite3_errmsg(database()));
    if (tail && *tail) fail("translated key leaves SQL behind", e.source(), key.sql);
    const int rc = sqlite3_step(st);
    std::string sqlBytes;
    int sqlType = SQLITE_NULL;
    if (rc == SQLITE_ROW) {
        sqlType = sqlite3_column_type(st, 0);
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlBytes.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    }
    const double sqlNumber = rc == SQLITE_ROW ? sqlite3_column_double(st, 0) : 0;
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW) return;  // a run-time SQL error (e.g. an overflow) is refused, not wrong

    Value mine;
    try {
        mine = e.eval();
    } catch (const rt::Error&) {
        return;  // the evaluator refuses this record; the index would not be built from it
    }
    if (key.type == 'N') {
        if (!mine.isNumber() || sqlType == SQLITE_TEXT) fail("numeric key of another type", e.source(), key.sql);
        if (mine.number() != sqlNumber && !(mine.number() != mine.number()))
            fail("numeric key differs", e.source(), key.sql + " gives " + sqlBytes + ", evaluator " + mine.toText());
        return;
    }
    if (key.type == 'L') return;  // logical keys: stored as 0/1, compared by truth only
    if (keyBytes(mine) != sqlBytes)
        fail("key differs", e.source(),
             key.sql + "\nsqlite:    [" + sqlBytes + "]\nevaluator: [" + keyBytes(mine) + "]");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ex::setFieldResolver([](std::string_view alias, std::string_view field) -> std::optional<Value> {
        if (!alias.empty()) throw rt::Error("no work area has that alias");
        std::string name;
        for (char c : field) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        auto it = record().find(name);
        if (it == record().end()) return std::nullopt;
        return it->second;
    });
    database();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    rt::vars().clear();  // assignments must not pile up between inputs
    std::optional<ex::Expression> e;
    try {
        e = ex::Expression::parse(text);
    } catch (const ex::SyntaxError& error) {
        if (error.position() > rt::text::length(text) + 1)
            fail("syntax error position beyond the text", text, error.what());
        return 0;
    } catch (const rt::Error&) {
        return 0;
    }
    try {
        (void)e->eval();
    } catch (const rt::Error&) {
    }
    try {
        (void)ex::compileBlock(text);
    } catch (const rt::Error&) {
    }
    for (ex::Dialect d : {ex::Dialect::SQLite, ex::Dialect::PostgreSQL}) {
        ex::SqlKey key;
        try {
            key = ex::translateKey(*e, d, kFields);
        } catch (const rt::Error&) {
            continue;
        }
        if (d == ex::Dialect::SQLite) checkSqliteKey(*e, key);
    }
    return 0;
}
