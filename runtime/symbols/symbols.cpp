#include "symbols/symbols.h"

#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace rt {

std::string canonicalName(std::string_view name) { return text::upper(text::trim(name)); }

struct Variables::Impl {
    mutable std::shared_mutex mutex;
    std::map<std::string, Value, std::less<>> values;
};

Variables& Variables::instance() {
    static Variables store;
    return store;
}

Variables::Impl& Variables::impl() const {
    static Impl impl;
    return impl;
}

bool Variables::has(std::string_view name) const {
    std::shared_lock lock(impl().mutex);
    return impl().values.count(canonicalName(name)) != 0;
}

std::optional<Value> Variables::find(std::string_view name) const {
    std::shared_lock lock(impl().mutex);
    auto it = impl().values.find(canonicalName(name));
    if (it == impl().values.end()) return std::nullopt;
    return it->second;
}

Value Variables::get(std::string_view name) const { return find(name).value_or(Value()); }

void Variables::set(std::string_view name, Value value) {
    const std::string key = canonicalName(name);
    if (key.empty()) throw Error("a variable needs a name");
    std::unique_lock lock(impl().mutex);
    impl().values[key] = std::move(value);
}

void Variables::erase(std::string_view name) {
    std::unique_lock lock(impl().mutex);
    impl().values.erase(canonicalName(name));
}

void Variables::clear() {
    std::unique_lock lock(impl().mutex);
    impl().values.clear();
}

std::string Variables::text(std::string_view name) const {
    const Value v = get(name);
    return v.isNil() ? std::string() : v.toText();
}

double Variables::number(std::string_view name) const { return get(name).toNumber(); }

bool Variables::logical(std::string_view name) const {
    const Value v = get(name);
    return v.isLogical() && v.logical();
}

struct Routines::Impl {
    mutable std::shared_mutex mutex;
    std::map<std::string, std::shared_ptr<const Routine>, std::less<>> table;
    std::set<std::string, std::less<>> withheld;
};

namespace {
thread_local int dataScopes = 0;
}  // namespace

DataScope::DataScope() { ++dataScopes; }
DataScope::~DataScope() { --dataScopes; }
bool inDataScope() { return dataScopes > 0; }

Routines& Routines::instance() {
    static Routines registry;
    return registry;
}

Routines::Impl& Routines::impl() const {
    static Impl impl;
    return impl;
}

void Routines::add(std::string_view name, Routine routine) {
    const std::string key = canonicalName(name);
    if (key.empty() || !routine) throw Error("a routine needs a name and a body");
    std::unique_lock lock(impl().mutex);
    impl().table[key] = std::make_shared<const Routine>(std::move(routine));
}

void Routines::remove(std::string_view name) {
    std::unique_lock lock(impl().mutex);
    impl().table.erase(canonicalName(name));
}

bool Routines::has(std::string_view name) const {
    std::shared_lock lock(impl().mutex);
    return impl().table.count(canonicalName(name)) != 0;
}

Value Routines::call(std::string_view name, Args args) const {
    const std::string key = canonicalName(name);
    std::shared_ptr<const Routine> routine;
    {
        std::shared_lock lock(impl().mutex);
        if (inDataScope() && impl().withheld.count(key) != 0)
            throw Error(key + " cannot be called from a command stored in data");
        auto it = impl().table.find(key);
        if (it != impl().table.end()) routine = it->second;
    }
    // Called outside the lock: a routine may register or call others.
    if (!routine) throw Error("no routine named " + key + " is registered");
    return (*routine)(args);
}

Value Routines::call(std::string_view name, std::initializer_list<Value> args) const {
    return call(name, Args(args.begin(), args.size()));
}

void Routines::withhold(std::string_view name) {
    const std::string key = canonicalName(name);
    if (key.empty()) throw Error("a routine needs a name");
    std::unique_lock lock(impl().mutex);
    impl().withheld.insert(key);
}

bool Routines::withheld(std::string_view name) const {
    std::shared_lock lock(impl().mutex);
    return impl().withheld.count(canonicalName(name)) != 0;
}

std::vector<std::string> Routines::names() const {
    std::shared_lock lock(impl().mutex);
    std::vector<std::string> r;
    for (const auto& [k, v] : impl().table) r.push_back(k);
    return r;
}

}  // namespace rt
