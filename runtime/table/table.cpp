#include "table/table.h"

#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "expr/expr.h"
#include "symbols/symbols.h"

namespace rt::table {

// ---- names, structures, values ---------------------------------------------------------------

std::string checkName(std::string_view name, std::string_view what) {
    const std::string upper = text::upper(name);
    bool ok = !upper.empty() && upper.size() <= 30 && upper[0] >= 'A' && upper[0] <= 'Z';
    for (char c : upper) ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (!ok)
        throw Error(std::string(what) + " name \"" + std::string(name) +
                    "\" is not valid (a letter, then letters, digits or _, at most 30)");
    return upper;
}

Structure checkStructure(const Structure& fields) {
    if (fields.empty()) throw Error("a table needs at least one field");
    Structure out;
    std::set<std::string> seen;
    for (const Field& f : fields) {
        Field g = f;
        g.name = checkName(f.name, "field");
        if (!seen.insert(g.name).second) throw Error("field " + g.name + " is defined twice");
        switch (g.type) {
            case FieldType::Character:
                if (g.width < 1 || g.width > 4000)
                    throw Error("field " + g.name + ": character width must be 1 to 4000");
                g.decimals = 0;
                break;
            case FieldType::Numeric:
                if (g.width < 1 || g.width > 20 || g.decimals < 0 || (g.decimals > 0 && g.decimals > g.width - 2))
                    throw Error("field " + g.name + ": numeric width must be 1 to 20, decimals fit");
                break;
            case FieldType::Logical:
                g.width = 1;
                g.decimals = 0;
                break;
            case FieldType::Date:
                g.width = 8;
                g.decimals = 0;
                break;
            case FieldType::Memo:
                g.width = 10;
                g.decimals = 0;
                break;
            default: throw Error("field " + g.name + ": unknown type");
        }
        out.push_back(std::move(g));
    }
    return out;
}

Value blankValue(const Field& f) {
    switch (f.type) {
        case FieldType::Character: return Value(std::string(static_cast<size_t>(f.width), ' '));
        case FieldType::Numeric: return Value::number(0, f.decimals);
        case FieldType::Logical: return Value(false);
        case FieldType::Date: return Value(Date());
        case FieldType::Memo: return Value(std::string());
    }
    return {};
}

Value fitValue(const Field& f, const Value& v) {
    auto wrong = [&]() -> Error {
        return Error(std::string("field ") + f.name + " takes a " +
                     (f.type == FieldType::Character || f.type == FieldType::Memo ? "text"
                      : f.type == FieldType::Numeric                              ? "number"
                      : f.type == FieldType::Logical                              ? "logical"
                                                                                  : "date") +
                     ", not a value of type " + v.typeLetter());
    };
    if (v.isNil()) return blankValue(f);
    switch (f.type) {
        case FieldType::Character:
            if (!v.isText()) throw wrong();
            return Value(text::padRight(v.text(), static_cast<size_t>(f.width)));
        case FieldType::Memo:
            if (!v.isText()) throw wrong();
            return v;
        case FieldType::Numeric: {
            if (!v.isNumber()) throw wrong();
            const double scale = std::pow(10.0, f.decimals);
            const double n = std::round(v.number() * scale) / scale;
            if (!std::isfinite(n) || text::formatNumber(n, 0, f.decimals).size() > static_cast<size_t>(f.width))
                throw Error("value " + text::formatNumber(v.number(), 0, f.decimals) + " does not fit field " + f.name +
                            " (width " + std::to_string(f.width) + ", decimals " + std::to_string(f.decimals) + ")");
            return Value::number(n, f.decimals);
        }
        case FieldType::Logical:
            if (!v.isLogical()) throw wrong();
            return v;
        case FieldType::Date:
            if (!v.isDate()) throw wrong();
            return v;
    }
    return v;
}

// ---- Table -----------------------------------------------------------------------------------

int Table::fieldPos(std::string_view name) const {
    const std::string key = text::upper(text::trim(name));
    const Structure& s = structure();
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i].name == key) return static_cast<int>(i);
    return -1;
}

