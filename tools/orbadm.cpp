// orbadm: the administrator's command-line tool. Creates the system's tables, loads records from
// CSV files, lists tables and their records, keeps the users and their log-on passwords, backs the
// database up and restores it, and changes the site key.
#include <QCoreApplication>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd_backup.h"
#include "cmd_credential.h"
#include "cmd_menus.h"
#include "cmd_rekey.h"
#include "cmd_rights.h"
#include "cmd_role.h"
#include "cmd_secure.h"
#include "cmd_sessions.h"
#include "contracts/credentials.h"
#include "contracts/logon_lockout.h"
#include "contracts/passwords.h"
#include "csv.h"
#include "database.h"
#include "demo.h"
#include "load.h"
#include "os/os.h"
#include "progress.h"
#include "schema.h"
#include "table/connect.h"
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
    std::optional<std::string> name;       // user add --name
    std::optional<std::string> autoLogOn;  // user map --auto-logon on|off
    std::optional<std::string> issue;      // user map --issue FILE
    std::optional<int> lang;               // tree --lang N
    std::optional<std::string> clientDir;  // check --client-dir DIR
    std::optional<std::string> message;    // logoff --message TEXT
    std::optional<std::string> user;       // logoff --user ID
    bool all = false;                      // logoff --all
    bool passwordStdin = false;
    bool force = false;                   // backup --force, restore --force
    std::optional<std::string> oldKey;    // restore --old-key FILE
    bool dropCopies = false;              // restore --drop-copies
    std::optional<std::string> newKey;    // rekey --new-key FILE
    std::optional<std::string> gateRole;  // secure --gate-role NAME
    bool superuser = false;               // secure --superuser
    bool help = false;
    std::vector<std::string> words;  // the command and its operands
};

const char* kUsage =
    "usage: orbadm [options] COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  create [--app-mode MODE]  create the system tables for the application mode (default SYS):\n"
    "                            the menu table MODEMENU (first three characters of MODE),\n"
    "                            SECUREM, PRGCTLM, USERMENU, USERFLM, LOGONREG, LOGONMSG, USERRCNT,\n"
    "                            LOGONFAIL (failed log-ons), LOGONSET (lock-out settings),\n"
    "                            USERCRED (credentials for the automatic log-on);\n"
    "                            tables that exist are kept, with character fields narrower than\n"
    "                            today's widened (their data kept)\n"
    "  load TABLE FILE.csv       append the records of a CSV file; its first line names fields\n"
    "                            (any case, any order, a subset). The whole file is checked first:\n"
    "                            one bad value and nothing is loaded\n"
    "  list TABLE                print the records: record number, deleted mark (*), fields\n"
    "  tables                    list the tables with their fields\n"
    "  demo                      create the system tables (mode SYS) where missing and fill them\n"
    "                            with the demo data set; passwords are stored as hashes (an\n"
    "                            encrypted copy, where kept, under the site key of the client\n"
    "                            directory: ORBDESK_CLIENT_DIR, else the database's folder); refused when the menu "
    "table already holds records\n"
    "  export TABLE FILE.csv     write the records (not the deleted ones) as CSV that load reads\n"
    "                            back to the same records; the file is replaced whole or not at all\n"
    "  check [--client-dir DIR]  report menu cycles, entries whose folder is missing, duplicate\n"
    "                            keys, rights for folders that do not exist, shortcuts to no menu\n"
    "                            entry, automatic log-ons without a credential, encrypted password\n"
    "                            copies and, with DIR, program entries whose module file DIR lacks;\n"
    "                            exit status 1 when anything is found\n"
    "  user add ID [--name TEXT] add a user and set the password\n"
    "  user list                 list the users: id, state, name, account mapping, automatic\n"
    "                            log-on, the credential in force, the form of the stored password\n"
    "                            and, for a user id\n"
    "                            locked after failed log-ons, \"locked until TIME\" (locked ids\n"
    "                            that are no user follow, as \"no such user\")\n"
    "  user unlock ID            lift the lock of a user id (a user or not): its failed log-ons\n"
    "                            are cleared (kept in LOGONFAIL with the time they were cleared)\n"
    "  user passwd ID            set a user's password\n"
    "  user disable ID           no log-on for the user (the password is kept; its credential is\n"
    "                            withdrawn)\n"
    "  user enable ID            log-on again with the kept password\n"
    "  user map ID ACCOUNT [--auto-logon on|off] [--issue FILE]\n"
    "                            map the user to an operating-system account (DOMAIN\\NAME, or NAME\n"
    "                            for the local host's domain) and switch its automatic log-on on\n"
    "                            or off. The automatic log-on needs a credential: --issue writes\n"
    "                            a new one to FILE (owner-only; never over an existing file) for\n"
    "                            the account's ~/.config/orbdesk/credential, and withdraws the\n"
    "                            user's earlier one. Off, and a mapping to another account,\n"
    "                            withdraw it. Any encrypted copy of the password is removed\n"
    "  user rehash               store every password still in the older encrypted form as a\n"
    "                            hash, and remove every encrypted copy kept beside a hash\n"
    "  Passwords are asked twice on the terminal without echo, or read as one line from standard\n"
    "  input with --password-stdin; never from an argument or the environment.\n"
    "  grant ID FOLDER LEVEL     give the user the right to the top-level menu folder with the\n"
    "                            menu code FOLDER (its MAIN_CODE; UPGMENU: the system upgrade) at\n"
    "                            access level LEVEL (0 to 9); a right held already gets the level\n"
    "  revoke ID FOLDER          take the user's right to the folder away\n"
    "  level CODE LEVEL          set the access level (0 to 9) the program code CODE requires\n"
    "  tree ID [--lang N]        print the menu tree the launcher shows the user, captions in\n"
    "                            language N (default 0): folders end in /, program entries show\n"
    "                            their code in parentheses, * marks an extension module\n"
    "  backup FILE [--force]     write a consistent copy of the database to FILE while programs\n"
    "                            go on using it (embedded: a database file; server: a pg_dump\n"
    "                            archive, pg_dump on the PATH); FILE is replaced whole or not at all,\n"
    "                            an existing FILE only with --force; never the configuration, the\n"
    "                            site key or the database's own files\n"
    "  restore FILE [--force] [--message TEXT] [--old-key KEYFILE | --drop-copies]\n"
    "                            put a backup back in place of the database; refused while\n"
    "                            programs are logged on (--force first logs the launchers off,\n"
    "                            showing TEXT), for a file that is not a backup or holds anything\n"
    "                            else (a trigger, a view, a function...), and for encrypted\n"
    "                            passwords the site key does not open, with nothing changed:\n"
    "                            --old-key names the key they were stored under (they are stored\n"
    "                            again under the site key), --drop-copies removes them\n"
    "  rekey [--new-key KEYFILE] make a new site key and store every encrypted password under it\n"
    "                            (USERFLM, the client configuration); a run stopped at any point\n"
    "                            leaves every password readable, and running it again completes it;\n"
    "                            the old key is kept beside it for older backups. Then on every\n"
    "                            other client: rekey --new-key with a copy of the new site.key\n"
    "  sessions                  list who is logged on: log-in id, user, host, program, since and\n"
    "                            the state: live, or dead when the program ended without logging\n"
    "                            off (killed, crashed, its machine gone)\n"
    "  logoff LOGINID|--user ID|--all [--message TEXT]\n"
    "                            end the launchers of one session, of a user's sessions or of all:\n"
    "                            each shows TEXT, ends within seconds and its session is closed;\n"
    "                            a dead session is closed at once. Exit status 1 when a launcher\n"
    "                            does not end in time\n"
    "  broadcast TEXT            show TEXT in every running launcher, which goes on running; exit\n"
    "                            status 1 when a launcher does not show it in time\n"
    "  role NAME [--app-mode MODE] [--password-stdin]\n"
    "                            on a server database: set NAME up as the role the clients connect\n"
    "                            with. It reads the tables and writes only what the programs write:\n"
    "                            shortcuts (USERMENU), the log-on register (LOGONREG), requests\n"
    "                            shown (LOGONMSG), failed log-ons (LOGONFAIL) and passwords\n"
    "                            (USERFLM.PASSWORD); it cannot change\n"
    "                            menus, rights or program levels. A missing role is created with the\n"
    "                            password asked for; an existing one keeps its password unless\n"
    "                            --password-stdin gives one. The indexes the launcher builds on its\n"
    "                            first start are built first. Run it again after tables were added.\n"
    "                            The --pg-user must own the tables, and needs CREATEROLE to create\n"
    "                            the role or set its password\n"
    "  secure [--gate-role NAME] [--password-stdin] [--app-mode MODE]\n"
    "                            on a server database: one login role per member of staff. Makes\n"
    "                            the staff group orbstaff, the gate role NAME (default orbgate)\n"
    "                            that every desk connects as before its log-on (its password asked\n"
    "                            when it is made, or given with --password-stdin), the log-on's\n"
    "                            functions with the lock-out, the row security that keeps each user\n"
    "                            to their own rows, and a role orbu_ID for every user with a\n"
    "                            password nobody knows; USERFLM keeps no password, and the old\n"
    "                            clients' role loses its rights. One transaction; run it again\n"
    "                            after adding tables. Lists the users that need a password (user\n"
    "                            passwd ID). The --pg-user must own the tables and have CREATEROLE,\n"
    "                            and must not be a superuser\n"
    "  secure --superuser        the server superuser's step on a secured site: only the\n"
    "                            administrator's role may take advisory locks directly (the desks\n"
    "                            take theirs through the site's functions), and it may end the\n"
    "                            server processes of staff sessions (logoff)\n"
    "  On a secured site user add makes the user's role, user passwd sets its password, disable\n"
    "  and enable let it log on or not, and user list shows \"no password yet\" for a user whose\n"
    "  password was not set since the move.\n"
    "\n"
    "options:\n";

