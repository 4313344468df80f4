// The text of a run-time value as Varnik's functions take it from their callers, and the
// arguments of its routines called by name.
#pragma once

#include <string>

#include "symbols/symbols.h"
#include "value/value.h"

namespace varnik {

// The text an argument stands for when it is handed on (a module program's command line, a menu
// method's values): nil is an empty text, a number its text without the padding of the
// number-to-text rule, anything else its text as it is.
inline std::string argumentText(const rt::Value& v) {
    if (v.isNil()) return {};
    if (v.isNumber()) return rt::text::trim(v.toText());
    return v.toText();
}

// The text of a value, nil an empty text (a number keeps the padding of the number-to-text rule).
inline std::string textOrEmpty(const rt::Value& v) { return v.isNil() ? std::string() : v.toText(); }

// Argument i of a routine called by name: its text (textOrEmpty; missing is nil), or its number as
// a whole number (missing is 0).
inline std::string textArg(rt::Args a, size_t i) { return textOrEmpty(rt::arg(a, i)); }
inline int intArg(rt::Args a, size_t i) { return static_cast<int>(rt::arg(a, i).toNumber()); }

}  // namespace varnik
