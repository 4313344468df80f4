// Dynamic variables (named, process-wide, shared with Varnik and the plug-ins) and the table of
// routines that run-time code and outside modules call by name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace rt {

// Names of variables and routines match without regard to case.
ORB_EXPORT std::string canonicalName(std::string_view name);

// The store of dynamic variables. One per process; safe to use from several threads (a quit
// request may be posted from another thread).
class ORB_EXPORT Variables {
public:
    static Variables& instance();

    bool has(std::string_view name) const;
    // The variable's value; nil when it does not exist.
    Value get(std::string_view name) const;
    std::optional<Value> find(std::string_view name) const;
    void set(std::string_view name, Value value);
    void erase(std::string_view name);
    void clear();  // for tests: forget every variable

    // Typed accessors: the variable converted with the runtime's conversions; nil gives an empty
    // text, 0 or false.
    std::string text(std::string_view name) const;
    double number(std::string_view name) const;
    bool logical(std::string_view name) const;

private:
    Variables() = default;
    struct Impl;
    Impl& impl() const;
};

inline Variables& vars() { return Variables::instance(); }

using Routine = std::function<Value(Args)>;

// The routines callable by name. Names are kept in upper case.
class ORB_EXPORT Routines {
public:
    static Routines& instance();

    void add(std::string_view name, Routine routine);  // replaces a routine of the same name
    void remove(std::string_view name);
    bool has(std::string_view name) const;
    // Calls the routine; an unknown name is an rt::Error naming it.
    Value call(std::string_view name, Args args = {}) const;
    Value call(std::string_view name, std::initializer_list<Value> args) const;
    std::vector<std::string> names() const;

    // Withholds the routine of that name from code that comes from data: while a DataScope is
    // active, a call of it by name is an rt::Error. The mark belongs to the name, so it holds
    // for a routine registered under it later as well.
    void withhold(std::string_view name);
    bool withheld(std::string_view name) const;

private:
    Routines() = default;
    struct Impl;
    Impl& impl() const;
};

inline Routines& routines() { return Routines::instance(); }

// Code that comes from data (menu commands, lines of files, anything else evaluated from tables
// or files) runs inside a DataScope. While one is active on the thread, withheld routines cannot
// be called by name, closures made by the expression evaluator remember it and take it along
// wherever they are called later, and the libraries above the runtime refuse what such code may
// not do (they ask inDataScope()). Scopes nest; the outermost one ends the restriction.
class ORB_EXPORT DataScope {
public:
    DataScope();
    ~DataScope();
    DataScope(const DataScope&) = delete;
    DataScope& operator=(const DataScope&) = delete;
};

// True while a DataScope is active on this thread.
ORB_EXPORT bool inDataScope();

// Argument i (0-based) of a call, nil when absent.
inline const Value& arg(Args args, size_t i) {
    static const Value nil;
    return i < args.size() ? args[i] : nil;
}

}  // namespace rt
