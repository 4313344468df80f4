// orbadm: the administrator's command-line tool. Creates the system's tables, loads records from
// CSV files, lists tables and their records.
#include <QCoreApplication>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "csv.h"
#include "database.h"
#include "demo.h"
#include "load.h"
#include "os/os.h"
#include "schema.h"
#include "table/table.h"
#include "value/value.h"

namespace {

using orb::admin::DatabaseOptions;
using rt::table::Engine;
using rt::table::FieldType;
using rt::table::Table;

constexpr int kOpenAttempts = 3;
constexpr size_t kMaxProblemsShown = 20;

// A mistake in the command line: reported with a hint to --help and exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    DatabaseOptions database;
    std::string appMode = orb::schema::kDefaultAppMode;
    bool appModeGiven = false;
    bool help = false;
    std::vector<std::string> words;  // the command and its operands
};

const char* kUsage =
    "usage: orbadm [options] COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  create [--app-mode MODE]  create the system tables for the application mode (default SYS):\n"
    "                            the menu table MODEMENU (first three characters of MODE),\n"
    "                            SECUREM, PRGCTLM, USERMENU, USERFLM, LOGONREG; tables that exist\n"
    "                            are left as they are\n"
    "  load TABLE FILE.csv       append the records of a CSV file; its first line names fields\n"
    "                            (any case, any order, a subset). The whole file is checked first:\n"
    "                            one bad value and nothing is loaded\n"
    "  list TABLE                print the records: record number, deleted mark (*), fields\n"
    "  tables                    list the tables with their fields\n"
    "  demo                      create the system tables (mode SYS) where missing and fill them\n"
    "                            with the demo data set; passwords are encrypted under the site key\n"
    "                            of the client directory (ORBDESK_CLIENT_DIR, else the database's\n"
    "                            folder); refused when the menu table already holds records\n"
    "\n"
    "options:\n";

void printHelp(std::ostream& out) {
    out << kUsage << orb::admin::databaseOptionsHelp()
        << "  --app-mode MODE    the application mode for create\n"
           "  -h, --help         show this text\n"
           "\n"
           "exit status: 0 done, 1 failed (nothing of a rejected file is loaded), 2 bad command line\n";
}

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine cl;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            cl.words.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            cl.help = true;
            continue;
        }
        if (a.rfind("--", 0) != 0) throw UsageError("unknown option " + a);
        std::string name = a.substr(2), value;
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else {
            if (i + 1 >= argc) throw UsageError("option --" + name + " needs a value");
            value = argv[++i];
        }
        if (name == "app-mode") {
            cl.appMode = value;
            cl.appModeGiven = true;
        } else if (!orb::admin::setDatabaseOption(cl.database, name, value)) {
            throw UsageError("unknown option --" + name);
        }
    }
    return cl;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw rt::Error("cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw rt::Error("cannot read " + path);
    return text.str();
}

std::unique_ptr<Table> openTable(Engine& engine, const std::string& name, bool exclusive) {
    const std::string upper = rt::text::upper(rt::text::trim(name));
    if (!engine.exists(upper)) throw rt::Error("the database has no table " + upper);
    return engine.open(upper, exclusive, kOpenAttempts);
}

// A field value as text for listing: character and memo as stored (quoted when needed, so the
// padding shows), numbers with the field's decimals, T/F, dates as YYYYMMDD (empty when empty).
std::string listValue(const rt::table::Field& f, const rt::Value& v) {
    switch (f.type) {
        case FieldType::Character:
        case FieldType::Memo: return orb::csv::quote(v.isText() ? v.text() : v.toText());
        case FieldType::Numeric:
            return rt::text::trim(rt::text::formatNumber(v.toNumber(), 0, f.decimals));
        case FieldType::Logical: return v.isLogical() && v.logical() ? "T" : "F";
        case FieldType::Date: return v.isDate() ? rt::text::trim(v.date().dtos()) : std::string();
    }
    return v.toText();
}

// ---- commands --------------------------------------------------------------------------------

int cmdCreate(Engine& engine, const CommandLine& cl) {
    for (const orb::schema::TableDef& def : orb::schema::systemTables(cl.appMode)) {
        if (!engine.exists(def.name)) {
            engine.create(def.name, def.fields);
            std::cout << "created " << def.name << "\n";
            continue;
        }
        std::cout << def.name << " exists, left as it is\n";
        try {
            auto table = engine.open(def.name, false, 1);
            for (const std::string& d : orb::schema::compareStructures(table->structure(), def.fields))
                std::cerr << "orbadm: warning: " << def.name << ": " << d << "\n";
        } catch (const rt::Error& e) {
            std::cerr << "orbadm: warning: cannot check the structure of " << def.name << ": "
                      << e.what() << "\n";
        }
    }
    return 0;
}

