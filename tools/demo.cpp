// The demo data set that orbadm demo writes (see demo.h).
#include "demo.h"

#include <string_view>

#include "contracts/varnik.h"
#include "contracts/passwords.h"
#include "os/os.h"
#include "schema.h"

namespace orb::demo {
namespace {

using rt::Value;

struct MenuRow {
    const char* parent;
    const char* key;
    bool node;
    bool stop;
    const char* mainCode;
    const char* command;
    const char* code;
    const char* en;
    const char* de;
    const char* zh;
};

// Top-level folders 100 to 600 and one top-level program; keys 2, 9 and 10 show numeric order.
const std::vector<MenuRow>& menu() {
    static const std::vector<MenuRow> rows = {
        {"0_", "100", true, false, "SALES", "", "", "Sales", "Verkauf", "销售"},
        {"100", "110", true, false, "", "", "", "Orders", "Aufträge", "订单"},
        {"110", "111", false, false, "SALES", "ORDERS.EXE", "ORD0001", "Order entry", "Auftragserfassung", "订单录入"},
        {"110", "112", false, false, "SALES", "ORDERS.EXE", "ORD0002", "Order list", "Auftragsliste", "订单列表"},
        {"110", "113", true, false, "", "", "", "Reports", "Berichte", "报表"},
        {"113", "1131", false, false, "SALES", "REPORTS.EXE", "RPT0001", "Daily report", "Tagesbericht", "日报"},
        {"113", "1132", false, false, "SALES", "REPORTS.EXE", "RPT0002", "Monthly report", "Monatsbericht", "月报"},
        {"100", "120", false, false, "SALES", "CUSTOMER.EXE", "CUS0001", "Customers", "Kunden", "客户"},
        {"100", "130", false, false, "SALES", "ORDERS.EXE", "QUO0001", "Quotations", "Angebote", "报价"},
        {"100", "140", false, false, "SALES", "ORDERS.EXE", "PRC0001", "Price list", "Preisliste", "价目表"},
        {"0_", "200", true, false, "STOCK", "", "", "Warehouse", "Lager", "仓库"},
        {"200", "10", false, false, "STOCK", "STOCK.EXE", "STK0003", "Stock count", "Inventur", "盘点"},
        {"200", "9", false, false, "STOCK", "STOCK.EXE", "STK0002", "Goods receipt", "Wareneingang", "收货"},
        {"200", "2", false, false, "STOCK", "STOCK.EXE", "STK0001", "Stock levels", "Lagerbestand", "库存"},
        {"200", "210", false, false, "STOCK", "TRANSFER.EXE", "TRF0001", "Transfers (module missing)",
         "Umlagerung (Modul fehlt)", "调拨（模块缺失）"},
        {"200", "220", true, false, "", "", "", "Inventory", "Bestand", "存货"},
        {"220", "221", false, false, "STOCK", "STOCK.EXE", "STK0004", "Valuation", "Bewertung", "估价"},
        {"0_", "300", true, false, "FINANCE", "", "", "Finance", "Finanzen", "财务"},
        {"300", "310", false, false, "FINANCE", "LEDGER.EXE", "LED0001", "General ledger", "Hauptbuch", "总账"},
        {"300", "320", false, false, "FINANCE", "INVOICE.EXE", "INV0001", "Invoices", "Rechnungen", "发票"},
        {"300", "330", true, false, "", "", "", "Closing", "Abschluss", "结账"},
        {"330", "331", false, false, "FINANCE", "LEDGER.EXE", "LED0009", "Year-end closing", "Jahresabschluss",
         "年终结账"},
        {"330", "332", true, false, "", "", "", "Audit", "Prüfung", "审计"},
        {"332", "3321", false, false, "FINANCE", "LEDGER.EXE", "AUD0001", "Audit trail", "Prüfpfad", "审计跟踪"},
        {"300", "340", false, false, "FINANCE", "INVOICE.EXE", "PAY0002", "Payments", "Zahlungen", "付款"},
        {"0_", "400", true, false, "TOOLS", "", "", "Tools", "Werkzeuge", "工具"},
        {"400", "410", false, false, "TOOLS", "QUICKHOP.EXE", "FRM9001", "Extension form", "Erweiterungsmaske",
         "扩展表单"},
        {"400", "420", false, false, "TOOLS", "EXP:SHOWMESS(\"*UD*Hello from an expression entry\")", "EXP0001",
         "Greeting (expression)", "Gruß (Ausdruck)", "问候（表达式）"},
        {"400", "430", false, false, "TOOLS", "EXP:SHOWMESS(\"*UD*Today is \" + DTOS(DATE()))", "EXP0002",
         "Today (expression)", "Heute (Ausdruck)", "今天（表达式）"},
        {"0_", "500", true, true, "ARCHIVE", "", "", "Archive (withdrawn)", "Archiv (gesperrt)", "归档（停用）"},
        {"500", "510", false, false, "ARCHIVE", "ORDERS.EXE", "ORD0009", "Old orders", "Alte Aufträge", "旧订单"},
        {"0_", "600", true, false, "HR", "", "", "Personnel", "Personal", "人事"},
        {"600", "610", false, false, "HR", "STAFF.EXE", "STF0001", "Staff", "Mitarbeiter", "员工"},
        {"600", "620", false, false, "HR", "PAYROLL.EXE", "PAY0001", "Payroll", "Lohnabrechnung", "工资"},
        {"0_", "900", false, false, "", "EXP:SHOWMESS(\"*UD*Double-click a program to start it.\")", "HLP0001",
         "How to start a program", "Programm starten", "如何启动程序"},
    };
    return rows;
}

// The demo users' personal shortcuts: menu entries by PARENT and KEY.
struct ShortcutRow {
    const char* user;
    const char* parent;
    const char* key;
};
const std::vector<ShortcutRow>& shortcuts() {
    static const std::vector<ShortcutRow> rows = {
        {"ADMIN", "110", "111"}, {"ADMIN", "200", "2"},   {"ADMIN", "400", "420"},
        {"CLERK", "200", "2"},   {"CLERK", "400", "410"},
    };
    return rows;
}

struct Right {
    const char* user;
    const char* program;
    int access;
};

}  // namespace

const std::vector<DemoUser>& users() {
    static const std::vector<DemoUser> u = {
        {"ADMIN", "Admin#2026", "every folder at level 9, the system upgrade"},
        {"CLERK", "Clerk#2026", "Sales, Warehouse and Tools at level 1; no Finance, Personnel or upgrade"},
    };
    return u;
}

const std::vector<std::string>& moduleNames() {
    static const std::vector<std::string> names = {"ORDERS.EXE", "REPORTS.EXE", "CUSTOMER.EXE", "STOCK.EXE",
                                                   "LEDGER.EXE", "INVOICE.EXE", "STAFF.EXE",    "PAYROLL.EXE"};
    return names;
}

// Over the complexity bound: the demo data written top to bottom; left for the move of orbadm's commands into files of
// their own. NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::vector<std::string> fill(rt::table::Engine& engine) {
    for (const orb::schema::TableDef& def : orb::schema::systemTables("SYS"))
        if (!engine.exists(def.name)) engine.create(def.name, def.fields);
    const std::string menuName = orb::schema::menuTableName("SYS");
    std::vector<std::string> summary;
    auto add = [](rt::table::Table& t, const std::vector<std::pair<const char*, Value>>& values) {
        if (!t.append()) throw rt::Error("cannot append to " + t.name() + ": " + t.lastError());
        for (const auto& [field, value] : values) t.put(field, value);
        t.unlock();
    };
    {
        auto t = engine.open(menuName, false, 5);
        t->goTop();
        if (!t->eof())
            throw rt::Error(menuName + " already holds records; the demo set is loaded into an empty database");
        for (const MenuRow& r : menu())
            add(*t, {{"PARENT", Value(r.parent)},
                     {"KEY", Value(r.key)},
                     {"ISNODE", Value(r.node)},
                     {"ISSTOP", Value(r.stop)},
                     {"MAIN_CODE", Value(r.mainCode)},
                     {"CMDSTR", Value(r.command)},
                     {"PARASTR", Value(r.code)},
                     {"LANG0", Value(r.en)},
                     {"LANG1", Value(r.de)},
                     {"LANG2", Value(r.zh)}});
        summary.push_back(menuName + ": " + std::to_string(menu().size()) + " entries");
    }
    {
        static const std::vector<Right> rights = {
            {"ADMIN", "SALES", 9}, {"ADMIN", "STOCK", 9}, {"ADMIN", "FINANCE", 9},
            {"ADMIN", "TOOLS", 9}, {"ADMIN", "HR", 9},    {"ADMIN", "UPGMENU", 9},
            {"CLERK", "SALES", 1}, {"CLERK", "STOCK", 1}, {"CLERK", "TOOLS", 1},
        };
        auto t = engine.open("SECUREM", false, 5);
        for (const Right& r : rights)
            add(*t, {{"USERID", Value(r.user)}, {"PROGRAM", Value(r.program)}, {"ACCESS", Value(r.access)}});
        summary.push_back("SECUREM: " + std::to_string(rights.size()) + " rights");
    }
    {
        // Levels that hide programs from the clerk (level 1); the upgrade needs 5.
        static const std::vector<std::pair<const char*, int>> levels = {
            {"RPT0002", 5}, {"STK0003", 3}, {"LED0009", 5}, {"PAY0001", 9}, {"FRM0240", 5}, {"ORD0001", 1},
        };
        auto t = engine.open("PRGCTLM", false, 5);
        for (const auto& [code, level] : levels) add(*t, {{"PROGRAM", Value(code)}, {"ACCESS", Value(level)}});
        summary.push_back("PRGCTLM: " + std::to_string(levels.size()) + " program levels");
    }
    {
        // Each shortcut copies its menu entry's captions and program code, as the launcher's add does.
        auto t = engine.open("USERMENU", false, 5);
        for (const ShortcutRow& s : shortcuts()) {
            const MenuRow* entry = nullptr;
            for (const MenuRow& r : menu())
                if (std::string_view(r.parent) == s.parent && std::string_view(r.key) == s.key) entry = &r;
            if (!entry) throw rt::Error(std::string("demo shortcut to a missing menu entry ") + s.parent + "/" + s.key);
            add(*t, {{"USERID", Value(s.user)},
                     {"PARENT", Value(entry->parent)},
                     {"KEY", Value(entry->key)},
                     {"LANG0", Value(entry->en)},
                     {"LANG1", Value(entry->de)},
                     {"LANG2", Value(entry->zh)},
                     {"REMARK", Value(entry->code)}});
        }
        summary.push_back("USERMENU: " + std::to_string(shortcuts().size()) + " shortcuts of ADMIN and CLERK");
    }
    {
        auto t = engine.open("USERFLM", false, 5);
        const std::string domain = rt::os::accountDomain();
        const std::string account = rt::os::accountName();
        for (const DemoUser& u : users()) {
            const bool mapped = u.id == "CLERK";
            add(*t, {{"USERID", Value(u.id)},
                     {"USERNAME", Value(u.id == "ADMIN" ? "Demo administrator" : "Demo clerk")},
                     {"PASSWORD", Value(varnik::storeLogOnPassword(u.password))},
                     {"LANGUAGE", Value(0)},
                     {"DM_NAME", Value(mapped ? domain : std::string())},
                     {"DM_USER", Value(mapped ? account : std::string())},
                     {"DM_ACC", Value(false)}});
        }
        summary.push_back("USERFLM: " + std::to_string(users().size()) + " users; CLERK mapped to the account " +
                          domain + "\\" + account + " with automatic log-on switched off (DM_ACC .F.)");
    }
    return summary;
}

}  // namespace orb::demo
