// A second launcher for the shortcut tests: a real process on the same database.
//   helper_shortcuts lock DB RECNO
//       locks record RECNO of USERMENU, says "locked" (or "busy"), holds it until standard input
//       closes
//   helper_shortcuts churn DB USER SEED ROUNDS
//       logs USER's launcher window on (the real window build with tree and shortcut list), then
//       ROUNDS times adds the marked tree entry through the add button's routine and every third
//       round removes a line it picks through the remove button's routine. Says "churning" when
//       the window is built and the rounds begin, then "added R..." and "removed R..." with the
//       record numbers, "inconsistent" if list and
//       aUserMenu ever disagree, then "churned". On a line on standard input it builds its list
//       again, says "list R..." with the record numbers of its lines, and ends.
// DB is a database file (embedded engine) or "pg:NAME", a database of the cluster named in the
// environment (ORB_PG_HOST ...; the password never travels on a command line). The client
// directory comes from the environment too, as in the test that starts it.
#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "contracts/varnik.h"
#include "engine_target.h"
#include "gui/gui.h"
#include "orbdesk.h"
#include "symbols/symbols.h"
#include "table/table.h"

using rt::Value;
namespace tbl = rt::table;

namespace {

std::string recnos(const Value& aUserMenu) {
    std::string s;
    for (const Value& e : aUserMenu.items()) s += " " + std::to_string(static_cast<long long>(e.items()[2].toNumber()));
    return s;
}

bool inStep() {
    auto list = rt::gui::findPartAs<rt::gui::ListBox>(rt::gui::appWindow(), 202);
    const Value a = rt::vars().get("aUserMenu");
    if (!list || !a.isArray() || static_cast<size_t>(list->count()) != a.items().size()) return false;
    for (int i = 1; i <= list->count(); ++i)
        if (a.items()[static_cast<size_t>(i - 1)].items()[0].text() != list->line(i)) return false;
    return true;
}

std::vector<std::shared_ptr<rt::gui::TreeItem>> programItems(const std::shared_ptr<rt::gui::TreeItem>& under) {
    std::vector<std::shared_ptr<rt::gui::TreeItem>> out;
    for (const auto& child : under->children()) {
        if (child->icons().plain == rt::gui::kIconForm) out.push_back(child);
        for (const auto& deeper : programItems(child)) out.push_back(deeper);
    }
    return out;
}

int churn(const std::string& user, unsigned seed, int rounds) {
    auto& v = rt::vars();
    v.set("ZZUSER", Value(user));
    v.set("ZZLOGID", Value("CHURN-" + std::to_string(seed)));
    v.set("ZDM_ACC", Value(false));
    if (!orbdesk::OpenTableSet()) return 1;
    auto window = rt::gui::appWindow();
    window->setFixedSize({1000, 700});
    const Value oDlg = rt::gui::toValue(window);
    orbdesk::LogOnValues values{user, "", "0"};
    orbdesk::BuildMainWindow(oDlg, values);
    auto tree = rt::gui::findPartAs<rt::gui::TreeView>(window, 201);
    auto list = rt::gui::findPartAs<rt::gui::ListBox>(window, 202);
    const auto items = programItems(tree->rootItem());
    if (items.empty() || !list) return 1;

    std::cout << "churning" << std::endl;
    std::mt19937 random(seed);
    std::string added, removed;
    bool consistent = inStep();
    for (int round = 1; round <= rounds; ++round) {
        tree->setMarkedItem(items[random() % items.size()]);
        const int before = list->count();
        orbdesk::ZA_BTN_ADD(oDlg);
        if (list->count() == before + 1) added += recnos(Value::array({v.get("aUserMenu").items().back()}));
        if (round % 3 == 0 && list->count() > 0) {
            const int line = static_cast<int>(random() % static_cast<unsigned>(list->count())) + 1;
            const long long recno = static_cast<long long>(v.get("aUserMenu").items()[line - 1].items()[2].toNumber());
            list->select(line);
            const int count = list->count();
            orbdesk::ZA_BTN_DEL(oDlg);
            if (list->count() == count - 1) removed += " " + std::to_string(recno);
        }
        consistent = consistent && inStep();
        rt::gui::discardEvents();
    }
    std::cout << "added" << added << "\nremoved" << removed << "\n";
    if (!consistent) std::cout << "inconsistent\n";
    std::cout << "churned" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    // As at a new log-on: a fresh (empty) list box, then the build.
    list->clear();
    orbdesk::BuildUserMenu(rt::gui::toValue(list));
    std::cout << "list" << recnos(v.get("aUserMenu")) << (inStep() ? "" : "\ninconsistent") << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (argc < 3) {
        std::cerr << "usage: helper_shortcuts lock DB RECNO | churn DB USER SEED ROUNDS\n";
        return 2;
    }
    const std::string cmd = argv[1];
    std::string error;
    tbl::Engine* connected = testutil::connectTo(argv[2], error);
    if (!connected) {
        std::cerr << error << "\n";
        return 1;
    }
    tbl::Engine& engine = *connected;
    try {
        if (cmd == "lock" && argc == 4) {
            auto t = engine.open("USERMENU", false, 5);
            std::cout << (t->lock(std::stoll(argv[3]), 1) ? "locked" : "busy") << std::endl;
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            return 0;
        }
        if (cmd == "churn" && argc == 6) {
            varnik::init();
            orbdesk::registerRoutines();
            auto& v = rt::vars();
            v.set("ZZDBE_NAME", Value(engine.name()));
            v.set("ZZAPP_MODE", Value("SYS"));
            v.set("ZZLANG", Value(0));
            v.set("ZZMENU", Value("ORBDESK"));
            v.set("ZZSYSTITLE", Value("Churn"));
            // Every question is answered Yes; messages (DelErr among them) count as shown.
            rt::gui::setDialogHook([](const rt::gui::DialogRequest&) -> std::optional<Value> { return Value(true); });
            return churn(argv[3], static_cast<unsigned>(std::stoul(argv[4])), std::stoi(argv[5]));
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "unknown command\n";
    return 2;
}
