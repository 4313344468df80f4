#include "schema.h"

#include <algorithm>

#include "contracts/credentials.h"
#include "contracts/logon_lockout.h"
#include "value/value.h"

namespace orb::schema {

using rt::table::Field;
using rt::table::FieldType;
using rt::table::Structure;

namespace {
Field chr(const char* name, int width) { return {name, FieldType::Character, width, 0}; }
Field num(const char* name, int width, int decimals = 0) { return {name, FieldType::Numeric, width, decimals}; }
Field logical(const char* name) { return {name, FieldType::Logical, 1, 0}; }

static_assert(kParentWidth >= kKeyWidth, "a menu PARENT holds a KEY");
}  // namespace

std::string menuTableName(std::string_view appMode) {
    const std::string mode = rt::text::trim(appMode);
    if (mode.empty()) throw rt::Error("the application mode is empty");
    return rt::table::checkName(rt::text::left(mode, 3) + "MENU", "menu table");
}

std::vector<TableDef> systemTables(std::string_view appMode) {
    const Structure captions = {chr("LANG0", kCaptionWidth), chr("LANG1", kCaptionWidth), chr("LANG2", kCaptionWidth)};

    Structure menu = {
        chr("PARENT", kParentWidth),
        chr("KEY", kKeyWidth),
        logical("ISNODE"),
        logical("ISSTOP"),
        chr("MAIN_CODE", kProgramWidth),
        chr("CMDSTR", kCommandWidth),
        chr("PARASTR", kProgramWidth),
    };
    menu.insert(menu.end(), captions.begin(), captions.end());

    Structure userMenu = {
        chr("USERID", kUserIdWidth),
        chr("PARENT", kParentWidth),
        chr("KEY", kKeyWidth),
    };
    userMenu.insert(userMenu.end(), captions.begin(), captions.end());
    userMenu.push_back(chr("REMARK", kProgramWidth));

    std::vector<TableDef> tables = {
        {menuTableName(appMode), menu},
        {"SECUREM", {chr("USERID", kUserIdWidth), chr("PROGRAM", kProgramWidth), num("ACCESS", 3)}},
        {"PRGCTLM", {chr("PROGRAM", kProgramWidth), num("ACCESS", 3)}},
        {"USERMENU", userMenu},
        {"USERFLM",
         {chr("USERID", kUserIdWidth), chr("USERNAME", kAccountWidth), chr("PASSWORD", kPasswordWidth),
          num("LANGUAGE", 2), chr("DM_NAME", kAccountWidth), chr("DM_USER", kAccountWidth), logical("DM_ACC")}},
        // Times as "YYYY-MM-DD HH:MM:SS"; LOGOFF stays blank while the session runs.
        {"LOGONREG",
         {chr("LOGINID", 40), chr("HOST", 64), chr("PROGRAM", 20), chr("USERID", kUserIdWidth), chr("LOGON", 19),
          chr("LOGOFF", 19)}},
        // Requests of the administrator to a running launcher, one record per session addressed:
        // KIND "LOGOFF" (end, after showing TEXT when there is one) or "MESSAGE" (show TEXT). The
        // launcher writes SHOWN when it has taken the request.
        {kRequestTable,
         {chr("LOGINID", 40), chr("KIND", 8), chr("TEXT", kRequestTextWidth), chr("SENT", 19), chr("SHOWN", 19)}},
        // The entries each user started last, at most ten per user: the menu entry's PARENT and
        // KEY, the time STARTED and SEQ, which counts the user's starts (the launcher makes the
        // table itself in a database made before it).
        {kRecentTable,
         {chr("USERID", kUserIdWidth), chr("PARENT", kParentWidth), chr("KEY", kKeyWidth), chr("STARTED", 19),
          num("SEQ", 10)}},
        // The log-on lock-out: the failed tries, and the settings (see contracts/logon_lockout.h;
        // the programs make the failure table themselves in a database made before it).
        {varnik::kLogOnFailureTable, varnik::logOnFailureFields()},
        {varnik::kLockOutSettingsTable, varnik::lockOutSettingsFields()},
        // The credentials issued for the automatic log-on (see contracts/credentials.h).
        {varnik::kCredentialTable, varnik::credentialFields()},
    };
    for (TableDef& t : tables) t.fields = rt::table::checkStructure(t.fields);
    return tables;
}

const TableDef* findTable(const std::vector<TableDef>& tables, std::string_view name) {
    const std::string want = rt::text::upper(rt::text::trim(name));
    for (const TableDef& t : tables)
        if (t.name == want) return &t;
    return nullptr;
}

std::string describeField(const Field& f) {
    std::string r = f.name + " " + static_cast<char>(f.type) + " " + std::to_string(f.width);
    if (f.type == FieldType::Numeric) r += " " + std::to_string(f.decimals);
    return r;
}

std::vector<std::string> compareStructures(const Structure& have, const Structure& want) {
    std::vector<std::string> diffs;
    auto find = [](const Structure& s, const std::string& name) -> const Field* {
        const std::string key = rt::text::upper(name);
        for (const Field& f : s)
            if (rt::text::upper(f.name) == key) return &f;
        return nullptr;
    };
    for (const Field& w : want) {
        const Field* h = find(have, w.name);
        if (!h)
            diffs.push_back("no field " + w.name);
        else if (h->type != w.type || h->width != w.width ||
                 (w.type == FieldType::Numeric && h->decimals != w.decimals))
            diffs.push_back(describeField(*h) + " instead of " + describeField(w));
    }
    for (const Field& h : have)
        if (!find(want, h.name)) diffs.push_back("extra field " + h.name);
    return diffs;
}

}  // namespace orb::schema
