#include "table/pgsql/pg_dialect.h"

#include <algorithm>

namespace rt::table::pgsql {

sql::Rows Db::query(const std::string& sql, const sql::Params& params) {
    Params values;
    values.reserve(params.size());
    for (const Value& v : params) values.push_back(paramOf(v));
    return rowsOf(run(sql, values));
}

sql::TableInfo Db::readTable(const std::string& table, bool exclusive) {
    releaseEarlyOpen();
    bool early = true;
    if (auto id = tableIds_.find(table); id != tableIds_.end())
        if (book().opens(id->second).any()) early = false;
    std::vector<Statement> batch = {
        {"SELECT \"ID\" FROM \"_TABLES\" WHERE \"NAME\"=$1", {table}},
        {"SELECT \"NAME\", \"TYPE\", \"WIDTH\", \"DECIMALS\" FROM \"_FIELDS\" WHERE \"TNAME\"=$1 ORDER BY \"POS\"",
         {table}},
        {"SELECT to_regclass($1) IS NOT NULL", {quote(table)}},
        {"SELECT \"NAME\", \"KEYEXPR\", \"SQLDEF\" FROM \"_INDEXES\" WHERE \"TNAME\"=$1", {table}},
        // As indexDefinition() finds an index by its name: every visible index of the engine's
        // naming.
        {"SELECT c.relname, pg_get_indexdef(c.oid) FROM pg_class c WHERE c.relkind = 'i' AND "
         "c.relname LIKE '\\_IX\\_%' AND pg_table_is_visible(c.oid)",
         {}},
    };
    if (early)
        batch.push_back({"SELECT \"ID\", " +
                             sessionLock("(\"ID\" << " + std::to_string(kLockKeyShift) + ")", !exclusive) +
                             " FROM \"_TABLES\" WHERE \"NAME\"=$1",
                         {table}});
    std::vector<Result> r = runBatch(batch);
    if (early && succeeded(r[5]) && r[5].rows() == 1)
        earlyOpen_ = EarlyOpen{lockKey(r[5].integer(0, 0)), exclusive, r[5].truth(0, 1)};
    for (const Result& one : r) require(one);
    sql::TableInfo info;
    if (r[0].rows() == 0) return info;
    info.listed = true;
    info.tableId = r[0].integer(0, 0);
    tableIds_[table] = info.tableId;
    info.fields = rowsOf(r[1]);
    info.present = r[2].rows() == 1 && r[2].truth(0, 0);
    info.withIndexes = true;
    for (int i = 0; i < r[3].rows(); ++i) info.indexes[r[3].text(i, 0)] = {r[3].text(i, 1), r[3].text(i, 2)};
    for (int i = 0; i < r[4].rows(); ++i)
        if (!r[4].null(i, 1)) info.definitions[r[4].text(i, 0)] = r[4].text(i, 1);
    return info;
}

void Db::releaseEarlyOpen() {
    if (!earlyOpen_) return;
    const EarlyOpen e = *earlyOpen_;
    earlyOpen_.reset();
    if (e.had) advisoryUnlock({e.key}, !e.exclusive);
}

std::optional<bool> Db::takeEarlyOpen(int64_t key, bool exclusive) {
    if (!earlyOpen_) return std::nullopt;
    if (earlyOpen_->key != key || earlyOpen_->exclusive != exclusive) {
        releaseEarlyOpen();
        return std::nullopt;
    }
    const bool had = earlyOpen_->had;
    earlyOpen_.reset();
    return had;
}

void Db::lockCatalogueTable(const std::string& table) {
    exec("LOCK TABLE " + quote(table) + " IN SHARE ROW EXCLUSIVE MODE");
}

std::string Db::typeName(sql::ColumnType t) const {
    switch (t) {
        case sql::ColumnType::Int32: return "integer";
        case sql::ColumnType::Int64: return "bigint";
        case sql::ColumnType::Real: return "double precision";
        case sql::ColumnType::Small: return "smallint";
        default: return "text";
    }
}

std::string Db::recnoColumn() const { return "\"_RECNO\" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY"; }

// The engine makes tables, their sequences and indexes in the connection's schema; what else the
// schema holds runs with the records or stands for them.
std::string Db::foreignObjectsQuery() const {
    return "SELECT o FROM (SELECT 'trigger ' || t.tgname || ' on ' || c.relname FROM pg_trigger t JOIN pg_class c "
           "ON c.oid = t.tgrelid WHERE NOT t.tgisinternal AND c.relnamespace = current_schema()::regnamespace "
           "UNION ALL SELECT CASE c.relkind WHEN 'v' THEN 'view ' ELSE 'materialized view ' END || c.relname "
           "FROM pg_class c WHERE c.relkind IN ('v', 'm') AND c.relnamespace = current_schema()::regnamespace "
           "UNION ALL SELECT 'function ' || p.proname FROM pg_proc p WHERE p.pronamespace = "
           "current_schema()::regnamespace "
           "UNION ALL SELECT 'rule ' || r.rulename || ' on ' || r.tablename FROM pg_rules r WHERE r.schemaname = "
           "current_schema() "
           "UNION ALL SELECT 'policy ' || p.policyname || ' on ' || p.tablename FROM pg_policies p WHERE "
           "p.schemaname = current_schema()) AS foreign_objects(o) ORDER BY o COLLATE \"C\"";
}

bool Db::tablePresent(const std::string& table) {
    Result r = run("SELECT to_regclass($1) IS NOT NULL", {quote(table)});
    return r.rows() == 1 && r.truth(0, 0);
}

void Db::padColumn(const std::string& table, const std::string& field, int width) {
    const std::string column = quote(field);
    exec("UPDATE " + quote(table) + " SET " + column + "=rpad(" + column + ", " + std::to_string(width) + ")");
}

std::string Db::insertOrReplace(const std::string& table, const std::vector<std::string>& columns,
                                const std::vector<std::string>& keyColumns) const {
    std::string cols, values, keys, update;
    for (size_t i = 0; i < columns.size(); ++i) {
        cols += (i ? ", " : "") + quote(columns[i]);
        values += (i ? ", " : "") + param(static_cast<int>(i + 1));
        if (std::find(keyColumns.begin(), keyColumns.end(), columns[i]) == keyColumns.end())
            update += (update.empty() ? "" : ", ") + quote(columns[i]) + "=EXCLUDED." + quote(columns[i]);
    }
    for (size_t i = 0; i < keyColumns.size(); ++i) keys += (i ? ", " : "") + quote(keyColumns[i]);
    return "INSERT INTO " + quote(table) + " (" + cols + ") VALUES (" + values + ") ON CONFLICT (" + keys +
           ") DO UPDATE SET " + update;
}

std::string Db::sqlIndexName(const std::string& table, const std::string& index, int64_t tableId) const {
    const std::string byName = "_IX_" + table + "_" + index;
    if (byName.size() <= kMaxIdentifier) return byName;
    return "_IX_" + std::to_string(tableId) + "_" + index;
}

std::string Db::createIndexSql(const std::string& table, const std::string& ixName, const std::string& keySql) const {
    return "CREATE INDEX " + quote(ixName) + " ON " + quote(table) + " ((" + keySql + "), \"_RECNO\")";
}

std::optional<std::string> Db::indexDefinition(const std::string& ixName) {
    Result r = run("SELECT pg_get_indexdef(to_regclass($1))", {quote(ixName)});
    if (r.rows() != 1 || r.null(0, 0)) return std::nullopt;
    return r.text(0, 0);
}

// A statement's rows as the table core takes them.
sql::Rows Db::rowsOf(const Result& r) {
    sql::Rows rows;
    const int columns = r.get() ? PQnfields(r.get()) : 0;
    for (int i = 0; i < r.rows(); ++i) {
        std::vector<sql::Rows::Cell>& row = rows.cells.emplace_back();
        for (int c = 0; c < columns; ++c) {
            if (r.null(i, c))
                row.emplace_back();
            else
                row.emplace_back(r.text(i, c));
        }
    }
    return rows;
}

}  // namespace rt::table::pgsql
