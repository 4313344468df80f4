// The text of a run-time value as Varnik's functions take it from their callers.
#pragma once

#include <string>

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

}  // namespace varnik