void printHelp(std::ostream& out) {
    out << kUsage << orb::admin::databaseOptionsHelp()
        << "  --app-mode MODE    the application mode for create, check, grant, level, tree and role\n"
           "  --client-dir DIR   the client directory whose module files check looks for\n"
           "  --name TEXT        the user's name for user add\n"
           "  --auto-logon on|off  automatic log-on for user map\n"
           "  --issue FILE       user map: issue a credential for the automatic log-on into FILE\n"
           "  --password-stdin   read the password from standard input (user add, passwd,\n"
           "                     role, secure)\n"
           "  --gate-role NAME   secure: the role the desks connect as before the log-on\n"
           "  --superuser        secure: the server superuser's step\n"
           "  --lang N           the caption language for tree (0, 1, 2)\n"
           "  --force            restore even while programs are logged on: log the launchers off first;\n"
           "                     backup: replace an existing file\n"
           "  --old-key KEYFILE  restore: the site key the backup's encrypted passwords were stored under\n"
           "  --drop-copies      restore: remove the encrypted passwords no key opens\n"
           "  --new-key KEYFILE  rekey: take the new site key made on another client of the site\n"
           "  --message TEXT     the message logoff (or restore --force) shows before the launcher\n"
           "                     ends (one line, at most 254 characters)\n"
           "  --user ID          logoff: the sessions of the user\n"
           "  --all              logoff: every session\n"
           "  -h, --help         show this text\n"
           "  Load, export, check, backup and restore show their progress when standard error is a\n"
           "  terminal.\n"
           "\n"
           "exit status: 0 done, 1 failed (nothing of a rejected file is loaded), 2 bad command line\n";
}

// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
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
        if (a == "--password-stdin") {
            cl.passwordStdin = true;
            continue;
        }
        if (a == "--force") {
            cl.force = true;
            continue;
        }
        if (a == "--all") {
            cl.all = true;
            continue;
        }
        if (a == "--drop-copies") {
            cl.dropCopies = true;
            continue;
        }
        if (a == "--superuser") {
            cl.superuser = true;
            continue;
        }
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
        } else if (name == "name") {
            cl.name = value;
        } else if (name == "old-key") {
            cl.oldKey = value;
        } else if (name == "new-key") {
            cl.newKey = value;
        } else if (name == "gate-role") {
            cl.gateRole = value;
        } else if (name == "client-dir") {
            cl.clientDir = value;
        } else if (name == "message") {
            cl.message = value;
        } else if (name == "user") {
            cl.user = value;
        } else if (name == "issue") {
            if (value.empty()) throw UsageError("--issue takes the file to write the credential to");
            cl.issue = value;
        } else if (name == "auto-logon") {
            if (value != "on" && value != "off") throw UsageError("--auto-logon takes on or off");
            cl.autoLogOn = value;
        } else if (name == "lang") {
            if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos)
                throw UsageError("--lang takes a language number (0, 1, 2)");
            cl.lang = std::stoi(value);
        } else if (!orb::admin::setDatabaseOption(cl.database, name, value)) {
            throw UsageError("unknown option --" + name);
        }
    }
    return cl;
}

std::unique_ptr<Table> openTable(Engine& engine, const std::string& name, bool exclusive) {
    const std::string upper = rt::text::upper(rt::text::trim(name));
    if (!engine.exists(upper)) throw rt::Error("the database has no table " + upper);
    return engine.open(upper, exclusive, kOpenAttempts);
}

// Whether the database is a server database moved by orbadm secure: its users log on with a role
// of their own, whose password is the server's.
bool securedSite(const Engine& engine, const CommandLine& cl) {
    return engine.name() == rt::table::kPgsqlEngineName && orb::admin::isSecuredSite(cl.database);
}

