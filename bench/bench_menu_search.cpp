// The launcher's menu search on generated menus in three languages: the time to build the search
// index from the user's tree against the window build (which makes the index too), and the time
// of one keystroke (the results of the text typed so far, best first, and the lines the list
// shows for them) for queries of one to three words, against a floor measured in the same run: a
// plain scan of the lower-cased path texts (captions from the top, session language) for every
// word. Prints the times and the ratios.
//   bench_menu_search [sizes...]   (default 1000 10000 50000) on the embedded engine
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_menu.h"
#include "client_dir.h"
#include "contracts/varnik.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "rules/menu_search.h"
#include "rules/menu_tree.h"
#include "schema.h"
#include "symbols/session_globals.h"
#include "symbols/symbols.h"
#include "table/connect.h"
#include "table/table.h"

namespace fs = std::filesystem;
using rt::Value;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

const std::vector<std::vector<std::string>> kWords = {
    {"Sales",    "Orders",   "Customer", "Invoice", "Stock", "Warehouse", "Ledger", "Payroll", "Staff", "Report",
     "Purchase", "Supplier", "Delivery", "Returns", "Price", "Account",   "Budget", "Asset",   "Tax",   "Audit"},
    {"Verkauf", "Aufträge", "Kunde",   "Rechnung", "Bestand",   "Lager",     "Hauptbuch",
     "Lohn",    "Personal", "Bericht", "Einkauf",  "Lieferant", "Lieferung", "Rückgaben",
     "Preis",   "Konto",    "Budget",  "Anlage",   "Steuer",    "Prüfung"},
    {"销售", "订单",   "客户", "发票", "库存", "仓库", "总账", "工资", "员工", "报表",
     "采购", "供应商", "交货", "退货", "价格", "账户", "预算", "资产", "税务", "审计"},
};

std::string caption(int lang, int a, int b, int n) {
    const auto& w = kWords[static_cast<size_t>(lang)];
    std::string c = w[static_cast<size_t>(a) % w.size()];
    if (b >= 0) c += (lang == 2 ? "" : " ") + w[static_cast<size_t>(b) % w.size()];
    return c + " " + std::to_string(n);
}

// The generated menu with captions of one or two words and a number in three languages.
int fillMenu(rt::table::Engine& engine, int n) {
    return bench::fillMenu(engine, n, [](testutil::MenuRecord& record, const bench::MenuPlace& e) {
        // Top-level folders one word, sub-folders another, programs two.
        const int a = e.node ? (e.sub < 0 ? e.top : e.top + e.sub + 3) : e.key * 7;
        const int b = e.node ? -1 : e.key * 3 + 1;
        if (!e.node) record.code = "P" + std::to_string(e.key);
        record.en = caption(0, a, b, e.key);
        record.de = caption(1, a, b, e.key);
        record.zh = caption(2, a, b, e.key);
    });
}

// The texts typed one character (code point) after the other.
std::vector<std::string> keystrokes(const std::string& query) {
    std::vector<std::string> typed;
    for (size_t i = 1; i <= query.size(); ++i)
        if (i == query.size() || (static_cast<unsigned char>(query[i]) & 0xC0) != 0x80)
            typed.push_back(query.substr(0, i));
    return typed;
}

// The floor: each path text lower-cased once, every word looked for in every path.
struct PlainScan {
    std::vector<std::string> paths;
    void add(const std::vector<orbdesk::MenuNode>& nodes, const std::string& above) {
        for (const orbdesk::MenuNode& n : nodes) {
            const std::string path = above.empty() ? n.caption : above + "\\" + n.caption;
            if (n.folder)
                add(n.children, path);
            else
                paths.push_back(rt::text::lower(path));
        }
    }
    size_t find(const std::string& typed) const {
        std::vector<std::string> words;
        std::string w;
        for (char c : rt::text::lower(typed) + " ") {
            if (c == ' ') {
                if (!w.empty()) words.push_back(w);
                w.clear();
            } else {
                w += c;
            }
        }
        size_t found = 0;
        for (const std::string& p : paths)
            found += std::all_of(words.begin(), words.end(),
                                 [&](const std::string& x) { return p.find(x) != std::string::npos; });
        return found;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 50000};