int cmdLoad(Engine& engine, const CommandLine& cl) {
    const std::string& tableName = cl.words[1];
    const std::string& path = cl.words[2];
    auto table = openTable(engine, tableName, true);
    const std::string text = readFile(path);

    const orb::load::Prepared prepared = orb::load::prepare(table->structure(), text);
    if (!prepared.problems.empty()) {
        size_t shown = 0;
        for (const orb::load::Problem& p : prepared.problems) {
            if (shown++ == kMaxProblemsShown) {
                std::cerr << "orbadm: " << path << ": ... and "
                          << prepared.problems.size() - kMaxProblemsShown << " more problems\n";
                break;
            }
            std::cerr << "orbadm: " << path << ": line " << p.line;
            if (!p.field.empty()) std::cerr << ", field " << p.field;
            std::cerr << ": " << p.message << "\n";
        }
        std::cerr << "orbadm: nothing was loaded from " << path << "\n";
        return 1;
    }

    std::vector<int64_t> appended;
    try {
        for (const orb::load::Row& row : prepared.rows) {
            if (!table->append())
                throw rt::Error("cannot append the record of line " + std::to_string(row.line) +
                                ": " + table->lastError());
            appended.push_back(table->recno());
            for (const auto& [pos, value] : row.values) table->put(pos, value);
        }
        table->commit();
    } catch (const std::exception& e) {
        // Take back what this file added so far: the records stay, marked deleted.
        std::cerr << "orbadm: " << path << ": " << e.what() << "\n";
        try {
            for (int64_t recno : appended) {
                table->goTo(recno);
                if (!table->eof()) table->markDeleted();
            }
            table->commit();
            std::cerr << "orbadm: the " << appended.size()
                      << " records appended from it are marked deleted\n";
        } catch (const std::exception& e2) {
            std::cerr << "orbadm: marking them deleted failed too: " << e2.what() << "\n";
        }
        return 1;
    }
    const size_t n = prepared.rows.size();
    std::cout << "loaded " << n << (n == 1 ? " record" : " records") << " into " << table->name()
              << "\n";
    return 0;
}

int cmdList(Engine& engine, const CommandLine& cl) {
    auto table = openTable(engine, cl.words[1], false);
    const rt::table::Structure& fields = table->structure();
    std::cout << "RECNO,DELETED";
    for (const auto& f : fields) std::cout << "," << f.name;
    std::cout << "\n";
    const int64_t last = table->lastRec();
    for (int64_t r = 1; r <= last; ++r) {
        table->goTo(r);
        if (table->eof() || table->recno() != r) continue;  // a number never used
        std::cout << r << "," << (table->deleted() ? "*" : "");
        for (size_t k = 0; k < fields.size(); ++k)
            std::cout << "," << listValue(fields[k], table->get(static_cast<int>(k)));
        std::cout << "\n";
    }
    return 0;
}

int cmdTables(Engine& engine, const CommandLine&) {
    for (const std::string& name : engine.tables()) {
        std::cout << name << "\n";
        try {
            auto table = engine.open(name, false, 1);
            for (const auto& f : table->structure()) {
                std::string line = "  " + rt::text::padRight(f.name, 12) + " " +
                                   static_cast<char>(f.type) + " " +
                                   rt::text::padLeft(std::to_string(f.width), 4);
                if (f.type == FieldType::Numeric) line += " " + std::to_string(f.decimals);
                std::cout << line << "\n";
            }
        } catch (const rt::Error& e) {
            std::cout << "  (cannot open: " << e.what() << ")\n";
        }
    }
    return 0;
}

int cmdDemo(Engine& engine, const CommandLine& cl) {
    // The site key that encrypts the demo passwords belongs to the client directory; without one
    // named, the database's own folder is taken (the demo database lives in the client directory).
    if (!std::getenv("ORBDESK_CLIENT_DIR") && !std::getenv("ORBDESK_SITE_KEY_FILE")) {
        if (cl.database.file.empty())
            throw rt::Error("demo on a server needs ORBDESK_CLIENT_DIR (or ORBDESK_SITE_KEY_FILE): the site key "
                            "that encrypts the demo passwords must be the clients' one");
        const std::filesystem::path folder = std::filesystem::absolute(cl.database.file).parent_path();
        setenv("ORBDESK_CLIENT_DIR", folder.c_str(), 1);
    }
    for (const std::string& line : orb::demo::fill(engine)) std::cout << line << "\n";
    std::cout << "demo users:\n";
    for (const orb::demo::DemoUser& u : orb::demo::users()) std::cout << "  " << u.id << "  " << u.role << "\n";
    return 0;
}

struct Command {
    const char* name;
    size_t operands;  // words after the command
    const char* operandsUsage;
    bool createsDatabase;
    int (*run)(Engine&, const CommandLine&);
};

const Command kCommands[] = {
    {"create", 0, "", true, cmdCreate},
    {"load", 2, " TABLE FILE.csv", false, cmdLoad},
    {"list", 1, " TABLE", false, cmdList},
    {"tables", 0, "", false, cmdTables},
    {"demo", 0, "", true, cmdDemo},
};

int run(int argc, char** argv) {
    const CommandLine cl = parseCommandLine(argc, argv);
    if (cl.help) {
        printHelp(std::cout);
        return 0;
    }
    if (cl.words.empty()) throw UsageError("no command given");
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (cl.words[0] == c.name) command = &c;
    if (!command) throw UsageError("unknown command " + cl.words[0]);
    if (cl.words.size() != command->operands + 1)
        throw UsageError(std::string("usage: orbadm [options] ") + command->name +
                         command->operandsUsage);
    if (cl.appModeGiven && std::string(command->name) != "create")
        throw UsageError("--app-mode applies to create only");
    try {
        orb::admin::checkDatabaseOptions(cl.database);
    } catch (const rt::Error& e) {
        throw UsageError(e.what());
    }
    if (std::string(command->name) == "create") orb::schema::menuTableName(cl.appMode);

    Engine& engine = orb::admin::connect(cl.database, command->createsDatabase);
    return command->run(engine, cl);
}

}  // namespace

int main(int argc, char** argv) {
    // Loading users encrypts their passwords, and a server connection may carry one: no core
    // dump, no reading of its memory.
    rt::os::keepMemoryPrivate();
    // Qt's facilities the runtime uses (the host's domain for the demo's account mapping among them)
    // expect an application object; without one they warn on standard error.
    QCoreApplication app(argc, argv);
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "orbadm: " << e.what() << "\n(orbadm --help shows the commands)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "orbadm: " << e.what() << "\n";
        return 1;
    }
}