// The administrator's own connection to a secured site, in the tables' schema.
std::unique_ptr<orb::admin::ServerAdmin> siteAdmin(const CommandLine& cl) {
    auto admin = std::make_unique<orb::admin::ServerAdmin>(cl.database);
    orb::admin::useSiteSchema(*admin);
    return admin;
}

// A field value as text for listing: character and memo as stored (quoted when needed, so the
// padding shows), numbers with the field's decimals, T/F, dates as YYYYMMDD (empty when empty).
std::string listValue(const rt::table::Field& f, const rt::Value& v) {
    switch (f.type) {
        case FieldType::Character:
        case FieldType::Memo: return orb::csv::quote(v.isText() ? v.text() : v.toText());
        case FieldType::Numeric: return rt::text::trim(rt::text::formatNumber(v.toNumber(), 0, f.decimals));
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
        // A character field narrower than the present structure is widened, its data kept;
        // any other difference is reported and left as it is.
        try {
            rt::table::Structure have = engine.open(def.name, false, 1)->structure();
            bool widened = false;
            for (const rt::table::Field& want : def.fields)
                for (const rt::table::Field& f : have)
                    if (f.name == want.name && f.type == rt::table::FieldType::Character &&
                        want.type == rt::table::FieldType::Character && f.width < want.width) {
                        engine.widenField(def.name, want.name, want.width);
                        std::cout << "widened " << def.name << "." << want.name << " from " << f.width << " to "
                                  << want.width << "\n";
                        widened = true;
                    }
            if (!widened) std::cout << def.name << " exists, left as it is\n";
        } catch (const rt::Error& e) {
            std::cerr << "orbadm: warning: cannot bring " << def.name << " to the present structure: " << e.what()
                      << "\n";
        }
        try {
            auto table = engine.open(def.name, false, 1);
            for (const std::string& d : orb::schema::compareStructures(table->structure(), def.fields))
                std::cerr << "orbadm: warning: " << def.name << ": " << d << "\n";
        } catch (const rt::Error& e) {
            std::cerr << "orbadm: warning: cannot check the structure of " << def.name << ": " << e.what() << "\n";
        }
    }
    return 0;
}

// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int cmdLoad(Engine& engine, const CommandLine& cl) {
    const std::string& tableName = cl.words[1];
    const std::string& path = cl.words[2];
    auto table = openTable(engine, tableName, true);
    std::string why;
    const std::optional<std::string> read = rt::os::readFile(path, &why);
    if (!read) throw rt::Error(why);
    const std::string& text = *read;

    const orb::load::Prepared prepared = orb::load::prepare(table->structure(), text);
    if (!prepared.problems.empty()) {
        size_t shown = 0;
        for (const orb::load::Problem& p : prepared.problems) {
            if (shown++ == kMaxProblemsShown) {
                std::cerr << "orbadm: " << path << ": ... and " << prepared.problems.size() - kMaxProblemsShown
                          << " more problems\n";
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
        orb::admin::Progress progress("loading " + table->name(), static_cast<int64_t>(prepared.rows.size()));
        for (const orb::load::Row& row : prepared.rows) {
            if (!table->append())
                throw rt::Error("cannot append the record of line " + std::to_string(row.line) + ": " +
                                table->lastError());
            appended.push_back(table->recno());
            progress.step(static_cast<int64_t>(appended.size()));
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
            std::cerr << "orbadm: the " << appended.size() << " records appended from it are marked deleted\n";
        } catch (const std::exception& e2) {
            std::cerr << "orbadm: marking them deleted failed too: " << e2.what() << "\n";
        }
        return 1;
    }
    // On a secured site the log-on reads the lock-out settings from orb_settings.
    if (table->name() == varnik::kLockOutSettingsTable && securedSite(engine, cl)) {
        table.reset();
        orb::admin::copyLockOutSettings(*siteAdmin(cl));
    }
    const size_t n = prepared.rows.size();
    std::cout << "loaded " << n << (n == 1 ? " record" : " records") << " into "
              << rt::text::upper(rt::text::trim(tableName)) << "\n";
    return 0;
}

int cmdExport(Engine& engine, const CommandLine& cl) {
    return orb::menus::exportTable(engine, cl.words[1], cl.words[2]);
}

int cmdCheck(Engine& engine, const CommandLine& cl) {
    orb::menus::CheckOptions options{orb::schema::menuTableName(cl.appMode), cl.clientDir, cl.appMode, {}, {}};
    // A secured site's own functions and policies are the administrator's, not foreign.
    const std::unique_ptr<orb::admin::ServerAdmin> site = securedSite(engine, cl) ? siteAdmin(cl) : nullptr;
    if (site) options.siteObjects = orb::admin::siteObjects(*site);
    options.credentialProblems = orb::admin::credentialProblems(engine, site.get());
    return orb::menus::check(engine, options);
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
                std::string line = "  " + rt::text::padRight(f.name, 12) + " " + static_cast<char>(f.type) + " " +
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
            throw rt::Error(
                "demo on a server needs ORBDESK_CLIENT_DIR (or ORBDESK_SITE_KEY_FILE): the site key "
                "that encrypts the demo passwords must be the clients' one");
        const std::filesystem::path folder = std::filesystem::absolute(cl.database.file).parent_path();
        setenv("ORBDESK_CLIENT_DIR", folder.c_str(), 1);
    }
    for (const std::string& line : orb::demo::fill(engine)) std::cout << line << "\n";
    std::cout << "demo users:\n";
    for (const orb::demo::DemoUser& u : orb::demo::users()) std::cout << "  " << u.id << "  " << u.role << "\n";
    return 0;
}

// ---- users ----------------------------------------------------------------------------------

constexpr size_t kMinPassword = 8;   // as the runner's change-password form asks
constexpr size_t kMaxPassword = 64;  // as long as that form takes

// The site key of the client directory: ORBDESK_CLIENT_DIR or ORBDESK_SITE_KEY_FILE, else the
// database file's folder (the client directory holds the embedded database).
void useClientSiteKey(const CommandLine& cl, const char* what) {
    if (std::getenv("ORBDESK_CLIENT_DIR") || std::getenv("ORBDESK_SITE_KEY_FILE")) return;
    if (cl.database.file.empty())
        throw rt::Error(std::string(what) +
                        " on a server needs ORBDESK_CLIENT_DIR (or ORBDESK_SITE_KEY_FILE): the "
                        "site key must be the clients' one");
    const std::filesystem::path folder = std::filesystem::absolute(cl.database.file).parent_path();
    setenv("ORBDESK_CLIENT_DIR", folder.c_str(), 1);
}

