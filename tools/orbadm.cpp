// orbadm: the administrator's command-line tool. Creates the system's tables, loads records from
// CSV files, lists tables and their records, keeps the users and their log-on passwords, backs the
// database up and restores it, and changes the site key.
//
// Each command is a row of kCommands: its name, its arguments and the lines of its help, with how
// it is run. The help is printed from the table, and the command line is checked and dispatched
// through it; the commands themselves live in the cmd_*.cpp files, a file per group.
#include <QCoreApplication>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd_backup.h"
#include "cmd_credential.h"
#include "cmd_menus.h"
#include "cmd_rekey.h"
#include "cmd_rights.h"
#include "cmd_role.h"
#include "cmd_secure.h"
#include "cmd_sessions.h"
#include "cmd_tables.h"
#include "cmd_users.h"
#include "database.h"
#include "os/os.h"
#include "password_input.h"
#include "schema.h"
#include "site.h"
#include "table/connect.h"
#include "table/table.h"
#include "value/value.h"

namespace {

using orb::admin::DatabaseOptions;
using orb::admin::readPassword;
using orb::admin::securedSite;
using orb::admin::siteAdmin;
using orb::admin::useClientSiteKey;
using rt::table::Engine;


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

// An option without a value, set in the command line; false when `a` is none.
bool takeFlag(CommandLine& cl, const std::string& a) {
    static const std::pair<const char*, bool CommandLine::*> kFlags[] = {
        {"-h", &CommandLine::help},
        {"--help", &CommandLine::help},
        {"--password-stdin", &CommandLine::passwordStdin},
        {"--force", &CommandLine::force},
        {"--all", &CommandLine::all},
        {"--drop-copies", &CommandLine::dropCopies},
        {"--superuser", &CommandLine::superuser},
    };
    for (const auto& [flag, field] : kFlags)
        if (a == flag) {
            cl.*field = true;
            return true;
        }
    return false;
}

// An option with a value (--name VALUE or --name=VALUE), checked as far as it can be alone.
void takeValue(CommandLine& cl, const std::string& name, const std::string& value) {
    static const std::pair<const char*, std::optional<std::string> CommandLine::*> kTexts[] = {
        {"name", &CommandLine::name},
        {"old-key", &CommandLine::oldKey},
        {"new-key", &CommandLine::newKey},
        {"gate-role", &CommandLine::gateRole},
        {"client-dir", &CommandLine::clientDir},
        {"message", &CommandLine::message},
        {"user", &CommandLine::user},
    };
    for (const auto& [option, field] : kTexts)
        if (name == option) {
            cl.*field = value;
            return;
        }
    if (name == "app-mode") {
        cl.appMode = value;
        cl.appModeGiven = true;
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
        if (takeFlag(cl, a)) continue;
        if (a.rfind("--", 0) != 0) throw UsageError("unknown option " + a);
        std::string name = a.substr(2), value;
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else {
            if (i + 1 >= argc) throw UsageError("option --" + name + " needs a value");
            value = argv[++i];
        }
        takeValue(cl, name, value);
    }
    return cl;
}

// ---- commands --------------------------------------------------------------------------------

int cmdCreate(Engine& e, const CommandLine& cl) {
    return orb::admin::createTables(e, cl.appMode, std::cout, std::cerr);
}

int cmdLoad(Engine& e, const CommandLine& cl) {
    return orb::admin::loadTable(e, cl.database, cl.words[1], cl.words[2], std::cout, std::cerr);
}

int cmdList(Engine& e, const CommandLine& cl) { return orb::admin::listRecords(e, cl.words[1], std::cout); }

int cmdTables(Engine& e, const CommandLine&) { return orb::admin::listTables(e, std::cout); }

int cmdDemo(Engine& e, const CommandLine& cl) { return orb::admin::fillDemo(e, cl.database, std::cout); }

int cmdExport(Engine& engine, const CommandLine& cl) {
    return orb::menus::exportTable(engine, cl.words[1], cl.words[2]);
}

int cmdCheck(Engine& engine, const CommandLine& cl) {
    orb::menus::CheckOptions options{orb::schema::menuTableName(cl.appMode), cl.clientDir, cl.appMode, {}, {}};
    // A secured site's own functions and policies are the administrator's, not foreign.
    const std::unique_ptr<orb::admin::ServerAdmin> site =
        securedSite(engine, cl.database) ? siteAdmin(cl.database) : nullptr;
    if (site) options.siteObjects = orb::admin::siteObjects(*site);
    options.credentialProblems = orb::admin::credentialProblems(engine, site.get());
    return orb::menus::check(engine, options);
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
        options.gatePassword = readPassword(cl.passwordStdin, options.gateRole);
    try {
        orb::admin::secureSite(engine, cl.database, options, std::cout);
    } catch (...) {
        if (options.gatePassword) rt::wipe(*options.gatePassword);
        throw;
    }
    if (options.gatePassword) rt::wipe(*options.gatePassword);
    return 0;
}

// ---- the commands run from the table ----------------------------------------------------------

orb::admin::UserOptions userOptions(const CommandLine& cl) {
    return {cl.database, cl.name, cl.autoLogOn, cl.issue, cl.passwordStdin};
}

int runUserAdd(Engine& e, const CommandLine& cl) {
    return orb::admin::userAdd(e, userOptions(cl), cl.words[2], std::cout);
}
int runUserList(Engine& e, const CommandLine& cl) { return orb::admin::userList(e, userOptions(cl), std::cout); }
int runUserUnlock(Engine& e, const CommandLine& cl) { return orb::admin::userUnlock(e, cl.words[2], std::cout); }
int runUserPasswd(Engine& e, const CommandLine& cl) {
    return orb::admin::userPasswd(e, userOptions(cl), cl.words[2], std::cout);
}
int runUserDisable(Engine& e, const CommandLine& cl) {
    return orb::admin::userEnable(e, userOptions(cl), cl.words[2], false, std::cout);
}
int runUserEnable(Engine& e, const CommandLine& cl) {
    return orb::admin::userEnable(e, userOptions(cl), cl.words[2], true, std::cout);
}
int runUserMap(Engine& e, const CommandLine& cl) {
    return orb::admin::userMap(e, userOptions(cl), cl.words[2], cl.words[3], std::cout, std::cerr);
}
int runUserRehash(Engine& e, const CommandLine& cl) {
    return orb::admin::userRehash(e, userOptions(cl), std::cout, std::cerr);
}

int cmdGrant(Engine& e, const CommandLine& cl) {
    orb::admin::grantRight(e, cl.appMode, cl.words[1], cl.words[2], cl.words[3], std::cout);
    return 0;
}

int cmdRevoke(Engine& e, const CommandLine& cl) {
    orb::admin::revokeRight(e, cl.words[1], cl.words[2], std::cout);
    return 0;
}

int cmdLevel(Engine& e, const CommandLine& cl) {
    orb::admin::setProgramLevel(e, cl.appMode, cl.words[1], cl.words[2], std::cout);
    return 0;
}

int cmdTree(Engine& e, const CommandLine& cl) {
    orb::admin::printUserTree(e, cl.database, cl.appMode, cl.words[1], cl.lang.value_or(0), std::cout);
    return 0;
}

// Backup and restore reach the database file or the server's programs themselves.
int cmdBackup(const CommandLine& cl) {
    // The client's files it must not write onto are those of the client directory (see
    // useClientSiteKey).
    if (!cl.database.file.empty()) useClientSiteKey(cl.database, "backup");
    orb::admin::backup(cl.database, cl.words[1], cl.force, std::cout);
    return 0;
}

int cmdRestore(const CommandLine& cl) {
    // The encrypted passwords of the backup are checked with the clients' site key.
    if (!cl.database.file.empty()) useClientSiteKey(cl.database, "restore");
    orb::admin::RestoreKeys keys;
    if (cl.oldKey) keys.oldKey = std::filesystem::absolute(*cl.oldKey);
    keys.dropCopies = cl.dropCopies;
    orb::admin::restore(cl.database, cl.words[1], cl.force, cl.message, keys, std::cout, std::cerr);
    return 0;
}

int cmdRekey(Engine& e, const CommandLine& cl) {
    useClientSiteKey(cl.database, "rekey");
    std::optional<std::filesystem::path> newKey;
    if (cl.newKey) newKey = std::filesystem::absolute(*cl.newKey);
    return orb::admin::rekey(e, newKey, std::cout);
}

int cmdSessions(Engine& e, const CommandLine&) { return orb::admin::listSessions(e, std::cout); }

int cmdLogOff(Engine& e, const CommandLine& cl) {
    orb::admin::SessionChoice choice;
    if (cl.words.size() == 2) choice.logId = cl.words[1];
    choice.user = cl.user;
    choice.all = cl.all;
    // On a server a launcher that took the request and goes on is ended by its server process.
    std::unique_ptr<orb::admin::ServerAdmin> admin;
    orb::admin::EndLockHolder end;
    if (e.name() == rt::table::kPgsqlEngineName)
        end = [&](const std::string& table, int64_t recno, std::string* why) {
            if (!admin) admin = siteAdmin(cl.database);
            return orb::admin::endLockHolder(*admin, table, recno, why);
        };
    return orb::admin::logOff(e, choice, cl.message, std::cout, std::cerr, end);
}

int cmdBroadcast(Engine& e, const CommandLine& cl) {
    return orb::admin::broadcast(e, cl.words[1], std::cout, std::cerr);
}

int cmdRole(Engine& e, const CommandLine& cl) {
    const std::string role = orb::admin::checkRoleName(cl.words[1]);
    if (orb::admin::isSecuredSite(cl.database))
        throw rt::Error(
            "this site is secured: its desks connect as the gate role and log on with their users' own roles, "
            "so there is no clients' role to set up. Run orbadm secure again after adding tables, and keep the "
            "users with orbadm user add, passwd, disable and enable");
    // A new role needs a password; an existing one gets a new one only when it is given.
    std::optional<std::string> password;
    if (cl.passwordStdin || !orb::admin::roleExists(cl.database, role)) password = readPassword(cl.passwordStdin, role);
    try {
        orb::admin::setUpClientRole(e, cl.database, cl.appMode, role, password, std::cout);
    } catch (...) {
        if (password) rt::wipe(*password);
        throw;
    }
    if (password) rt::wipe(*password);
    return 0;
}

// ---- the table of commands ----------------------------------------------------------------------

// A command's operands checked by its own rule (checkLogOffCommandLine) rather than counted.
constexpr int kOwnCheck = -1;

struct Command {
    // The words that name the command: "create", or a group's and its own ("user add"). Empty for
    // a note the help prints between the commands.
    const char* name = "";
    const char* arguments = "";     // as the help shows them after the name
    std::vector<const char*> help;  // the help's lines: what the command does
    // The arguments a wrong command line is told, where they are not those of the help.
    const char* usage = nullptr;
    int operands = 0;  // words after the name, or kOwnCheck
    bool createsDatabase = false;
    int (*run)(Engine&, const CommandLine&) = nullptr;  // with the database connected
    int (*runAlone)(const CommandLine&) = nullptr;      // reaching the database itself
    // A row with neither only adds to the help (another form of the command above).
};

const Command kCommands[] = {
    {.name = "create",
     .arguments = "[--app-mode MODE]",
     .help = {"create the system tables for the application mode (default SYS):",
              "the menu table MODEMENU (first three characters of MODE),",
              "SECUREM, PRGCTLM, USERMENU, USERFLM, LOGONREG, LOGONMSG, USERRCNT,",
              "LOGONFAIL (failed log-ons), LOGONSET (lock-out settings),",
              "USERCRED (credentials for the automatic log-on);",
              "tables that exist are kept, with character fields narrower than", "today's widened (their data kept)"},
     .usage = "",
     .createsDatabase = true,
     .run = cmdCreate},
    {.name = "load",
     .arguments = "TABLE FILE.csv",
     .help = {"append the records of a CSV file; its first line names fields",
              "(any case, any order, a subset). The whole file is checked first:",
              "one bad value and nothing is loaded"},
     .operands = 2,
     .run = cmdLoad},
    {.name = "list",
     .arguments = "TABLE",
     .help = {"print the records: record number, deleted mark (*), fields"},
     .operands = 1,
     .run = cmdList},
    {.name = "tables", .help = {"list the tables with their fields"}, .run = cmdTables},
    {.name = "demo",
     .help = {"create the system tables (mode SYS) where missing and fill them",
              "with the demo data set; passwords are stored as hashes (an",
              "encrypted copy, where kept, under the site key of the client",
              "directory: ORBDESK_CLIENT_DIR, else the database's folder); refused when the menu table already holds "
              "records"},
     .createsDatabase = true,
     .run = cmdDemo},
    {.name = "export",
     .arguments = "TABLE FILE.csv",
     .help = {"write the records (not the deleted ones) as CSV that load reads",
              "back to the same records; the file is replaced whole or not at all"},
     .operands = 2,
     .run = cmdExport},
    {.name = "check",
     .arguments = "[--client-dir DIR]",
     .help = {"report menu cycles, entries whose folder is missing, duplicate",
              "keys, rights for folders that do not exist, shortcuts to no menu",
              "entry, automatic log-ons without a credential, encrypted password",
              "copies and, with DIR, program entries whose module file DIR lacks;",
              "exit status 1 when anything is found"},
     .usage = "",
     .run = cmdCheck},
    {.name = "user add",
     .arguments = "ID [--name TEXT]",
     .help = {"add a user and set the password"},
     .usage = "ID [--name TEXT] [--password-stdin]",
     .operands = 1,
     .run = runUserAdd},
    {.name = "user list",
     .help = {"list the users: id, state, name, account mapping, automatic",
              "log-on, the credential in force, the form of the stored password", "and, for a user id",
              "locked after failed log-ons, \"locked until TIME\" (locked ids",
              "that are no user follow, as \"no such user\")"},
     .run = runUserList},
    {.name = "user unlock",
     .arguments = "ID",
     .help = {"lift the lock of a user id (a user or not): its failed log-ons",
              "are cleared (kept in LOGONFAIL with the time they were cleared)"},
     .operands = 1,
     .run = runUserUnlock},
    {.name = "user passwd",
     .arguments = "ID",
     .help = {"set a user's password"},
     .usage = "ID [--password-stdin]",
     .operands = 1,
     .run = runUserPasswd},
    {.name = "user disable",
     .arguments = "ID",
     .help = {"no log-on for the user (the password is kept; its credential is", "withdrawn)"},
     .operands = 1,
     .run = runUserDisable},
    {.name = "user enable",
     .arguments = "ID",
     .help = {"log-on again with the kept password"},
     .operands = 1,
     .run = runUserEnable},
    {.name = "user map",
     .arguments = "ID ACCOUNT [--auto-logon on|off] [--issue FILE]",
     .help = {"map the user to an operating-system account (DOMAIN\\NAME, or NAME",
              "for the local host's domain) and switch its automatic log-on on",
              "or off. The automatic log-on needs a credential: --issue writes",
              "a new one to FILE (owner-only; never over an existing file) for",
              "the account's ~/.config/orbdesk/credential, and withdraws the",
              "user's earlier one. Off, and a mapping to another account,",
              "withdraw it. Any encrypted copy of the password is removed"},
     .operands = 2,
     .run = runUserMap},
    {.name = "user rehash",
     .help = {"store every password still in the older encrypted form as a",
              "hash, and remove every encrypted copy kept beside a hash"},
     .run = runUserRehash},
    {.name = "",
     .help = {"Passwords are asked twice on the terminal without echo, or read as one line from standard",
              "input with --password-stdin; never from an argument or the environment."}},
    {.name = "grant",
     .arguments = "ID FOLDER LEVEL",
     .help = {"give the user the right to the top-level menu folder with the",
              "menu code FOLDER (its MAIN_CODE; UPGMENU: the system upgrade) at",
              "access level LEVEL (0 to 9); a right held already gets the level"},
     .operands = 3,
     .run = cmdGrant},
    {.name = "revoke",
     .arguments = "ID FOLDER",
     .help = {"take the user's right to the folder away"},
     .operands = 2,
     .run = cmdRevoke},
    {.name = "level",
     .arguments = "CODE LEVEL",
     .help = {"set the access level (0 to 9) the program code CODE requires"},
     .operands = 2,
     .run = cmdLevel},
    {.name = "tree",
     .arguments = "ID [--lang N]",
     .help = {"print the menu tree the launcher shows the user, captions in",
              "language N (default 0): folders end in /, program entries show",
              "their code in parentheses, * marks an extension module"},
     .operands = 1,
     .run = cmdTree},
    {.name = "backup",
     .arguments = "FILE [--force]",
     .help = {"write a consistent copy of the database to FILE while programs",
              "go on using it (embedded: a database file; server: a pg_dump",
              "archive, pg_dump on the PATH); FILE is replaced whole or not at all,",
              "an existing FILE only with --force; never the configuration, the",
              "site key or the database's own files"},
     .operands = 1,
     .runAlone = cmdBackup},
    {.name = "restore",
     .arguments = "FILE [--force] [--message TEXT] [--old-key KEYFILE | --drop-copies]",
     .help = {"put a backup back in place of the database; refused while",
              "programs are logged on (--force first logs the launchers off,",
              "showing TEXT), for a file that is not a backup or holds anything",
              "else (a trigger, a view, a function...), and for encrypted",
              "passwords the site key does not open, with nothing changed:",
              "--old-key names the key they were stored under (they are stored",
              "again under the site key), --drop-copies removes them"},
     .operands = 1,
     .runAlone = cmdRestore},
    {.name = "rekey",
     .arguments = "[--new-key KEYFILE]",
     .help = {"make a new site key and store every encrypted password under it",
              "(USERFLM, the client configuration); a run stopped at any point",
              "leaves every password readable, and running it again completes it;",
              "the old key is kept beside it for older backups. Then on every",
              "other client: rekey --new-key with a copy of the new site.key"},
     .run = cmdRekey},
    {.name = "sessions",
     .help = {"list who is logged on: log-in id, user, host, program, since and",
              "the state: live, or dead when the program ended without logging",
              "off (killed, crashed, its machine gone)"},
     .run = cmdSessions},
    {.name = "logoff",
     .arguments = "LOGINID|--user ID|--all [--message TEXT]",
     .help = {"end the launchers of one session, of a user's sessions or of all:",
              "each shows TEXT, ends within seconds and its session is closed;",
              "a dead session is closed at once. Exit status 1 when a launcher", "does not end in time"},
     .operands = kOwnCheck,
     .run = cmdLogOff},
    {.name = "broadcast",
     .arguments = "TEXT",
     .help = {"show TEXT in every running launcher, which goes on running; exit",
              "status 1 when a launcher does not show it in time"},
     .operands = 1,
     .run = cmdBroadcast},
    {.name = "role",
     .arguments = "NAME [--app-mode MODE] [--password-stdin]",
     .help = {"on a server database: set NAME up as the role the clients connect",
              "with. It reads the tables and writes only what the programs write:",
              "shortcuts (USERMENU), the log-on register (LOGONREG), requests",
              "shown (LOGONMSG), failed log-ons (LOGONFAIL) and passwords", "(USERFLM.PASSWORD); it cannot change",
              "menus, rights or program levels. A missing role is created with the",
              "password asked for; an existing one keeps its password unless",
              "--password-stdin gives one. The indexes the launcher builds on its",
              "first start are built first. Run it again after tables were added.",
              "The --pg-user must own the tables, and needs CREATEROLE to create", "the role or set its password"},
     .operands = 1,
     .run = cmdRole},
    {.name = "secure",
     .arguments = "[--gate-role NAME] [--password-stdin] [--app-mode MODE]",
     .help = {"on a server database: one login role per member of staff. Makes",
              "the staff group orbstaff, the gate role NAME (default orbgate)",
              "that every desk connects as before its log-on (its password asked",
              "when it is made, or given with --password-stdin), the log-on's",
              "functions with the lock-out, the row security that keeps each user",
              "to their own rows, and a role orbu_ID for every user with a",
              "password nobody knows; USERFLM keeps no password, and the old",
              "clients' role loses its rights. One transaction; run it again",
              "after adding tables. Lists the users that need a password (user",
              "passwd ID). The --pg-user must own the tables and have CREATEROLE,", "and must not be a superuser"},
     .usage = "[--gate-role NAME] [--password-stdin] [--superuser]",
     .run = cmdSecure},
    {.name = "secure",
     .arguments = "--superuser",
     .help = {"the server superuser's step on a secured site: only the",
              "administrator's role may take advisory locks directly (the desks",
              "take theirs through the site's functions), and it may end the",
              "server processes of staff sessions (logoff)"}},
    {.name = "",
     .help = {"On a secured site user add makes the user's role, user passwd sets its password, disable",
              "and enable let it log on or not, and user list shows \"no password yet\" for a user whose",
              "password was not set since the move."}},
};

// The help's first column: the name and arguments, two blanks in; the help's lines start after it.
constexpr size_t kHelpColumn = 26;

void printCommands(std::ostream& out) {
    for (const Command& c : kCommands) {
        if (!*c.name) {
            for (const char* line : c.help) out << "  " << line << "\n";
            continue;
        }
        const std::string head = std::string(c.name) + (*c.arguments ? std::string(" ") + c.arguments : "");
        size_t next = 0;
        if (head.size() < kHelpColumn && !c.help.empty())
            out << "  " << head << std::string(kHelpColumn - head.size(), ' ') << c.help[next++] << "\n";
        else
            out << "  " << head << "\n";
        for (; next < c.help.size(); ++next) out << std::string(2 + kHelpColumn, ' ') << c.help[next] << "\n";
    }
}

void printHelp(std::ostream& out) {
    out << "usage: orbadm [options] COMMAND [ARGUMENTS]\n"
           "\n"
           "commands:\n";
    printCommands(out);
    out << "\n"
           "options:\n"
        << orb::admin::databaseOptionsHelp()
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

// The group of a command named by two words ("user" of "user add"); empty for a command of one.
std::string groupOf(const Command& c) {
    const std::string name = c.name;
    const size_t blank = name.find(' ');
    return blank == std::string::npos ? std::string() : name.substr(0, blank);
}

// The words of the command's name.
size_t nameWords(const Command& c) { return groupOf(c).empty() ? 1 : 2; }

// The row that runs the command the words name: "usage" for a group named without its command,
// "unknown" for a name no row has.
const Command& findCommand(const std::vector<std::string>& words) {
    if (words.empty()) throw UsageError("no command given");
    std::string group, commands;  // the group words[0] names, and its commands
    for (const Command& c : kCommands)
        if (const std::string g = groupOf(c); !g.empty() && g == words[0]) {
            group = g;
            commands += (commands.empty() ? "" : "|") + std::string(c.name).substr(g.size() + 1);
        }
    if (!group.empty() && words.size() < 2)
        throw UsageError("usage: orbadm [options] " + group + " " + commands + " ...");
    const std::string name = group.empty() ? words[0] : group + " " + words[1];
    for (const Command& c : kCommands)
        if (name == c.name && (c.run || c.runAlone)) return c;
    throw UsageError(group.empty() ? "unknown command " + words[0] : "unknown " + group + " command " + words[1]);
}

// A wrong number of operands: the command's usage.
void checkOperands(const Command& c, const CommandLine& cl) {
    if (c.operands == kOwnCheck || cl.words.size() == nameWords(c) + static_cast<size_t>(c.operands)) return;
    const char* arguments = c.usage ? c.usage : c.arguments;
    throw UsageError(std::string("usage: orbadm [options] ") + c.name + (*arguments ? " " : "") + arguments);
}

// The options of the user commands: each applies to some of them.
void checkUserOptions(const std::string& sub, const CommandLine& cl) {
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

// Options that apply to some commands only, given to another.
void checkOptionsApply(const std::string& name, const CommandLine& cl) {
    if (cl.appModeGiven && name != "create" && name != "check" && name != "grant" && name != "level" &&
        name != "tree" && name != "role" && name != "secure")
        throw UsageError("--app-mode applies to create, check, grant, level, tree, role and secure only");
    if (name == "role" && cl.database.engine != rt::table::kPgsqlEngineName)
        throw UsageError("role sets up a role of a database server: give the server database (--pg-db ...)");
    if (name == "secure" && cl.database.engine != rt::table::kPgsqlEngineName)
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
}

// The command line checked for the command before the database is opened: its operands, and
// each option given against the commands it applies to.
void checkCommandLine(const Command& command, const CommandLine& cl) {
    const std::string name = command.name;
    const bool user = groupOf(command) == "user";
    const bool logoff = name == "logoff";
    const bool secure = name == "secure";
    if (user) {
        checkOperands(command, cl);
        checkUserOptions(name.substr(5), cl);
    } else if (logoff) {
        checkLogOffCommandLine(cl);
    } else if (cl.name || cl.autoLogOn || cl.issue || (cl.passwordStdin && name != "role" && !secure)) {
        throw UsageError(
            "--name, --auto-logon, --issue and --password-stdin apply to the user commands (and role, secure) only");
    }
    if ((cl.gateRole || cl.superuser) && !secure) throw UsageError("--gate-role and --superuser apply to secure only");
    if (cl.superuser && (cl.gateRole || cl.passwordStdin))
        throw UsageError("secure --superuser is the superuser's step alone: without --gate-role and --password-stdin");
    if (!user) checkOperands(command, cl);
    checkOptionsApply(name, cl);
    try {
        orb::admin::checkDatabaseOptions(cl.database);
    } catch (const rt::Error& e) {
        throw UsageError(e.what());
    }
    if (cl.appModeGiven) orb::schema::menuTableName(cl.appMode);
}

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


int run(int argc, char** argv) {
    const CommandLine cl = parseCommandLine(argc, argv);
    if (cl.help) {
        printHelp(std::cout);
        return 0;
    }
    const Command& command = findCommand(cl.words);
    checkCommandLine(command, cl);
    if (command.runAlone) return command.runAlone(cl);
    try {
        Engine& engine = orb::admin::connect(cl.database, command.createsDatabase);
        return command.run(engine, cl);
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
