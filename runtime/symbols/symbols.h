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

private:
    Routines() = default;
    struct Impl;
    Impl& impl() const;
};

inline Routines& routines() { return Routines::instance(); }

// Argument i (0-based) of a call, nil when absent.
inline const Value& arg(Args args, size_t i) {
    static const Value nil;
    return i < args.size() ? args[i] : nil;
}

}  // namespace rt