// A line of standard input without its line end.
bool readLine(std::string& line) {
    line.clear();
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

// A password asked on the terminal without echo.
std::string askHidden(const std::string& prompt) {
    std::cerr << prompt << std::flush;
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string line;
    const bool got = readLine(line);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    if (!got) {
        rt::wipe(line);
        throw rt::Error("no password given");
    }
    return line;
}

// The password for a user: one line of standard input with --password-stdin, else asked twice on
// the terminal. Checked for length before anything is written.
std::string readPassword(const CommandLine& cl, const std::string& userId) {
    std::string password;
    if (cl.passwordStdin) {
        if (!readLine(password)) throw rt::Error("no password on standard input");
    } else {
        if (!isatty(STDIN_FILENO))
            throw rt::Error("no terminal to ask the password on: give it on standard input with --password-stdin");
        password = askHidden("Password for " + userId + ": ");
        std::string again = askHidden("The same password again: ");
        const bool same = again == password;
        rt::wipe(again);
        if (!same) {
            rt::wipe(password);
            throw rt::Error("the two passwords differ");
        }
    }
    const size_t length = rt::text::length(password);
    if (password.empty() || length < kMinPassword || length > kMaxPassword ||
        password.find('\0') != std::string::npos) {
        rt::wipe(password);
        throw rt::Error("a password must be " + std::to_string(kMinPassword) + " to " + std::to_string(kMaxPassword) +
                        " characters long");
    }
    return password;
}

std::string cleanUserId(const std::string& id) {
    const std::string upper = rt::text::upper(rt::text::trim(id));
    if (upper.empty() || rt::text::length(upper) > static_cast<size_t>(orb::schema::kUserIdWidth) ||
        upper.find_first_of(" \t\r\n") != std::string::npos)
        throw rt::Error("a user id must be 1 to " + std::to_string(orb::schema::kUserIdWidth) +
                        " characters without blanks: " + id);
    return upper;
}

// USERFLM positioned on the user's record; an rt::Error for an unknown user.
struct UserRecord {
    std::unique_ptr<Table> table;
    int64_t recno = 0;
};

UserRecord findUser(Engine& engine, const std::string& id) {
    const std::string wanted = cleanUserId(id);
    UserRecord r{openTable(engine, "USERFLM", false), 0};
    for (r.table->goTop(); !r.table->eof(); r.table->skip(1))
        if (rt::text::upper(rt::text::trim(r.table->get("USERID").text())) == wanted) {
            r.recno = r.table->recno();
            return r;
        }
    throw rt::Error("there is no user " + wanted);
}

// The disabled mark before a stored password: nothing of the mark's form opens or verifies.
constexpr char kDisabledMark = '!';

// Writes fields of the user's record under its lock, in one commit.
void writeUser(UserRecord& r, const std::vector<std::pair<std::string, rt::Value>>& fields) {
    Table& t = *r.table;
    if (!t.lock(r.recno, kOpenAttempts)) throw rt::Error("the user's record is locked by another program");
    try {
        t.goTo(r.recno);
        for (const auto& [name, value] : fields) {
            if (name == "PASSWORD") {
                const int width = t.structure()[static_cast<size_t>(t.fieldPos("PASSWORD"))].width;
                if (rt::text::length(value.text()) > static_cast<size_t>(width))
                    throw rt::Error("the stored password needs " + std::to_string(rt::text::length(value.text())) +
                                    " characters and USERFLM.PASSWORD holds " + std::to_string(width) +
                                    ": run orbadm create to widen it");
            }
            t.put(name, value);
        }
        t.commit();
    } catch (...) {
        t.unlock();
        throw;
    }
    t.unlock();
}

// The stored password without the disabled mark, and whether it had one.
std::string unmarked(const std::string& stored, bool& disabled) {
    disabled = !stored.empty() && stored[0] == kDisabledMark;
    return disabled ? stored.substr(1) : stored;
}

// What USERFLM.PASSWORD holds on a secured site: the disabled mark or nothing.
std::string markOnly(bool disabled) { return disabled ? std::string(1, kDisabledMark) : std::string(); }

int userAdd(Engine& engine, const CommandLine& cl) {
    const std::string id = cleanUserId(cl.words[2]);
    if (cl.name && rt::text::length(*cl.name) > static_cast<size_t>(orb::schema::kAccountWidth))
        throw rt::Error("a user's name holds at most " + std::to_string(orb::schema::kAccountWidth) + " characters");
    auto users = openTable(engine, "USERFLM", false);
    for (users->goTop(); !users->eof(); users->skip(1))
        if (rt::text::upper(rt::text::trim(users->get("USERID").text())) == id)
            throw rt::Error("there is a user " + id + " already");
    std::string password = readPassword(cl, id);
    // On a secured site the password is the user's role's; the role is made in a transaction
    // that commits once the user's record is stored.
    std::unique_ptr<orb::admin::ServerAdmin> admin;
    std::string stored;
    if (securedSite(engine, cl)) {
        admin = siteAdmin(cl);
        admin->run("BEGIN");
        try {
            orb::admin::makeUserRole(*admin, id, password, true);
        } catch (...) {
            rt::wipe(password);
            throw;
        }
    } else {
        stored = varnik::storeLogOnPassword(password);
    }
    rt::wipe(password);
    if (!users->append()) throw rt::Error("cannot add a record to USERFLM");
    users->put("USERID", rt::Value(id));
    users->put("USERNAME", rt::Value(cl.name.value_or(std::string())));
    users->put("PASSWORD", rt::Value(stored));
    users->put("LANGUAGE", rt::Value(0));
    users->put("DM_ACC", rt::Value(false));
    users->commit();
    users->unlock();
    if (admin) admin->run("COMMIT");
    std::cout << "added user " << id << (admin ? " with the role " + orb::admin::userRoleName(*admin, id) : "") << "\n";
    return 0;
}

// The user ids the lock-out holds now, with the end of each lock: every id with failures in a
// row (a user or not) judged by the site's rule.
std::map<std::string, std::time_t> lockedIds(Engine& engine) {
    std::map<std::string, std::time_t> locked;
    if (!engine.exists(varnik::kLogOnFailureTable)) return locked;
    const varnik::LockOutSettings settings = varnik::readLockOutSettings(engine);
    std::map<std::string, std::pair<int, std::time_t>> failures;  // id -> failures in a row, last
    auto t = openTable(engine, varnik::kLogOnFailureTable, false);
    for (t->goTop(); !t->eof(); t->skip(1)) {
        if (!rt::text::trim(t->get("CLEARED").text()).empty()) continue;
        auto& f = failures[rt::text::trim(t->get("USERID").text())];
        ++f.first;
        f.second = std::max(f.second, varnik::lockOutTime(t->get("FAILED").text()));
    }
    const std::time_t now = std::time(nullptr);
    for (const auto& [id, f] : failures) {
        const varnik::LockOutVerdict v = varnik::lockOutRule(settings, f.first, f.second, now);
        if (v.locked) locked[id] = v.lockedUntil;
    }
    return locked;
}

// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int userList(Engine& engine, const CommandLine& cl) {
    std::map<std::string, std::time_t> locked = lockedIds(engine);
    auto lockText = [&](const std::string& id) {
        const auto it = locked.find(varnik::lockOutKey(id));
        if (it == locked.end()) return std::string();
        const std::string text = "  locked until " + varnik::lockOutTimestamp(it->second);
        locked.erase(it);
        return text;
    };
    const std::unique_ptr<orb::admin::ServerAdmin> site = securedSite(engine, cl) ? siteAdmin(cl) : nullptr;
    auto credentialOf = [&](const std::string& id) {
        const std::string credential =
            orb::admin::liveCredential(engine, site.get(), rt::text::upper(rt::text::trim(id)));
        return credential.empty() ? std::string("-") : credential;
    };
    // On a secured site the password is the role's: set since the move, or not yet.
    std::optional<std::map<std::string, orb::admin::UserRoleState>> roles;
    if (securedSite(engine, cl)) roles = orb::admin::userRoles(*siteAdmin(cl));
    auto users = openTable(engine, "USERFLM", false);
    for (users->goTop(); !users->eof(); users->skip(1)) {
        bool disabled = false;
        const std::string stored = unmarked(rt::text::trim(users->get("PASSWORD").text()), disabled);
        std::string form;
        if (roles) {
            const auto role = roles->find(rt::text::trim(users->get("USERID").text()));
            form = role == roles->end()       ? "no role yet (orbadm secure makes it)"
                   : role->second.passwordSet ? "set (role " + role->second.role + ")"
                                              : "no password yet (role " + role->second.role + ")";
        }
        if (form.empty())
            form = stored.empty()                      ? "no password"
                   : varnik::hasPasswordCopy(stored)   ? "hash and copy"
                   : !varnik::isHashedPassword(stored) ? "old form"
                   : varnik::hashCostAccepted(stored)  ? "hash"
                                                       : "hash of a foreign cost, refused";
        const std::string domain = rt::text::trim(users->get("DM_NAME").text());
        const std::string account = rt::text::trim(users->get("DM_USER").text());
        std::cout << rt::text::padRight(rt::text::trim(users->get("USERID").text()), 8) << "  "
                  << (disabled ? "disabled" : "enabled ") << "  " << rt::text::trim(users->get("USERNAME").text())
                  << "  account=" << (account.empty() ? "-" : (domain.empty() ? "" : domain + "\\") + account)
                  << "  auto-logon=" << (isTrue(users->get("DM_ACC")) ? "on" : "off")
                  << "  credential=" << credentialOf(users->get("USERID").text()) << "  password=" << form
                  << lockText(users->get("USERID").text()) << "\n";
    }
    // Locked ids that are no user: someone tried them.
    for (const auto& [id, until] : locked)
        std::cout << rt::text::padRight(id, 8) << "  no such user  locked until " << varnik::lockOutTimestamp(until)
                  << "\n";
    return 0;
}