Value Table::get(std::string_view field) const {
    const int pos = fieldPos(field);
    if (pos < 0) throw Error("table " + name() + " has no field " + std::string(field));
    return get(pos);
}

void Table::put(std::string_view field, const Value& value) {
    const int pos = fieldPos(field);
    if (pos < 0) throw Error("table " + name() + " has no field " + std::string(field));
    put(pos, value);
}

std::vector<std::pair<int, Value>> Table::fittedValues(const FieldValues& values) const {
    std::vector<std::pair<int, Value>> fitted;
    for (const auto& [field, value] : values) {
        const int pos = fieldPos(field);
        if (pos < 0) throw Error("table " + name() + " has no field " + field);
        fitted.emplace_back(pos, fitValue(structure()[static_cast<size_t>(pos)], value));
    }
    return fitted;
}

bool Table::writeRecord(int64_t recno, const FieldValues& values, int attempts) {
    const auto fitted = fittedValues(values);
    if (!lock(recno, attempts)) {
        goBottom();
        if (!eof()) skip(1);
        return false;
    }
    try {
        goTo(recno);
        if (eof()) {
            unlock();
            return false;
        }
        for (const auto& [pos, value] : fitted) put(pos, value);
        commit();
    } catch (...) {
        unlock();
        throw;
    }
    unlock();
    return true;
}

int64_t Table::addRecord(const FieldValues& values) {
    const auto fitted = fittedValues(values);
    if (!append()) return 0;
    try {
        for (const auto& [pos, value] : fitted) put(pos, value);
        commit();
    } catch (const Error& e) {
        lastError_ = e.what();
        unlock();
        return 0;
    }
    const int64_t recno = this->recno();
    unlock();
    return recno;
}

// ---- engines ---------------------------------------------------------------------------------

namespace {
std::mutex& engineMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::shared_ptr<Engine>, std::less<>>& engineTable() {
    static std::map<std::string, std::shared_ptr<Engine>, std::less<>> engines;
    return engines;
}
}  // namespace

void Engine::widenField(std::string_view table, std::string_view, int) {
    throw Error("the engine " + name() + " cannot change the structure of table " + std::string(table));
}

Engine::Reconnect Engine::reconnect(const KeptLock&, std::string* error) {
    if (error) *error = "the engine " + name() + " cannot connect again";
    return Reconnect::Never;
}

Engine::LogOnResult Engine::logOn(const LogOn&) {
    LogOnResult r;
    r.error = "the database of the engine " + name() + " keeps no login role per user";
    return r;
}

Engine::LogOnResult Engine::changeOwnPassword(const std::string&, const std::string&) {
    LogOnResult r;
    r.error = "the database of the engine " + name() + " keeps no login role per user";
    return r;
}

void registerEngine(std::shared_ptr<Engine> engine) {
    std::lock_guard lock(engineMutex());
    engineTable()[text::upper(engine->name())] = std::move(engine);
}

Engine* findEngine(std::string_view name) {
    std::lock_guard lock(engineMutex());
    auto it = engineTable().find(text::upper(text::trim(name)));
    return it == engineTable().end() ? nullptr : it->second.get();
}

// ---- work areas ------------------------------------------------------------------------------

struct WorkAreas::Impl {
    struct Area {
        std::string alias;
        std::unique_ptr<Table> table;
    };
    std::map<int, Area> areas;  // only used areas
    int current = 1;
    std::string lastError;
};

WorkAreas& WorkAreas::instance() {
    static WorkAreas w;
    return w;
}

WorkAreas::Impl& WorkAreas::impl() const {
    static Impl impl;
    return impl;
}

int WorkAreas::current() const { return impl().current; }

void WorkAreas::select(int area) {
    if (area < 1) throw Error("work area " + std::to_string(area) + " does not exist");
    impl().current = area;
}

bool WorkAreas::select(std::string_view alias) {
    const int area = areaOf(alias);
    if (area == 0) return false;
    impl().current = area;
    return true;
}

int WorkAreas::lowestFree() const {
    int n = 1;
    for (const auto& [area, a] : impl().areas) {
        if (area != n) break;
        ++n;
    }
    return n;
}

