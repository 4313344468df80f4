// orbadm's commands on the tables themselves: create, load, list, tables and demo (see
// cmd_tables.h).
#include "cmd_tables.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "cmd_secure.h"
#include "contracts/logon_lockout.h"
#include "csv.h"
#include "demo.h"
#include "load.h"
#include "os/os.h"
#include "progress.h"
#include "schema.h"
#include "site.h"
#include "value/value.h"

namespace orb::admin {

namespace {

using rt::table::Engine;
using rt::table::FieldType;

constexpr size_t kMaxProblemsShown = 20;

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

// The problems of a file load refused, the first kMaxProblemsShown of them.
void reportProblems(const std::vector<orb::load::Problem>& problems, const std::string& path, std::ostream& err) {
    size_t shown = 0;
    for (const orb::load::Problem& p : problems) {
        if (shown++ == kMaxProblemsShown) {
            err << "orbadm: " << path << ": ... and " << problems.size() - kMaxProblemsShown << " more problems\n";
            break;
        }
        err << "orbadm: " << path << ": line " << p.line;
        if (!p.field.empty()) err << ", field " << p.field;
        err << ": " << p.message << "\n";
    }
    err << "orbadm: nothing was loaded from " << path << "\n";
}

// Takes back what a failed load added so far: the records stay, marked deleted.
void takeBack(rt::table::Table& table, const std::vector<int64_t>& appended, std::ostream& err) {
    try {
        for (int64_t recno : appended) {
            table.goTo(recno);
            if (!table.eof()) table.markDeleted();
        }
        table.commit();
        err << "orbadm: the " << appended.size() << " records appended from it are marked deleted\n";
    } catch (const std::exception& e) {
        err << "orbadm: marking them deleted failed too: " << e.what() << "\n";
    }
}

}  // namespace

int createTables(Engine& engine, const std::string& appMode, std::ostream& out, std::ostream& err) {
    for (const orb::schema::TableDef& def : orb::schema::systemTables(appMode)) {
        if (!engine.exists(def.name)) {
            engine.create(def.name, def.fields);
            out << "created " << def.name << "\n";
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
                        out << "widened " << def.name << "." << want.name << " from " << f.width << " to " << want.width
                            << "\n";
                        widened = true;
                    }
            if (!widened) out << def.name << " exists, left as it is\n";
        } catch (const rt::Error& e) {
            err << "orbadm: warning: cannot bring " << def.name << " to the present structure: " << e.what() << "\n";
        }
        try {
            auto table = engine.open(def.name, false, 1);
            for (const std::string& d : orb::schema::compareStructures(table->structure(), def.fields))
                err << "orbadm: warning: " << def.name << ": " << d << "\n";
        } catch (const rt::Error& e) {
            err << "orbadm: warning: cannot check the structure of " << def.name << ": " << e.what() << "\n";
        }
    }
    return 0;
}


int loadTable(Engine& engine, const DatabaseOptions& database, const std::string& tableName, const std::string& path,
              std::ostream& out, std::ostream& err) {
    auto table = openTable(engine, tableName, true);
    std::string why;
    const std::optional<std::string> read = rt::os::readFile(path, &why);
    if (!read) throw rt::Error(why);
    const std::string& text = *read;

    const orb::load::Prepared prepared = orb::load::prepare(table->structure(), text);
    if (!prepared.problems.empty()) {
        reportProblems(prepared.problems, path, err);
        return 1;
    }

    std::vector<int64_t> appended;
    try {
        Progress progress("loading " + table->name(), static_cast<int64_t>(prepared.rows.size()));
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
        err << "orbadm: " << path << ": " << e.what() << "\n";
        takeBack(*table, appended, err);
        return 1;
    }
    // On a secured site the log-on reads the lock-out settings from orb_settings.
    if (table->name() == varnik::kLockOutSettingsTable && securedSite(engine, database)) {
        table.reset();
        copyLockOutSettings(*siteAdmin(database));
    }
    const size_t n = prepared.rows.size();
    out << "loaded " << n << (n == 1 ? " record" : " records") << " into " << rt::text::upper(rt::text::trim(tableName))
        << "\n";
    return 0;
}


int listRecords(Engine& engine, const std::string& tableName, std::ostream& out) {
    auto table = openTable(engine, tableName, false);
    const rt::table::Structure& fields = table->structure();
    out << "RECNO,DELETED";
    for (const auto& f : fields) out << "," << f.name;
    out << "\n";
    const int64_t last = table->lastRec();
    for (int64_t r = 1; r <= last; ++r) {
        table->goTo(r);
        if (table->eof() || table->recno() != r) continue;  // a number never used
        out << r << "," << (table->deleted() ? "*" : "");
        for (size_t k = 0; k < fields.size(); ++k) out << "," << listValue(fields[k], table->get(static_cast<int>(k)));
        out << "\n";
    }
    return 0;
}


int listTables(Engine& engine, std::ostream& out) {
    for (const std::string& name : engine.tables()) {
        out << name << "\n";
        try {
            auto table = engine.open(name, false, 1);
            for (const auto& f : table->structure()) {
                std::string line = "  " + rt::text::padRight(f.name, 12) + " " + static_cast<char>(f.type) + " " +
                                   rt::text::padLeft(std::to_string(f.width), 4);
                if (f.type == FieldType::Numeric) line += " " + std::to_string(f.decimals);
                out << line << "\n";
            }
        } catch (const rt::Error& e) {
            out << "  (cannot open: " << e.what() << ")\n";
        }
    }
    return 0;
}


int fillDemo(Engine& engine, const DatabaseOptions& database, std::ostream& out) {
    // The site key that encrypts the demo passwords belongs to the client directory; without one
    // named, the database's own folder is taken (the demo database lives in the client directory).
    if (!std::getenv("ORBDESK_CLIENT_DIR") && !std::getenv("ORBDESK_SITE_KEY_FILE")) {
        if (database.file.empty())
            throw rt::Error(
                "demo on a server needs ORBDESK_CLIENT_DIR (or ORBDESK_SITE_KEY_FILE): the site key "
                "that encrypts the demo passwords must be the clients' one");
        const std::filesystem::path folder = std::filesystem::absolute(database.file).parent_path();
        setenv("ORBDESK_CLIENT_DIR", folder.c_str(), 1);
    }
    for (const std::string& line : orb::demo::fill(engine)) out << line << "\n";
    out << "demo users:\n";
    for (const orb::demo::DemoUser& u : orb::demo::users()) out << "  " << u.id << "  " << u.role << "\n";
    return 0;
}

}  // namespace orb::admin