// Clears the failures in a row of a user id (a user or not), which lifts its lock.
int userUnlock(Engine& engine, const CommandLine& cl) {
    const std::string id = varnik::lockOutKey(cl.words[2]);
    if (id.empty()) throw rt::Error("the user id is empty");
    const int cleared = varnik::clearLogOnFailures(engine, id, std::time(nullptr));
    if (cleared < 0)
        throw rt::Error(std::string("cannot clear the failed log-ons of ") + id + " in " + varnik::kLogOnFailureTable);
    if (cleared == 0)
        std::cout << id << " has no failed log-ons to clear\n";
    else
        std::cout << id << " unlocked: " << cleared << " failed log-on" << (cleared == 1 ? "" : "s") << " cleared\n";
    return 0;
}

int userPasswd(Engine& engine, const CommandLine& cl) {
    UserRecord r = findUser(engine, cl.words[2]);
    if (securedSite(engine, cl)) {
        // The role's verifier; USERFLM keeps no hash, only the disabled mark.
        const std::string id = rt::text::trim(r.table->get("USERID").text());
        bool disabled = false;
        const std::string stored = unmarked(rt::text::trim(r.table->get("PASSWORD").text()), disabled);
        std::string password = readPassword(cl, id);
        auto admin = siteAdmin(cl);
        try {
            orb::admin::setUserRolePassword(*admin, id, password);
        } catch (...) {
            rt::wipe(password);
            throw;
        }
        rt::wipe(password);
        if (!stored.empty()) writeUser(r, {{"PASSWORD", rt::Value(markOnly(disabled))}});
        std::cout << "password of " << id << " set (role " << orb::admin::userRoleName(*admin, id) << ")\n";
        return 0;
    }
    bool disabled = false;
    unmarked(rt::text::trim(r.table->get("PASSWORD").text()), disabled);
    std::string password = readPassword(cl, cleanUserId(cl.words[2]));
    std::string stored = varnik::storeLogOnPassword(password);
    rt::wipe(password);
    writeUser(r, {{"PASSWORD", rt::Value((disabled ? std::string(1, kDisabledMark) : std::string()) + stored)}});
    std::cout << "password of " << cleanUserId(cl.words[2]) << " set\n";
    return 0;
}

int userEnable(Engine& engine, const CommandLine& cl, bool enable) {
    UserRecord r = findUser(engine, cl.words[2]);
    bool disabled = false;
    const std::string stored = unmarked(rt::text::trim(r.table->get("PASSWORD").text()), disabled);
    const std::string id = cleanUserId(cl.words[2]);
    // A disabled user has no credential in force, whatever state the record is in.
    const int withdrawn =
        enable ? 0
               : orb::admin::withdrawCredentials(engine, securedSite(engine, cl) ? siteAdmin(cl).get() : nullptr, id);
    if (securedSite(engine, cl)) {
        // The role logs on or not (NOLOGIN); the mark says so to the programs.
        orb::admin::setUserRoleLogOn(*siteAdmin(cl), rt::text::trim(r.table->get("USERID").text()), enable);
        if (disabled == enable || !stored.empty()) writeUser(r, {{"PASSWORD", rt::Value(markOnly(!enable))}});
        std::cout << id << (enable ? " enabled" : " disabled");
        if (withdrawn) std::cout << "; its credential is withdrawn";
        std::cout << "\n";
        return 0;
    }
    if (disabled != enable) {
        std::cout << id << " is " << (enable ? "enabled" : "disabled") << " already";
        if (withdrawn) std::cout << "; its credential is withdrawn";
        std::cout << "\n";
        return 0;
    }
    writeUser(r, {{"PASSWORD", rt::Value(enable ? stored : std::string(1, kDisabledMark) + stored)}});
    std::cout << id << (enable ? " enabled" : " disabled");
    if (withdrawn) std::cout << "; its credential is withdrawn";
    std::cout << "\n";
    return 0;
}

