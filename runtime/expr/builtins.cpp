// The built-in functions of the expression language. Lengths and positions count characters
// (rt::text); a wrong argument type is an rt::Error naming the function. An optional argument
// given as nil counts as left out.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <map>

#include "expr/expr_impl.h"
#include "symbols/symbols.h"

namespace rt::expr {
namespace {

[[noreturn]] void fail(const char* fn, const std::string& what) { throw Error(std::string(fn) + ": " + what); }

[[noreturn]] void wrongArg(const char* fn, size_t i, const char* want, const Value& got) {
    fail(fn, "argument " + std::to_string(i + 1) + " must be " + want + ", got a " + typeName(got));
}

bool given(Args a, size_t i) { return i < a.size() && !a[i].isNil(); }

const std::string& textArg(const char* fn, Args a, size_t i) {
    const Value& v = arg(a, i);
    if (!v.isText()) wrongArg(fn, i, "a text", v);
    return v.text();
}

double numberArg(const char* fn, Args a, size_t i) {
    const Value& v = arg(a, i);
    if (!v.isNumber()) wrongArg(fn, i, "a number", v);
    if (!std::isfinite(v.number())) fail(fn, "argument " + std::to_string(i + 1) + " is not a finite number");
    return v.number();
}

// A count or position: the number with its fraction dropped, held within +-2^53.
int64_t intArg(const char* fn, Args a, size_t i) {
    constexpr double limit = 9007199254740992.0;
    return static_cast<int64_t>(std::clamp(std::trunc(numberArg(fn, a, i)), -limit, limit));
}

Date dateArg(const char* fn, Args a, size_t i) {
    const Value& v = arg(a, i);
    if (!v.isDate()) wrongArg(fn, i, "a date", v);
    return v.date();
}

ValueList& arrayArg(const char* fn, Args a, size_t i) {
    const Value& v = arg(a, i);
    if (!v.isArray()) wrongArg(fn, i, "an array", v);
    return v.items();
}

// A length for text the function builds, checked against the evaluator's limit.
size_t lengthArg(const char* fn, Args a, size_t i) {
    const int64_t n = intArg(fn, a, i);
    if (n <= 0) return 0;
    if (static_cast<uint64_t>(n) > kMaxTextBytes) fail(fn, "length " + std::to_string(n) + " too large");
    return static_cast<size_t>(n);
}

std::string repeat(const char* fn, std::string_view s, size_t n) {
    if (s.empty()) return {};
    if (n > kMaxTextBytes / s.size()) fail(fn, "result too long");
    std::string r;
    r.reserve(s.size() * n);
    for (size_t k = 0; k < n; ++k) r.append(s);
    return r;
}

// 1-based character position of the first (or last) occurrence of `sub` in `s` that begins at a
// character boundary; 0 when there is none or sub is empty.
int64_t findChar(std::string_view sub, std::string_view s, bool last) {
    if (sub.empty()) return 0;
    int64_t found = 0, pos = 1;
    for (size_t i = 0; i < s.size(); i += text::charLen(s, i), ++pos) {
        if (s.compare(i, sub.size(), sub) == 0) {
            found = pos;
            if (!last) break;
        }
    }
    return found;
}

// ---- text ---------------------------------------------------------------------------------------

Value fnAlltrim(Args a) { return Value(text::trim(textArg("ALLTRIM", a, 0))); }
Value fnTrim(Args a) { return Value(text::trimRight(textArg("TRIM", a, 0))); }
Value fnRtrim(Args a) { return Value(text::trimRight(textArg("RTRIM", a, 0))); }
Value fnLtrim(Args a) { return Value(text::trimLeft(textArg("LTRIM", a, 0))); }
Value fnUpper(Args a) { return Value(text::upper(textArg("UPPER", a, 0))); }
Value fnLower(Args a) { return Value(text::lower(textArg("LOWER", a, 0))); }

// The text the PAD functions work on: a number as STR shows it without the leading blanks, a
// date as DTOS, a logical as .T./.F.
std::string padSubject(const char* fn, const Value& v) {
    switch (v.type()) {
        case Value::Type::Text: return v.text();
        case Value::Type::Number: return text::trimLeft(v.toText());
        case Value::Type::Date: return v.date().dtos();
        case Value::Type::Logical: return v.toText();
        default: wrongArg(fn, 0, "a text, number, date or logical", v);
    }
}

enum class Align { Left, Right, Center };

// Pads to n characters with the fill character (the first character of the third argument,
// blank by default), or cuts to the leftmost n characters.
Value pad(const char* fn, Args a, Align align) {
    const std::string s = padSubject(fn, arg(a, 0));
    const size_t n = lengthArg(fn, a, 1);
    std::string fill = " ";
    if (given(a, 2)) {
        const std::string& f = textArg(fn, a, 2);
        if (!f.empty()) fill = f.substr(0, text::charLen(f, 0));
    }
    const size_t len = text::length(s);
    if (len >= n) return Value(text::left(s, n));
    const size_t missing = n - len;
    const size_t before = align == Align::Left ? missing : align == Align::Center ? missing / 2 : 0;
    const std::string head = repeat(fn, fill, before);
    const std::string tail = repeat(fn, fill, missing - before);
    if (head.size() + s.size() + tail.size() > kMaxTextBytes) fail(fn, "result too long");
    return Value(head + s + tail);
}

Value fnPadl(Args a) { return pad("PADL", a, Align::Left); }
Value fnPadr(Args a) { return pad("PADR", a, Align::Right); }
Value fnPadc(Args a) { return pad("PADC", a, Align::Center); }

// SUBSTR(s, start[, count]): start is 1-based, 0 counts as 1, a negative start counts from the
// end (-1 is the last character); a count of 0 or less gives "".
Value fnSubstr(Args a) {
    const std::string& s = textArg("SUBSTR", a, 0);
    const int64_t len = static_cast<int64_t>(text::length(s));
    int64_t start = intArg("SUBSTR", a, 1);
    if (start < 0) start += len + 1;
    start = std::max<int64_t>(start, 1);
    if (start > len) return Value("");
    int64_t count = len - start + 1;
    if (given(a, 2)) count = std::min(count, intArg("SUBSTR", a, 2));
    if (count <= 0) return Value("");
    return Value(text::substr(s, static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

Value fnLeft(Args a) {
    const std::string& s = textArg("LEFT", a, 0);
    const int64_t n = intArg("LEFT", a, 1);
    return Value(n <= 0 ? std::string() : text::left(s, static_cast<size_t>(n)));
}

Value fnRight(Args a) {
    const std::string& s = textArg("RIGHT", a, 0);
    const int64_t n = intArg("RIGHT", a, 1);
    const int64_t len = static_cast<int64_t>(text::length(s));
    if (n <= 0) return Value("");
    if (n >= len) return Value(s);
    return Value(text::substr(s, static_cast<size_t>(len - n), static_cast<size_t>(n)));
}

Value fnSpace(Args a) { return Value(std::string(lengthArg("SPACE", a, 0), ' ')); }

Value fnReplicate(Args a) {
    const std::string& s = textArg("REPLICATE", a, 0);
    const int64_t n = intArg("REPLICATE", a, 1);
    if (n <= 0) return Value("");
    return Value(repeat("REPLICATE", s, static_cast<size_t>(std::min<int64_t>(n, kMaxTextBytes + 1))));
}

Value fnAt(Args a) { return Value(findChar(textArg("AT", a, 0), textArg("AT", a, 1), false)); }
Value fnRat(Args a) { return Value(findChar(textArg("RAT", a, 0), textArg("RAT", a, 1), true)); }

Value fnLen(Args a) {
    const Value& v = arg(a, 0);
    if (v.isText()) return Value(static_cast<uint64_t>(text::length(v.text())));
    if (v.isArray()) return Value(static_cast<uint64_t>(v.items().size()));
    wrongArg("LEN", 0, "a text or an array", v);
}

// The code point of a character as UTF-8; CHR(65) is "A", CHR(228) is "ä".
Value fnChr(Args a) {
    const int64_t c = intArg("CHR", a, 0);
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        fail("CHR", "no character has the code " + std::to_string(c));
    return Value(text::fromCodePoint(static_cast<uint32_t>(c)));
}

// The code point of the first character; a byte that is not valid UTF-8 gives its own value; "" 0.
Value fnAsc(Args a) {
    const std::string& s = textArg("ASC", a, 0);
    if (s.empty()) return Value(0);
    const size_t n = text::charLen(s, 0);
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
    uint32_t c = b(0);
    if (n == 2)
        c = ((c & 0x1F) << 6) | (b(1) & 0x3F);
    else if (n == 3)
        c = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    else if (n == 4)
        c = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    return Value(static_cast<int64_t>(c));
}

// ---- numbers ------------------------------------------------------------------------------------

// n rounded to d decimals (d may be negative), half away from zero. A value such as 1.005, whose
// nearest double lies a few units of the last place below the half, counts as the half it was
// written as.
double roundHalfAway(double n, int d) {
    const double scale = std::pow(10.0, std::abs(d));
    double scaled = d >= 0 ? n * scale : n / scale;
    if (!std::isfinite(scaled)) return n;
    scaled += std::copysign(std::fabs(scaled) * 4 * DBL_EPSILON, scaled);
    const double r = std::round(scaled);
    const double result = d >= 0 ? r / scale : r * scale;
    return std::isfinite(result) ? result : n;
}

Value fnRound(Args a) {
    const double n = numberArg("ROUND", a, 0);
    const int64_t d = intArg("ROUND", a, 1);
    if (d < -20 || d > 20) fail("ROUND", "decimals must be -20 to 20");
    return Value::number(roundHalfAway(n, static_cast<int>(d)), static_cast<int>(std::max<int64_t>(d, 0)));
}

// STR(n): as the number shows itself; STR(n, len[, dec]): right-aligned in len characters with dec
// decimals (none by default), rounded half away from zero, asterisks when it does not fit.
Value fnStr(Args a) {
    const Value& v = arg(a, 0);
    if (!v.isNumber()) wrongArg("STR", 0, "a number", v);
    if (!given(a, 1)) return Value(v.toText());
    const int64_t width = intArg("STR", a, 1);
    if (width < 1 || width > 255) fail("STR", "length must be 1 to 255");
    int64_t decimals = given(a, 2) ? intArg("STR", a, 2) : 0;
    if (decimals > 255) fail("STR", "decimals must be 0 to 255");
    decimals = std::max<int64_t>(decimals, 0);
    const int dec = static_cast<int>(decimals);
    return Value(text::formatNumber(roundHalfAway(v.number(), std::min(dec, 20)), static_cast<int>(width), dec));
}

// The leading number of the text, with the decimals written in it.
Value fnVal(Args a) {
    const std::string& s = textArg("VAL", a, 0);
    const double n = text::leadingNumber(s);
    size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos) return Value(0);
    if (s[i] == '-' || s[i] == '+') ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i < s.size() && s[i] == '.') {
        size_t k = i + 1;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        if (k > i + 1) return Value::number(n, static_cast<int>(k - i - 1));
    }
    return Value(n);
}

Value fnInt(Args a) { return Value(std::trunc(numberArg("INT", a, 0))); }

Value fnAbs(Args a) {
    const double n = numberArg("ABS", a, 0);
    const int d = arg(a, 0).decimals();
    return d >= 0 ? Value::number(std::fabs(n), d) : Value(std::fabs(n));
}

// MAX/MIN of two numbers or two dates (the empty date is the earliest).
Value extreme(const char* fn, Args a, bool wantMax) {
    const Value& x = arg(a, 0);
    const Value& y = arg(a, 1);
    if (x.isNumber() && y.isNumber()) {
        const bool second = wantMax ? y.number() > x.number() : y.number() < x.number();
        return second ? y : x;
    }
    if (x.isDate() && y.isDate()) {
        const auto key = [](const Date& d) { return d.empty() ? INT64_MIN : d.days(); };
        const bool second = wantMax ? key(y.date()) > key(x.date()) : key(y.date()) < key(x.date());
        return second ? y : x;
    }
    fail(fn, std::string("expected two numbers or two dates, got a ") + typeName(x) + " and a " + typeName(y));
}

Value fnMax(Args a) { return extreme("MAX", a, true); }
Value fnMin(Args a) { return extreme("MIN", a, false); }

// ---- dates --------------------------------------------------------------------------------------

Value fnDate(Args) { return Value(Date::today()); }

Value fnTime(Args) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return Value(buf);
}

Value fnDtos(Args a) { return Value(dateArg("DTOS", a, 0).dtos()); }
Value fnStod(Args a) { return Value(Date::fromDtos(textArg("STOD", a, 0))); }

Value datePart(const char* fn, Args a, int part) {
    int ymd[3];
    dateArg(fn, a, 0).ymd(ymd[0], ymd[1], ymd[2]);
    return Value(ymd[part]);
}

Value fnYear(Args a) { return datePart("YEAR", a, 0); }
Value fnMonth(Args a) { return datePart("MONTH", a, 1); }
Value fnDay(Args a) { return datePart("DAY", a, 2); }

// Day of the week, 1 for Sunday; 0 for the empty date. Day 0 (1970-01-01) was a Thursday.
Value fnDow(Args a) {
    const Date d = dateArg("DOW", a, 0);
    if (d.empty()) return Value(0);
    const int64_t r = ((d.days() + 4) % 7 + 7) % 7;
    return Value(r + 1);
}

// ---- values, closures and arrays ----------------------------------------------------------------

Value fnEmpty(Args a) { return Value(arg(a, 0).isEmpty()); }
Value fnValtype(Args a) { return Value(std::string(1, arg(a, 0).typeLetter())); }

Value fnEval(Args a) {
    const Value& b = arg(a, 0);
    if (!b.isClosure()) wrongArg("EVAL", 0, "a closure", b);
    return b.closure()->call(a.subspan(1));
}

void checkGrowth(const char* fn, size_t size) {
    if (size > kMaxArrayItems) fail(fn, "array too large");
}

// Appends in place and returns the value appended.
Value fnAadd(Args a) {
    ValueList& items = arrayArg("AADD", a, 0);
    checkGrowth("AADD", items.size() + 1);
    items.push_back(arg(a, 1));
    return arg(a, 1);
}

// Grows (with nil) or shrinks in place; returns the array.
Value fnAsize(Args a) {
    ValueList& items = arrayArg("ASIZE", a, 0);
    const int64_t n = intArg("ASIZE", a, 1);
    if (n < 0) fail("ASIZE", "size must not be negative");
    checkGrowth("ASIZE", static_cast<size_t>(std::min<int64_t>(n, kMaxArrayItems + 1)));
    items.resize(static_cast<size_t>(n));
    return arg(a, 0);
}

size_t positionArg(const char* fn, Args a, size_t i, size_t last) {
    const int64_t n = intArg(fn, a, i);
    if (n < 1 || static_cast<uint64_t>(n) > last)
        fail(fn, "position " + std::to_string(n) + " out of range 1.." + std::to_string(last));
    return static_cast<size_t>(n - 1);
}

// Removes element n; the elements after it move up and the array becomes one shorter.
Value fnAdel(Args a) {
    ValueList& items = arrayArg("ADEL", a, 0);
    const size_t i = positionArg("ADEL", a, 1, items.size());
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    return arg(a, 0);
}

// Inserts a value (nil by default) before element n (n may be one past the end); the array
// becomes one longer.
Value fnAins(Args a) {
    ValueList& items = arrayArg("AINS", a, 0);
    const size_t i = positionArg("AINS", a, 1, items.size() + 1);
    checkGrowth("AINS", items.size() + 1);
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(i), arg(a, 2));
    return arg(a, 0);
}

// A copy of the array and of the arrays within it; an array met twice is copied once, so shared
// and self-containing arrays keep their shape.
Value cloneArray(const Value& v, std::map<const ValueList*, Value>& done) {
    const ValueList* src = &v.items();
    if (const auto it = done.find(src); it != done.end()) return it->second;
    Value copy = Value::array();
    done.emplace(src, copy);
    ValueList& out = copy.items();
    out.reserve(src->size());
    for (const Value& e : *src) out.push_back(e.isArray() ? cloneArray(e, done) : e);
    return copy;
}

Value fnAclone(Args a) {
    arrayArg("ACLONE", a, 0);
    std::map<const ValueList*, Value> done;
    return cloneArray(arg(a, 0), done);
}

// Whether an element matches what ASCAN looks for: texts as "=" compares them (trailing blanks do
// not count), other values of the same type when equal; values of different types never match.
bool matches(const Value& e, const Value& wanted) {
    if (e.type() != wanted.type()) return false;
    if (e.isText()) {
        const std::string& x = e.text();
        const std::string& y = wanted.text();
        const size_t nx = x.find_last_not_of(' ') + 1, ny = y.find_last_not_of(' ') + 1;
        return nx == ny && x.compare(0, nx, y, 0, ny) == 0;
    }
    return e.same(wanted);
}

// ASCAN(array, value or closure[, start[, count]]): 1-based position of the first match, 0 when
// none. A closure is called with each element (and its position) and matches when it is true.
Value fnAscan(Args a) {
    const Value arrayValue = arg(a, 0);
    arrayArg("ASCAN", a, 0);
    const Value& wanted = arg(a, 1);
    int64_t start = given(a, 2) ? intArg("ASCAN", a, 2) : 1;
    start = std::max<int64_t>(start, 1);
    int64_t count = given(a, 3) ? intArg("ASCAN", a, 3) : INT64_MAX;
    for (int64_t i = start; count > 0; ++i, --count) {
        // A closure may change the array; look at its size every time.
        const ValueList& items = arrayValue.items();
        if (i > static_cast<int64_t>(items.size())) break;
        const Value e = items[static_cast<size_t>(i - 1)];
        if (wanted.isClosure()) {
            const Value args[] = {e, Value(i)};
            const Value r = wanted.closure()->call(Args(args));
            if (!r.isLogical() && !r.isNil())
                fail("ASCAN", std::string("the closure must return a logical, got a ") + typeName(r));
            if (r.truth()) return Value(i);
        } else if (matches(e, wanted)) {
            return Value(i);
        }
    }
    return Value(0);
}

const Builtin kBuiltins[] = {
    {"AADD", 2, 2, fnAadd},     {"ABS", 1, 1, fnAbs},     {"ACLONE", 1, 1, fnAclone},
    {"ADEL", 2, 2, fnAdel},     {"AINS", 2, 3, fnAins},   {"ALLTRIM", 1, 1, fnAlltrim},
    {"ASC", 1, 1, fnAsc},       {"ASCAN", 2, 4, fnAscan}, {"ASIZE", 2, 2, fnAsize},
    {"AT", 2, 2, fnAt},         {"CHR", 1, 1, fnChr},     {"DATE", 0, 0, fnDate},
    {"DAY", 1, 1, fnDay},       {"DOW", 1, 1, fnDow},     {"DTOS", 1, 1, fnDtos},
    {"EMPTY", 1, 1, fnEmpty},   {"EVAL", 1, -1, fnEval},  {"INT", 1, 1, fnInt},
    {"LEFT", 2, 2, fnLeft},     {"LEN", 1, 1, fnLen},     {"LOWER", 1, 1, fnLower},
    {"LTRIM", 1, 1, fnLtrim},   {"MAX", 2, 2, fnMax},     {"MIN", 2, 2, fnMin},
    {"MONTH", 1, 1, fnMonth},   {"PADC", 2, 3, fnPadc},   {"PADL", 2, 3, fnPadl},
    {"PADR", 2, 3, fnPadr},     {"RAT", 2, 2, fnRat},     {"REPLICATE", 2, 2, fnReplicate},
    {"RIGHT", 2, 2, fnRight},   {"ROUND", 2, 2, fnRound}, {"RTRIM", 1, 1, fnRtrim},
    {"SPACE", 1, 1, fnSpace},   {"STOD", 1, 1, fnStod},   {"STR", 1, 3, fnStr},
    {"SUBSTR", 2, 3, fnSubstr}, {"TIME", 0, 0, fnTime},   {"TRIM", 1, 1, fnTrim},
    {"UPPER", 1, 1, fnUpper},   {"VAL", 1, 1, fnVal},     {"VALTYPE", 1, 1, fnValtype},
    {"YEAR", 1, 1, fnYear},
};

}  // namespace

const Builtin* findBuiltin(std::string_view upperName) {
    for (const Builtin& b : kBuiltins)
        if (upperName == b.name) return &b;
    return nullptr;
}

}  // namespace rt::expr