int WorkAreas::areaOf(std::string_view alias) const {
    const std::string key = text::upper(text::trim(alias));
    for (const auto& [area, a] : impl().areas)
        if (a.alias == key) return area;
    return 0;
}

std::vector<int> WorkAreas::usedAreas() const {
    std::vector<int> r;
    for (const auto& [area, a] : impl().areas) r.push_back(area);
    return r;
}

bool WorkAreas::used(int area) const { return find(area) != nullptr; }

std::string WorkAreas::alias(int area) const {
    auto it = impl().areas.find(area ? area : impl().current);
    return it == impl().areas.end() ? std::string() : it->second.alias;
}

std::string WorkAreas::engineName(int area) const {
    const Table* t = find(area);
    return t ? t->engineName() : std::string();
}

Table* WorkAreas::find(int area) const {
    auto it = impl().areas.find(area ? area : impl().current);
    return it == impl().areas.end() ? nullptr : it->second.table.get();
}

Table& WorkAreas::table(int area) const {
    Table* t = find(area);
    if (!t) throw Error("no table is open in work area " + std::to_string(area ? area : impl().current));
    return *t;
}

bool WorkAreas::use(Engine& engine, std::string_view tableName, std::string_view alias, bool exclusive, int attempts) {
    const int here = impl().current;
    close(here);
    try {
        const std::string name = checkName(tableName, "table");
        const std::string key = text::trim(alias).empty() ? name : checkName(alias, "alias");
        const int other = areaOf(key);
        if (other != 0) throw Error("alias " + key + " is already used in work area " + std::to_string(other));
        std::unique_ptr<Table> t = engine.open(name, exclusive, attempts);
        impl().areas[here] = Impl::Area{key, std::move(t)};
        return true;
    } catch (const Error& e) {
        impl().lastError = e.what();
        return false;
    }
}

void WorkAreas::close(int area) { impl().areas.erase(area ? area : impl().current); }

void WorkAreas::closeAll() { impl().areas.clear(); }

const std::string& WorkAreas::lastError() const { return impl().lastError; }

void WorkAreas::setLastError(std::string message) { impl().lastError = std::move(message); }

// ---- locate and field names in expressions ---------------------------------------------------

bool locate(const std::function<bool()>& condition) {
    Table& t = areas().table();
    for (t.goTop(); !t.eof(); t.skip(1))
        if (condition()) return true;
    return false;
}

bool locate(std::string_view conditionExpression) {
    const expr::Expression e = expr::Expression::parse(conditionExpression);
    return locate([&] { return e.eval().truth(); });
}

Value dbInfo(int item) {
    if (item == 7) return Value(areas().engineName());
    return {};
}

void installFieldResolver() {
    routines().add("DBINFO", [](Args a) { return dbInfo(static_cast<int>(arg(a, 0).toNumber())); });
    routines().add("RECNO", [](Args) {
        const Table* t = areas().find();
        return Value(t ? t->recno() : int64_t(0));
    });
    routines().add("EOF", [](Args) {
        const Table* t = areas().find();
        return Value(!t || t->eof());
    });
    routines().add("BOF", [](Args) {
        const Table* t = areas().find();
        return Value(!t || t->bof());
    });
    routines().add("DELETED", [](Args) {
        const Table* t = areas().find();
        return Value(t && t->deleted());
    });
    routines().add("SELECT", [](Args a) {
        if (arg(a, 0).isText()) return Value(areas().areaOf(arg(a, 0).text()));
        return Value(areas().current());
    });
    routines().add("ALIAS", [](Args a) { return Value(areas().alias(static_cast<int>(arg(a, 0).toNumber()))); });

    expr::setFieldResolver([](std::string_view alias, std::string_view field) -> std::optional<Value> {
        const Table* t = nullptr;
        if (alias.empty()) {
            t = areas().find(0);
        } else {
            const int area = areas().areaOf(alias);
            if (area == 0) throw Error("no work area has the alias " + text::upper(alias));
            t = areas().find(area);
        }
        if (!t) return std::nullopt;
        const int pos = t->fieldPos(field);
        if (pos < 0) return std::nullopt;
        return t->get(pos);
    });
}

}  // namespace rt::table