// A stored password without any encrypted copy: a hash keeps the hash alone, the old encrypted
// form becomes a hash (opened with the site key); the disabled mark stays. nullopt when an old
// form does not open.
std::optional<std::string> withoutCopy(const CommandLine& cl, const std::string& full, const std::string& id) {
    bool disabled = false;
    const std::string stored = unmarked(full, disabled);
    if (stored.empty() || varnik::isHashedPassword(stored)) return varnik::withoutPasswordCopy(full);
    useClientSiteKey(cl, "turning an old stored password into a hash");
    varnik::StoredPassword opened = varnik::openStoredPassword(stored);
    if (opened.outcome != varnik::StoredPassword::Opened || opened.clear.empty()) {
        std::cerr << "orbadm: the password of " << id << " is kept in the old encrypted form, which does not open"
                  << (opened.error.empty() ? std::string() : ": " + opened.error)
                  << "; set a new one with orbadm user passwd " << id << "\n";
        return std::nullopt;
    }
    std::string hash = varnik::storeLogOnPassword(opened.clear);
    rt::wipe(opened.clear);
    return (disabled ? std::string(1, kDisabledMark) : std::string()) + hash;
}

// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
int userMap(Engine& engine, const CommandLine& cl) {
    // A secured site keeps no copy of a password that a desk could open.
    if (cl.autoLogOn && *cl.autoLogOn == "on" && securedSite(engine, cl))
        throw rt::Error(
            "a secured site keeps no copy of a log-on password, so user map --auto-logon on is refused there: the "
            "automatic log-on takes a credential the administrator issues for the account");
    const std::string id = cleanUserId(cl.words[2]);
    const std::string account = rt::text::trim(cl.words[3]);
    std::string domain, name = account;
    if (const size_t slash = account.find('\\'); slash != std::string::npos) {
        domain = account.substr(0, slash);
        name = account.substr(slash + 1);
    } else {
        domain = rt::os::accountDomain();
    }
    if (name.empty() || rt::text::length(name) > static_cast<size_t>(orb::schema::kAccountWidth) ||
        rt::text::length(domain) > static_cast<size_t>(orb::schema::kAccountWidth))
        throw rt::Error("an account is DOMAIN\\NAME or NAME, each at most " +
                        std::to_string(orb::schema::kAccountWidth) + " characters: " + account);
    UserRecord r = findUser(engine, id);
    const std::string before = varnik::mappedAccount(r.table->get("DM_NAME").text(), r.table->get("DM_USER").text());
    const std::string after = varnik::mappedAccount(domain, name);
    std::vector<std::pair<std::string, rt::Value>> fields = {{"DM_NAME", rt::Value(domain)},
                                                             {"DM_USER", rt::Value(name)}};
    const bool autoLogOn = cl.issue || cl.autoLogOn == "on";
    if (cl.autoLogOn || cl.issue) {
        // No copy of the password is kept for the automatic log-on any more: one found goes.
        const std::string full = rt::text::trim(r.table->get("PASSWORD").text());
        const std::optional<std::string> stored = withoutCopy(cl, full, id);
        if (!stored) return 1;
        if (*stored != full) fields.push_back({"PASSWORD", rt::Value(*stored)});
        fields.push_back({"DM_ACC", rt::Value(autoLogOn)});
    }
    // A credential is for one account: another mapping, automatic log-on off, or a new credential
    // ends the ones in force.
    const bool withdraw = cl.issue || cl.autoLogOn == "off" || before != after;
    const std::unique_ptr<orb::admin::ServerAdmin> site = securedSite(engine, cl) ? siteAdmin(cl) : nullptr;
    const int withdrawn = withdraw && !cl.issue ? orb::admin::withdrawCredentials(engine, site.get(), id) : 0;
    std::string issued;
    if (cl.issue)
        issued = orb::admin::issueCredential(engine, site.get(), id, after, std::filesystem::absolute(*cl.issue));
    writeUser(r, fields);
    std::cout << id << " mapped to " << (domain.empty() ? "" : domain + "\\") << name;
    if (cl.autoLogOn || cl.issue) std::cout << ", automatic log-on " << (autoLogOn ? "on" : "off");
    if (withdrawn) std::cout << "; the credential of its automatic log-on is withdrawn";
    std::cout << "\n";
    if (!issued.empty())
        std::cout << "credential " << issued << " written to " << *cl.issue << ": put it into the home of " << after
                  << " as ~/.config/orbdesk/credential, owned by that account, mode 0600\n";
    else if (autoLogOn && orb::admin::liveCredential(engine, site.get(), id).empty())
        std::cout << "the automatic log-on needs a credential: orbadm user map " << id << " '" << after
                  << "' --issue FILE\n";
    return 0;
}

// Every password still in the old form is stored as a hash and every encrypted copy beside a hash
// is removed, record by record, each written in its own commit while it still holds the form
// read: a run ended at any point leaves each record in one form or the other, both of which log on.
int userRehash(Engine& engine, const CommandLine& cl) {
    if (securedSite(engine, cl)) {
        std::cout << "nothing to store: on this site the passwords are the users' roles' (orbadm user passwd ID)\n";
        return 0;
    }
    auto users = openTable(engine, "USERFLM", false);
    const int width = users->structure()[static_cast<size_t>(users->fieldPos("PASSWORD"))].width;
    auto needsWork = [](const std::string& full) {
        bool disabled = false;
        const std::string stored = unmarked(full, disabled);
        return !stored.empty() && (!varnik::isHashedPassword(stored) || varnik::hasPasswordCopy(stored));
    };
    std::vector<int64_t> records;
    bool oldForms = false;
    for (users->goTop(); !users->eof(); users->skip(1)) {
        const std::string full = rt::text::trim(users->get("PASSWORD").text());
        if (!needsWork(full)) continue;
        records.push_back(users->recno());
        bool disabled = false;
        oldForms = oldForms || !varnik::isHashedPassword(unmarked(full, disabled));
    }
    if (oldForms) useClientSiteKey(cl, "rehash");
    int hashed = 0, copies = 0, failed = 0;
    for (int64_t recno : records) {
        if (!users->lock(recno, kOpenAttempts)) {
            std::cerr << "orbadm: record " << recno << " of USERFLM is locked; left as it is\n";
            ++failed;
            continue;
        }
        users->goTo(recno);
        const std::string id = rt::text::trim(users->get("USERID").text());
        const std::string full = rt::text::trim(users->get("PASSWORD").text());
        if (needsWork(full)) {
            bool disabled = false;
            const bool copy = varnik::isHashedPassword(unmarked(full, disabled));
            const std::optional<std::string> stored = withoutCopy(cl, full, id);
            if (!stored) {
                ++failed;
            } else if (rt::text::length(*stored) > static_cast<size_t>(width)) {
                std::cerr << "orbadm: the new form of " << id
                          << "'s password does not fit USERFLM.PASSWORD: run orbadm create to widen it\n";
                ++failed;
            } else {
                users->put("PASSWORD", rt::Value(*stored));
                users->commit();
                ++(copy ? copies : hashed);
            }
        }
        users->unlock();
    }
    std::cout << "stored " << hashed << " password" << (hashed == 1 ? "" : "s") << " as hashes\n";
    std::cout << "removed " << copies << " encrypted password cop" << (copies == 1 ? "y" : "ies") << "\n";
    return failed ? 1 : 0;
}