    const fs::path dir = testutil::makeClientDir("bench-search", {"Messages.Dat"});
    if (dir.empty()) return 1;
    varnik::init();
    orbdesk::registerRoutines();
    auto window = rt::gui::appWindow();
    window->setFixedSize({1280, 800});
    const Value oDlg = rt::gui::toValue(window);
    const std::vector<std::vector<std::string>> queries = {
        {"orders", "rechnung", "客户", "p4711"},
        {"sales report", "lager 12", "报表 3"},
        {"stock report 3", "kunde rechnung 1", "销售 报表 2"},
    };

    std::printf("%8s %10s %10s %7s | %5s %10s %10s %7s %8s\n", "entries", "window ms", "index ms", "share", "words",
                "key ms", "floor ms", "ratio", "max ms");
    for (int n : sizes) {
        rt::table::EngineSpec spec;
        spec.engine = rt::table::kSqliteEngineName;
        spec.file = (dir / ("menu" + std::to_string(n) + ".db")).string();
        std::string error;
        rt::table::Engine* engine = rt::table::connectEngine(spec, true, &error);
        if (!engine) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        for (const auto& t : orb::schema::systemTables("SYS")) engine->create(t.name, t.fields);
        const int made = fillMenu(*engine, n);
        auto& v = rt::vars();
        v.set(rt::session::kEngineName, Value(rt::table::kSqliteEngineName));
        v.set(rt::session::kAppMode, Value("SYS"));
        v.set(rt::session::kUser, Value("BENCH"));
        v.set(rt::session::kLanguage, Value(0));
        v.set(rt::session::kSystemTitle, Value("Bench"));
        if (!orbdesk::OpenTableSet()) return 1;

        // The window build (tree, list and index), best of three; then the index alone from the
        // same tree, best of five.
        double build = 1e300;
        for (int r = 0; r < 3; ++r) {
            window->clear();
            v.set("ZDM_ACC", Value(false));
            orbdesk::LogOnValues values{"bench", "x", "0"};
            const auto t0 = Clock::now();
            orbdesk::BuildMainWindow(oDlg, values);
            build = std::min(build, ms(t0));
        }
        orbdesk::OpenPrgCtl();
        const std::vector<orbdesk::MenuNode> tree = orbdesk::userMenuTree();
        orbdesk::ClosePrgCtl();
        // Each into a new index, as at the first log-on (the old one goes outside the time).
        double indexMs = 1e300;
        orbdesk::MenuSearchIndex index;
        for (int r = 0; r < 5; ++r) {
            orbdesk::MenuSearchIndex fresh;
            const auto t0 = Clock::now();
            fresh.build(tree);
            indexMs = std::min(indexMs, ms(t0));
            std::swap(index, fresh);
        }
        PlainScan plain;
        plain.add(tree, "");

        for (size_t words = 1; words <= queries.size(); ++words) {
            double keyTotal = 1e300, floorTotal = 1e300, worst = 0;
            size_t strokes = 0, sink = 0;
            for (int r = 0; r < 3; ++r) {
                double k = 0, f = 0;
                strokes = 0;
                for (const std::string& q : queries[words - 1])
                    for (const std::string& typed : keystrokes(q)) {
                        const auto t0 = Clock::now();
                        for (size_t i : index.find(typed, 200)) sink += index.lineOf(i, typed).text.size();
                        const double one = ms(t0);
                        k += one;
                        worst = std::max(worst, one);
                        const auto t1 = Clock::now();
                        sink += plain.find(typed);
                        f += ms(t1);
                        ++strokes;
                    }
                keyTotal = std::min(keyTotal, k);
                floorTotal = std::min(floorTotal, f);
            }
            const double key = keyTotal / static_cast<double>(strokes),
                         floor = floorTotal / static_cast<double>(strokes);
            if (words == 1)
                std::printf("%8d %10.1f %10.2f %6.1f%% | %5zu %10.3f %10.3f %7.2f %8.3f\n", made, build, indexMs,
                            100 * indexMs / build, words, key, floor, key / floor, worst);
            else
                std::printf("%8s %10s %10s %7s | %5zu %10.3f %10.3f %7.2f %8.3f\n", "", "", "", "", words, key, floor,
                            key / floor, worst);
            if (sink == 0) std::printf("(nothing found)\n");
        }
        window->clear();
        rt::table::areas().closeAll();
        rt::table::disconnectEngine(rt::table::kSqliteEngineName);
    }
    fs::remove_all(dir);
    return 0;
}
