// The launcher's window build (from a successful log-on until tree and list are filled) on
// generated menus, against a floor measured in the same run: one ordered read of all menu rows
// plus creating the same number of tree items. Prints the times, the ratios and the peak memory.
//   bench_window_build [sizes...]        (default 1000 10000 50000) on the embedded engine
//   bench_window_build --pg [sizes...]   (default 10000) on the server engine over loopback, with
//                                        the cluster of the environment (scripts/pgcluster.sh);
//                                        the floor is one ordered SELECT of all menu rows through
//                                        libpq plus the tree items
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "client_dir.h"
#include "expr/expr.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "pg_cluster.h"
#include "schema.h"
#include "symbols/symbols.h"
#include "table/connect.h"
#include "table/pgsql/pgsql_engine.h"  // the server engine's round trips
#include "table/table.h"

namespace fs = std::filesystem;
using rt::Value;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// A menu of about n entries: top-level folders, each with 10 sub-folders of 9 programs.
int fillMenu(rt::table::Engine& engine, int n) {
    auto menu = engine.open("SYSMENU", false, 1);
    auto rights = engine.open("SECUREM", false, 1);
    auto levels = engine.open("PRGCTLM", false, 1);
    int made = 0, key = 1;
    auto add = [&](const std::string& parent, int k, bool node, const std::string& code) {
        menu->append();
        menu->put("PARENT", Value(parent));
        menu->put("KEY", Value(std::to_string(k)));
        menu->put("ISNODE", Value(node));
        menu->put("MAIN_CODE", Value(code));
        menu->put("CMDSTR", Value(node ? "" : "ORDERS.EXE"));
        menu->put("PARASTR", Value(node ? "" : "P" + std::to_string(k % 1000)));
        menu->put("LANG0", Value((node ? "Folder " : "Program ") + std::to_string(k)));
        menu->unlock();
        ++made;
    };
    for (int top = 0; made < n; ++top) {
        const std::string code = "F" + std::to_string(top);
        const int topKey = key++;
        add("0_", topKey, true, code);
        rights->append();
        rights->put("USERID", Value("BENCH"));
        rights->put("PROGRAM", Value(code));
        rights->put("ACCESS", Value(5));
        rights->unlock();
        for (int sub = 0; sub < 10 && made < n; ++sub) {
            const int subKey = key++;
            add(std::to_string(topKey), subKey, true, "");
            for (int p = 0; p < 9 && made < n; ++p) add(std::to_string(subKey), key++, false, code);
        }
    }
    for (int i = 0; i < 1000; i += 7) {
        levels->append();
        levels->put("PROGRAM", Value("P" + std::to_string(i)));
        levels->put("ACCESS", Value(i % 10));
        levels->unlock();
    }
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::vector<int> sizes;
    bool onServer = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--pg")
            onServer = true;
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (onServer && !testutil::pgCluster(true)) {
        std::fprintf(stderr, "no PostgreSQL cluster in the environment; run: bash scripts/pgcluster.sh run %s --pg\n",
                     argv[0]);
        return 2;
    }
    if (sizes.empty()) sizes = onServer ? std::vector<int>{10000} : std::vector<int>{1000, 10000, 50000};
    const char* engineName = onServer ? rt::table::kPgsqlEngineName : rt::table::kSqliteEngineName;

    const fs::path dir = testutil::makeClientDir("bench-build", {"Messages.Dat"});
    if (dir.empty()) return 1;
    varnik::init();
    orbdesk::registerRoutines();
    auto window = rt::gui::appWindow();
    window->setFixedSize({1280, 800});
    const Value oDlg = rt::gui::toValue(window);

    std::printf("engine %s\n%8s %12s %12s %8s %12s\n", engineName, "entries", "build ms", "floor ms", "ratio",
                onServer ? "round trips" : "");
    std::vector<double> builds;
    for (int n : sizes) {
        std::optional<testutil::PgTempDatabase> scratch;
        rt::table::EngineSpec spec;
        spec.engine = engineName;
        if (onServer) {
            scratch.emplace("orbbench");
            spec.server = scratch->connection(true);
        } else {
            spec.file = (dir / ("menu" + std::to_string(n) + ".db")).string();
        }
        std::string error;
        rt::table::Engine* connected = rt::table::connectEngine(spec, true, &error);
        if (!connected) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        rt::table::Engine& engine = *connected;
        for (const auto& t : orb::schema::systemTables("SYS")) engine.create(t.name, t.fields);
        const int made = fillMenu(engine, n);
        std::optional<testutil::PgClient> plain;
        std::string floorSelect;
        if (onServer) {
            plain.emplace(scratch->connection(true));
            // The fill wrote each field apart (dead row versions) and left no statistics: measure
            // the steady state a server reaches through autovacuum, not the first minute.
            plain->exec("VACUUM ANALYZE");
        }
        auto& v = rt::vars();
        v.set("ZZDBE_NAME", Value(engineName));
        v.set("ZZAPP_MODE", Value("SYS"));
        v.set("ZZUSER", Value("BENCH"));
        v.set("ZZLANG", Value(0));
        v.set("ZZSYSTITLE", Value("Bench"));
        if (!orbdesk::OpenTableSet()) return 1;

        if (onServer) {
            // The floor's SELECT orders by the key of the menu's index, as the launcher built it.
            rt::table::areas().select("APPMENU");
            rt::table::Table& menu = rt::table::areas().table();
            PGresult* k = plain->query("SELECT \"KEYEXPR\" FROM \"_INDEXES\" WHERE \"TNAME\"='SYSMENU' AND \"NAME\"='" +
                                       menu.orderName() + "'");
            std::vector<rt::expr::FieldInfo> fields;
            for (const auto& f : menu.structure())
                fields.push_back({f.name, static_cast<char>(f.type), f.width, f.decimals});
            const std::string keySql = rt::expr::translateKey(rt::expr::Expression::parse(PQgetvalue(k, 0, 0)),
                                                              rt::expr::Dialect::PostgreSQL, fields)
                                           .sql;
            PQclear(k);
            floorSelect = "SELECT * FROM \"SYSMENU\" WHERE \"_DELETED\"=0 ORDER BY " + keySql + ", \"_RECNO\"";
        }

        double build = 1e300, floor = 1e300;
        uint64_t trips = 0;
        for (int r = 0; r < 3; ++r) {
            window->clear();
            v.set("ZDM_ACC", Value(false));
            orbdesk::LogOnValues values{"bench", "x", "0"};
            const uint64_t trips0 = rt::table::pgsql::roundTrips();
            const auto t0 = Clock::now();
            orbdesk::BuildMainWindow(oDlg, values);
            build = std::min(build, ms(t0));
            trips = rt::table::pgsql::roundTrips() - trips0;

            window->clear();
            const auto t1 = Clock::now();
            auto tree = rt::gui::TreeView::create(window, 201, {15, 15, 600, 700});
            if (onServer) {
                PGresult* rows = plain->query(floorSelect);
                const int lang0 = PQfnumber(rows, "\"LANG0\""), recno = PQfnumber(rows, "\"_RECNO\"");
                for (int i = 0; i < PQntuples(rows); ++i)
                    tree->addItem(nullptr, rt::text::trim(PQgetvalue(rows, i, lang0)), {104, 104, 104},
                                  Value(Value(std::atof(PQgetvalue(rows, i, recno))).toText()));
                PQclear(rows);
            } else {
                rt::table::areas().select("APPMENU");
                rt::table::Table& menu = rt::table::areas().table();
                for (menu.goTop(); !menu.eof(); menu.skip(1))
                    tree->addItem(nullptr, rt::text::trim(menu.get("LANG0").text()), {104, 104, 104},
                                  Value(Value(static_cast<double>(menu.recno())).toText()));
            }
            floor = std::min(floor, ms(t1));
        }
        builds.push_back(build);
        if (onServer)
            std::printf("%8d %12.1f %12.1f %8.2f %12llu\n", made, build, floor, build / floor,
                        static_cast<unsigned long long>(trips));
        else
            std::printf("%8d %12.1f %12.1f %8.2f\n", made, build, floor, build / floor);
        window->clear();
        rt::table::areas().closeAll();
        if (onServer) rt::table::disconnectEngine(engineName);
    }
    if (builds.size() >= 2) std::printf("last / previous size: %.2f\n", builds.back() / builds[builds.size() - 2]);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (ru_maxrss): %.1f MB\n", usage.ru_maxrss / 1024.0);
    rt::table::disconnectEngine(rt::table::kSqliteEngineName);
    fs::remove_all(dir);
    return 0;
}