int cmdUser(Engine& engine, const CommandLine& cl) {
    const std::string& sub = cl.words[1];
    if (sub == "add") return userAdd(engine, cl);
    if (sub == "list") return userList(engine, cl);
    if (sub == "passwd") return userPasswd(engine, cl);
    if (sub == "disable") return userEnable(engine, cl, false);
    if (sub == "enable") return userEnable(engine, cl, true);
    if (sub == "map") return userMap(engine, cl);
    if (sub == "unlock") return userUnlock(engine, cl);
    return userRehash(engine, cl);
}

// The operands of each user command, checked before the database is opened.
struct UserCommand {
    const char* name;
    size_t operands;
    const char* usage;
};
const UserCommand kUserCommands[] = {
    {"add", 1, "user add ID [--name TEXT] [--password-stdin]"},
    {"list", 0, "user list"},
    {"passwd", 1, "user passwd ID [--password-stdin]"},
    {"disable", 1, "user disable ID"},
    {"enable", 1, "user enable ID"},
    {"map", 2, "user map ID ACCOUNT [--auto-logon on|off] [--issue FILE]"},
    {"rehash", 0, "user rehash"},
    {"unlock", 1, "user unlock ID"},
};

void checkUserCommandLine(const CommandLine& cl) {
    if (cl.words.size() < 2)
        throw UsageError("usage: orbadm [options] user add|list|passwd|disable|enable|map|rehash|unlock ...");
    const UserCommand* command = nullptr;
    for (const UserCommand& c : kUserCommands)
        if (cl.words[1] == c.name) command = &c;
    if (!command) throw UsageError("unknown user command " + cl.words[1]);
    if (cl.words.size() != command->operands + 2)
        throw UsageError(std::string("usage: orbadm [options] ") + command->usage);
    const std::string sub = command->name;
    if (cl.name && sub != "add") throw UsageError("--name applies to user add only");
    if (cl.autoLogOn && sub != "map") throw UsageError("--auto-logon applies to user map only");
    if (cl.issue && sub != "map") throw UsageError("--issue applies to user map only");
    if (cl.issue && cl.autoLogOn == "off")
        throw UsageError("--issue makes a credential for the automatic log-on: not with --auto-logon off");
    if (cl.passwordStdin && sub == "map")
        throw UsageError(
            "user map takes no password: the automatic log-on rests on a credential (--issue FILE), not on a copy of "
            "the password");
    if (cl.passwordStdin && sub != "add" && sub != "passwd")
        throw UsageError("--password-stdin applies to user add and passwd only");
}

// logoff takes one of a log-in id, --user ID and --all.
void checkLogOffCommandLine(const CommandLine& cl) {
    const int chosen = (cl.words.size() == 2 ? 1 : 0) + (cl.user ? 1 : 0) + (cl.all ? 1 : 0);
    if (cl.words.size() > 2 || chosen != 1)
        throw UsageError("usage: orbadm [options] logoff LOGINID|--user ID|--all [--message TEXT]");
}

// ---- the secured site ----------------------------------------------------------------------------

int cmdSecure(Engine& engine, const CommandLine& cl) {
    if (cl.superuser) {
        orb::admin::secureSuperuserStep(cl.database, std::cout);
        return 0;
    }
    orb::admin::SecureOptions options;
    options.appMode = cl.appMode;
    if (cl.gateRole) options.gateRole = orb::admin::checkRoleName(*cl.gateRole);
    // A new gate role needs a password; an existing one gets a new one only when it is given.
    if (cl.passwordStdin || !orb::admin::serverRoleExists(cl.database, options.gateRole))
        options.gatePassword = readPassword(cl, options.gateRole);
    try {
        orb::admin::secureSite(engine, cl.database, options, std::cout);
    } catch (...) {
        if (options.gatePassword) rt::wipe(*options.gatePassword);
        throw;
    }
    if (options.gatePassword) rt::wipe(*options.gatePassword);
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
    {"export", 2, " TABLE FILE.csv", false, cmdExport},
    {"check", 0, "", false, cmdCheck},
    {"user", 0, "", false, cmdUser},  // its operands are checked by checkUserCommandLine
    {"grant", 3, " ID FOLDER LEVEL", false,
     [](Engine& e, const CommandLine& cl) {
         orb::admin::grantRight(e, cl.appMode, cl.words[1], cl.words[2], cl.words[3], std::cout);
         return 0;
     }},
    {"revoke", 2, " ID FOLDER", false,
     [](Engine& e, const CommandLine& cl) {
         orb::admin::revokeRight(e, cl.words[1], cl.words[2], std::cout);
         return 0;
     }},
    {"level", 2, " CODE LEVEL", false,
     [](Engine& e, const CommandLine& cl) {
         orb::admin::setProgramLevel(e, cl.appMode, cl.words[1], cl.words[2], std::cout);
         return 0;
     }},
    {"backup", 1, " FILE [--force]", false, nullptr},  // backup and restore connect on their own (see run)
    {"restore", 1, " FILE [--force] [--message TEXT] [--old-key KEYFILE | --drop-copies]", false, nullptr},
    {"rekey", 0, " [--new-key KEYFILE]", false,
     [](Engine& e, const CommandLine& cl) {
         useClientSiteKey(cl, "rekey");
         std::optional<std::filesystem::path> newKey;
         if (cl.newKey) newKey = std::filesystem::absolute(*cl.newKey);
         return orb::admin::rekey(e, newKey, std::cout);
     }},
    {"sessions", 0, "", false, [](Engine& e, const CommandLine&) { return orb::admin::listSessions(e, std::cout); }},
    {"logoff", 0, "", false,  // its operands are checked by checkLogOffCommandLine
     [](Engine& e, const CommandLine& cl) {
         orb::admin::SessionChoice choice;
         if (cl.words.size() == 2) choice.logId = cl.words[1];
         choice.user = cl.user;
         choice.all = cl.all;
         // On a server a launcher that took the request and goes on is ended by its server process.
         std::unique_ptr<orb::admin::ServerAdmin> admin;
         orb::admin::EndLockHolder end;
         if (e.name() == rt::table::kPgsqlEngineName)
             end = [&](const std::string& table, int64_t recno, std::string* why) {
                 if (!admin) admin = siteAdmin(cl);
                 return orb::admin::endLockHolder(*admin, table, recno, why);
             };
         return orb::admin::logOff(e, choice, cl.message, std::cout, std::cerr, end);
     }},
    {"broadcast", 1, " TEXT", false,
     [](Engine& e, const CommandLine& cl) { return orb::admin::broadcast(e, cl.words[1], std::cout, std::cerr); }},
    {"role", 1, " NAME [--app-mode MODE] [--password-stdin]", false,
     [](Engine& e, const CommandLine& cl) {
         const std::string role = orb::admin::checkRoleName(cl.words[1]);
         if (orb::admin::isSecuredSite(cl.database))
             throw rt::Error(
                 "this site is secured: its desks connect as the gate role and log on with their users' own roles, "
                 "so there is no clients' role to set up. Run orbadm secure again after adding tables, and keep the "
                 "users with orbadm user add, passwd, disable and enable");
         // A new role needs a password; an existing one gets a new one only when it is given.
         std::optional<std::string> password;
         if (cl.passwordStdin || !orb::admin::roleExists(cl.database, role)) password = readPassword(cl, role);
         try {
             orb::admin::setUpClientRole(e, cl.database, cl.appMode, role, password, std::cout);
         } catch (...) {
             if (password) rt::wipe(*password);
             throw;
         }
         if (password) rt::wipe(*password);
         return 0;
     }},
    {"secure", 0, " [--gate-role NAME] [--password-stdin] [--superuser]", false, cmdSecure},
    {"tree", 1, " ID [--lang N]", false,
     [](Engine& e, const CommandLine& cl) {
         orb::admin::printUserTree(e, cl.database, cl.appMode, cl.words[1], cl.lang.value_or(0), std::cout);
         return 0;
     }},
};

