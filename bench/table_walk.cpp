// Walks N records of a menu-shaped table in index order with seek and skip, and compares that with
// a plain ordered SELECT over the same rows in the same run; reports the index build time. With a
// PostgreSQL cluster in the environment (bash scripts/pgcluster.sh run ...) the same walk runs on
// the server engine too, over loopback, with the round trips per 1,000 records walked.
//   bench_table_walk [N=100000] [repeats=5]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "expr/expr.h"
#include "pg_cluster.h"
#include "table/connect.h"
#include "table/pgsql/pgsql_engine.h"  // the server engine's round trips
#include "table/table.h"

using namespace rt::table;
using Clock = std::chrono::steady_clock;

namespace {
double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }
const char* kKey = "parent+PADL(ALLTRIM(key),10,'0')";

struct PgFigures {
    double build = 0, walk = 1e9, select = 1e9, tripsPer1000 = 0;
    long walked = 0, selected = 0;
};

// The same table and walk on the server engine; the floor is one ordered SELECT through libpq.
PgFigures walkOnServer(int n, int repeats, const Structure& menu) {
    PgFigures f;
    testutil::PgTempDatabase scratch("orbbench");
    std::string error;
    EngineSpec spec;
    spec.engine = kPgsqlEngineName;
    spec.server = scratch.connection(true);
    Engine* connected = connectEngine(spec, true, &error);
    if (!connected) throw std::runtime_error(error);
    Engine& engine = *connected;
    engine.create("SYSMENU", menu);
    testutil::PgClient plain(scratch.connection(true));
    plain.exec(
        "INSERT INTO \"SYSMENU\" (\"PARENT\",\"KEY\",\"ISNODE\",\"CMDSTR\",\"LANG0\") SELECT "
        "rpad((i % 997)::text, 10), rpad(((i * 7919) % " +
        std::to_string(n) +
        ")::text, 10), 0, "
        "rpad('PROG' || i || '.EXE', 40), rpad('Entry ' || i, 40) FROM generate_series(0, " +
        std::to_string(n - 1) + ") AS i");
    plain.exec("ANALYZE \"SYSMENU\"");
    areas().select(1);
    if (!areas().use(engine, "SYSMENU", "APPMENU", false, 1)) throw std::runtime_error(areas().lastError());
    Table& t = areas().table();
    auto t0 = Clock::now();
    t.createIndex(kKey, "SYSMENU1");
    f.build = seconds(t0);
    t.setIndexes({"SYSMENU1"});
    const std::string keySql = rt::expr::translateKey(rt::expr::Expression::parse(kKey), rt::expr::Dialect::PostgreSQL,
                                                      {{"PARENT", 'C', 10, 0},
                                                       {"KEY", 'C', 10, 0},
                                                       {"ISNODE", 'L', 1, 0},
                                                       {"CMDSTR", 'C', 40, 0},
                                                       {"LANG0", 'C', 40, 0}})
                                   .sql;
    const std::string select =
        "SELECT \"_RECNO\", \"_DELETED\", " + keySql +
        ", \"PARENT\", \"KEY\", \"ISNODE\", \"CMDSTR\", \"LANG0\" FROM \"SYSMENU\" WHERE \"_DELETED\"=0 ORDER BY " +
        keySql + ", \"_RECNO\"";
    for (int r = 0; r < repeats; ++r) {
        t0 = Clock::now();
        const uint64_t trips0 = pgsql::roundTrips();
        f.walked = 0;
        size_t bytes = 0;
        for (t.seek(rt::Value("")); !t.eof(); t.skip(1)) {
            bytes += t.get(1).text().size() + t.get(4).text().size();
            ++f.walked;
        }
        f.walk = std::min(f.walk, seconds(t0));
        f.tripsPer1000 =
            1000.0 * static_cast<double>(pgsql::roundTrips() - trips0) / static_cast<double>(std::max(1L, f.walked));

        t0 = Clock::now();
        PGresult* res = plain.query(select);
        f.selected = PQntuples(res);
        for (int i = 0; i < f.selected; ++i)
            for (int c = 0; c < 8; ++c) bytes += static_cast<size_t>(PQgetlength(res, i, c));
        PQclear(res);
        f.select = std::min(f.select, seconds(t0));
        if (bytes == 0) std::printf("-");
    }
    areas().closeAll();
    disconnectEngine(kPgsqlEngineName);
    return f;
}
}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    char tmpl[] = "/tmp/orb-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string path = std::string(tmpl) + "/bench.db";
    std::string error;
    EngineSpec spec;
    spec.file = path;
    Engine* connected = connectEngine(spec, true, &error);
    if (!connected) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Engine& engine = *connected;
    const Structure menu = {{"PARENT", FieldType::Character, 10, 0},
                            {"KEY", FieldType::Character, 10, 0},
                            {"ISNODE", FieldType::Logical, 1, 0},
                            {"CMDSTR", FieldType::Character, 40, 0},
                            {"LANG0", FieldType::Character, 40, 0}};
    engine.create("SYSMENU", menu);

    // Fill through a plain connection in one transaction: the load is not what is measured.
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            db, "INSERT INTO \"SYSMENU\" (\"PARENT\",\"KEY\",\"ISNODE\",\"CMDSTR\",\"LANG0\") VALUES (?1,?2,0,?3,?4)",
            -1, &st, nullptr);
        for (int i = 0; i < n; ++i) {
            const std::string parent = rt::text::padRight(std::to_string(i % 997), 10);
            const std::string key = rt::text::padRight(std::to_string((i * 7919) % n), 10);
            const std::string cmd = rt::text::padRight("PROG" + std::to_string(i) + ".EXE", 40);
            const std::string cap = rt::text::padRight("Entry " + std::to_string(i), 40);
            sqlite3_bind_text(st, 1, parent.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, cmd.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, cap.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    areas().select(1);
    if (!areas().use(engine, "SYSMENU", "APPMENU", false, 1)) return 1;
    Table& t = areas().table();
    auto t0 = Clock::now();
    t.createIndex(kKey, "SYSMENU1");
    const double buildSeconds = seconds(t0);
    t.setIndexes({"SYSMENU1"});

    const std::string keySql = rt::expr::translateKey(rt::expr::Expression::parse(kKey), rt::expr::Dialect::SQLite,
                                                      {{"PARENT", 'C', 10, 0},
                                                       {"KEY", 'C', 10, 0},
                                                       {"ISNODE", 'L', 1, 0},
                                                       {"CMDSTR", 'C', 40, 0},
                                                       {"LANG0", 'C', 40, 0}})
                                   .sql;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const std::string plain =
        "SELECT \"_RECNO\", \"_DELETED\", " + keySql +
        ", \"PARENT\", \"KEY\", \"ISNODE\", \"CMDSTR\", \"LANG0\" FROM \"SYSMENU\" WHERE \"_DELETED\"=0 ORDER BY " +
        keySql + ", \"_RECNO\"";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, plain.c_str(), -1, &st, nullptr);

    double bestWalk = 1e9, bestSelect = 1e9;
    long walked = 0, selected = 0;
    for (int r = 0; r < repeats; ++r) {
        t0 = Clock::now();
        walked = 0;
        size_t bytes = 0;
        for (t.seek(rt::Value("")); !t.eof(); t.skip(1)) {
            bytes += t.get(1).text().size() + t.get(4).text().size();
            ++walked;
        }
        bestWalk = std::min(bestWalk, seconds(t0));

        t0 = Clock::now();
        selected = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Read every column as the engine does.
            for (int c = 0; c < 8; ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(st, c));
            bytes += reinterpret_cast<const char*>(sqlite3_column_text(st, 4)) ? 1 : 0;
            ++selected;
        }
        sqlite3_reset(st);
        bestSelect = std::min(bestSelect, seconds(t0));
        if (bytes == 0) std::printf("-");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    areas().closeAll();
    disconnectEngine(kSqliteEngineName);
    std::filesystem::remove_all(tmpl);

    std::printf("records                          %d\n", n);
    std::printf("index build                      %.3f s\n", buildSeconds);
    std::printf("walk with seek+skip (best of %d)  %.3f s  (%ld records, %.2f us/record)\n", repeats, bestWalk, walked,
                1e6 * bestWalk / walked);
    std::printf("plain ordered SELECT (best of %d) %.3f s  (%ld records)\n", repeats, bestSelect, selected);
    std::printf("ratio walk / SELECT              %.2f  (target <= 3)\n", bestWalk / bestSelect);
    if (!testutil::pgCluster(true)) {
        std::printf(
            "(no PostgreSQL cluster in the environment: the server engine's walk is passed over;\n"
            " run it with: bash scripts/pgcluster.sh run %s)\n",
            argv[0]);
        return walked == selected ? 0 : 1;
    }
    const PgFigures pg = walkOnServer(n, repeats, menu);
    std::printf("\nside by side (%d records, best of %d)     SQLITE      PGSQL\n", n, repeats);
    std::printf("index build                      %8.3f s %8.3f s\n", buildSeconds, pg.build);
    std::printf("walk with seek+skip              %8.3f s %8.3f s\n", bestWalk, pg.walk);
    std::printf("plain ordered SELECT             %8.3f s %8.3f s\n", bestSelect, pg.select);
    std::printf("ratio walk / SELECT              %8.2f   %8.2f\n", bestWalk / bestSelect, pg.walk / pg.select);
    std::printf("round trips per 1,000 walked            -   %8.2f\n", pg.tripsPer1000);
    return walked == selected && pg.walked == pg.selected && pg.walked == walked ? 0 : 1;
}
