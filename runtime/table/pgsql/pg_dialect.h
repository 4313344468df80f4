// The server engine's dialect for the table core: statements and types, the catalogue read of an
// open in one round trip, SQL indexes. Internal to the engine (table/pgsql).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "table/pgsql/pg_logon.h"

namespace rt::table::pgsql {

// The connection of this process to the database as the table core uses it, shared by every
// table it opens.
class Db final : public LogOnLink {
public:
    using LogOnLink::LogOnLink;

    sql::Rows query(const std::string& sql, const sql::Params& params) override;
    // The catalogue rows of the table, the definitions of the SQL indexes and, when no work area
    // of this process has the table open, its open lock: in one round trip.
    sql::TableInfo readTable(const std::string& table, bool exclusive) override;
    // Gives back an open lock readTable took for an open that went no further.
    void releaseEarlyOpen() override;
    // The open lock readTable took for the table of this key, when it took one for such an open:
    // whether it was had. Nothing when the lock is still to be tried.
    std::optional<bool> takeEarlyOpen(int64_t key, bool exclusive);

    std::string param(int n) const override { return "$" + std::to_string(n); }
    bool usable() const override { return alive(); }
    void lockCatalogueTable(const std::string& table) override;
    std::string typeName(sql::ColumnType t) const override;
    std::string recnoColumn() const override;
    // Names sort by bytes, as on the embedded engine, whatever the database's collation.
    std::string byteOrder() const override { return " COLLATE \"C\""; }
    std::string foreignObjectsQuery() const override;
    bool tablePresent(const std::string& table) override;
    void padColumn(const std::string& table, const std::string& field, int width) override;
    std::string insertOrReplace(const std::string& table, const std::vector<std::string>& columns,
                                const std::vector<std::string>& keyColumns) const override;
    expr::Dialect keyDialect() const override { return expr::Dialect::PostgreSQL; }
    // The name of a table and index, or where that is longer than an identifier may be, of the
    // table's number and the index.
    std::string sqlIndexName(const std::string& table, const std::string& index, int64_t tableId) const override;
    // Over the key and the record number, so that reading on from a row is one index range.
    std::string createIndexSql(const std::string& table, const std::string& ixName,
                               const std::string& keySql) const override;
    std::optional<std::string> indexDefinition(const std::string& ixName) override;
    // The server's own text of the definition is kept in the catalogue when the index is built.
    bool keepsIndexDefinition() const override { return true; }

private:
    // The open lock taken with the catalogue read of an open (readTable), until the open's
    // lock book takes it over.
    struct EarlyOpen {
        int64_t key;
        bool exclusive;
        bool had;
    };
    static sql::Rows rowsOf(const Result& r);

    std::optional<EarlyOpen> earlyOpen_;
    std::map<std::string, int64_t> tableIds_;  // the numbers of the tables opened so far
};

}  // namespace rt::table::pgsql