// A server's refusal of a table, schema or sequence as its words give it ("permission denied for
// table X"), completed with the right that is missing; any other text as it is.
std::string withMissingRight(const std::string& text, const orb::admin::DatabaseOptions& database) {
    static const std::string refusal = "permission denied for ";
    const size_t at = text.find(refusal);
    if (database.engine != rt::table::kPgsqlEngineName || at == std::string::npos) return text;
    // The refused object, without the statement the server quotes after it.
    std::string object = text.substr(at + refusal.size());
    if (const size_t end = object.find_first_of(";\n"); end != std::string::npos) object.resize(end);
    const std::string said = text.substr(0, at + refusal.size() + object.size());
    const std::string user = database.pgUser.empty() ? "the connecting user" : "the user " + database.pgUser;
    if (object.rfind("schema ", 0) == 0)
        return said + ": " + user + " may not make tables in the " + object +
               "; it needs the CREATE right there, which the database's owner has (createdb --owner USER)";
    return said + ": " + user + " has no right to the " + object +
           "; orbadm needs the user that owns the tables (the one that ran orbadm create) or a superuser";
}

// Over the complexity bound: left for the move of orbadm's commands into files of their own.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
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
    const bool user = std::string(command->name) == "user";
    const bool logoff = std::string(command->name) == "logoff";
    const bool role = std::string(command->name) == "role";
    const bool secure = std::string(command->name) == "secure";
    if (user)
        checkUserCommandLine(cl);
    else if (logoff)
        checkLogOffCommandLine(cl);
    else if (cl.name || cl.autoLogOn || cl.issue || (cl.passwordStdin && !role && !secure))
        throw UsageError(
            "--name, --auto-logon, --issue and --password-stdin apply to the user commands (and role, secure) only");
    if ((cl.gateRole || cl.superuser) && !secure) throw UsageError("--gate-role and --superuser apply to secure only");
    if (cl.superuser && (cl.gateRole || cl.passwordStdin))
        throw UsageError("secure --superuser is the superuser's step alone: without --gate-role and --password-stdin");
    if (!user && !logoff && cl.words.size() != command->operands + 1)
        throw UsageError(std::string("usage: orbadm [options] ") + command->name + command->operandsUsage);
    const std::string name = command->name;
    if (cl.appModeGiven && name != "create" && name != "check" && name != "grant" && name != "level" &&
        name != "tree" && name != "role" && name != "secure")
        throw UsageError("--app-mode applies to create, check, grant, level, tree, role and secure only");
    if (role && cl.database.engine != rt::table::kPgsqlEngineName)
        throw UsageError("role sets up a role of a database server: give the server database (--pg-db ...)");
    if (secure && cl.database.engine != rt::table::kPgsqlEngineName)
        throw UsageError(
            "secure moves a database server's site to a role per member of staff: give the server database (--pg-db "
            "...); the embedded engine's file cannot keep one account of a machine from another that may write it");
    if (cl.lang && name != "tree") throw UsageError("--lang applies to tree only");
    if (cl.clientDir && name != "check") throw UsageError("--client-dir applies to check only");
    if (cl.force && name != "restore" && name != "backup")
        throw UsageError("--force applies to backup and restore only");
    if ((cl.oldKey || cl.dropCopies) && name != "restore")
        throw UsageError("--old-key and --drop-copies apply to restore only");
    if (cl.oldKey && cl.dropCopies) throw UsageError("give --old-key or --drop-copies, not both");
    if (cl.newKey && name != "rekey") throw UsageError("--new-key applies to rekey only");
    if (cl.message && name != "logoff" && name != "restore")
        throw UsageError("--message applies to logoff and restore only");
    if ((cl.user || cl.all) && name != "logoff") throw UsageError("--user and --all apply to logoff only");
    try {
        orb::admin::checkDatabaseOptions(cl.database);
    } catch (const rt::Error& e) {
        throw UsageError(e.what());
    }
    if (cl.appModeGiven) orb::schema::menuTableName(cl.appMode);

    // Backup and restore reach the database file or the server's programs themselves.
    if (name == "backup") {
        // The client's files it must not write onto are those of the client directory (see
        // useClientSiteKey).
        if (!cl.database.file.empty()) useClientSiteKey(cl, "backup");
        orb::admin::backup(cl.database, cl.words[1], cl.force, std::cout);
        return 0;
    }
    if (name == "restore") {
        // The encrypted passwords of the backup are checked with the clients' site key.
        if (!cl.database.file.empty()) useClientSiteKey(cl, "restore");
        orb::admin::RestoreKeys keys;
        if (cl.oldKey) keys.oldKey = std::filesystem::absolute(*cl.oldKey);
        keys.dropCopies = cl.dropCopies;
        orb::admin::restore(cl.database, cl.words[1], cl.force, cl.message, keys, std::cout, std::cerr);
        return 0;
    }
    try {
        Engine& engine = orb::admin::connect(cl.database, command->createsDatabase);
        return command->run(engine, cl);
    } catch (const rt::Error& e) {
        throw rt::Error(withMissingRight(e.what(), cl.database));
    }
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
