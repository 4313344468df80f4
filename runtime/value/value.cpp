#include "value/value.h"

#include <string.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace rt {

// ---- Date ------------------------------------------------------------------------------------

namespace {
// Days since 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

bool validYmd(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}
}  // namespace

Date Date::fromDays(int64_t days) {
    Date d;
    d.empty_ = false;
    d.days_ = days;
    return d;
}

Date Date::fromYmd(int year, int month, int day) {
    if (!validYmd(year, month, day))
        throw Error("invalid date " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                    std::to_string(day));
    return fromDays(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
}

Date Date::today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return fromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

Date Date::fromDtos(std::string_view text) {
    if (text.size() != 8) return {};
    int parts[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < widths[i]; ++k, ++pos) {
            const char c = text[pos];
            if (c < '0' || c > '9') return {};
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    if (!validYmd(parts[0], parts[1], parts[2])) return {};
    return fromYmd(parts[0], parts[1], parts[2]);
}

void Date::ymd(int& year, int& month, int& day) const {
    if (empty_) {
        year = month = day = 0;
        return;
    }
    civilFromDays(days_, year, month, day);
}

std::string Date::dtos() const {
    if (empty_) return std::string(8, ' ');
    int y, m, d;
    ymd(y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

// ---- text helpers ----------------------------------------------------------------------------

namespace text {
namespace {
// Length in bytes of the character that starts at s[i]; a byte that does not begin a valid UTF-8
// sequence is a character of its own.
size_t charLen(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    if (n == 1 || i + n > s.size()) return 1;
    // The second byte's range excludes overlong forms, surrogates and code points above U+10FFFF.
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi) return 1;
    for (size_t k = 2; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// Byte offset of the character with 0-based index `chars` (s.size() when beyond the end).
size_t byteOffset(std::string_view s, size_t chars) {
    size_t i = 0;
    while (chars > 0 && i < s.size()) {
        i += charLen(s, i);
        --chars;
    }
    return i;
}
}  // namespace

size_t length(std::string_view s) {
    size_t ascii = 0;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    if (ascii == s.size()) return ascii;
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += charLen(s, i)) ++n;
    return n;
}

std::string left(std::string_view s, size_t n) { return std::string(s.substr(0, byteOffset(s, n))); }

std::string substr(std::string_view s, size_t start0, size_t n) {
    const size_t from = byteOffset(s, start0);
    const std::string_view rest = s.substr(from);
    return std::string(rest.substr(0, byteOffset(rest, n)));
}

std::string padRight(std::string_view s, size_t n, char fill) {
    const size_t len = length(s);
    if (len >= n) return left(s, n);
    return std::string(s) + std::string(n - len, fill);
}

std::string padLeft(std::string_view s, size_t n, char fill) {
    const size_t len = length(s);
    if (len >= n) return left(s, n);
    return std::string(n - len, fill) + std::string(s);
}

std::string trimRight(std::string_view s) {
    size_t end = s.size();
    while (end > 0 && s[end - 1] == ' ') --end;
    return std::string(s.substr(0, end));
}

std::string trimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return std::string(s.substr(b));
}

std::string trim(std::string_view s) { return trimLeft(trimRight(s)); }

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string fromCodePoint(uint32_t cp) {
    std::string r;
    if (cp < 0x80) {
        r += static_cast<char>(cp);
    } else if (cp < 0x800) {
        r += static_cast<char>(0xC0 | (cp >> 6));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        r += static_cast<char>(0xE0 | (cp >> 12));
        r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        r += static_cast<char>(0xF0 | (cp >> 18));
        r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return r;
}

std::string formatNumber(double n, int width, int decimals) {
    if (decimals < 0) decimals = 0;
    if (!std::isfinite(n)) return std::string(static_cast<size_t>(std::max(width, 1)), '*');
    // Half away from zero, as users of such runtimes expect (printf alone rounds an exact tie to
    // even: 0.125 would show as 0.12).
    if (decimals <= 15) {
        const double scale = std::pow(10.0, decimals);
        const double scaled = n * scale;
        if (std::fabs(scaled) < 9e15) n = std::round(scaled) / scale;
    }
    char buf[400];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, n);
    std::string r = buf;
    // A negative number that rounds to zero is shown without its sign.
    const size_t minus = r.find('-');
    if (minus != std::string::npos && r.find_first_of("123456789") == std::string::npos) {
        r.erase(minus, 1);
        if (static_cast<int>(r.size()) < width) r.insert(0, 1, ' ');
    }
    if (width > 0 && static_cast<int>(r.size()) > width) return std::string(width, '*');
    return r;
}

double leadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
    const size_t digitsFrom = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    size_t intDigits = j - digitsFrom;
    size_t fracDigits = 0;
    if (j < s.size() && s[j] == '.') {
        size_t k = j + 1;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        fracDigits = k - j - 1;
        if (fracDigits > 0 || intDigits > 0) j = k;
    }
    if (intDigits == 0 && fracDigits == 0) return 0;
    return std::strtod(std::string(s.substr(i, j - i)).c_str(), nullptr);
}
}  // namespace text

// ---- closures made from C++ --------------------------------------------------------------

namespace {
class NativeClosure final : public Closure {
public:
    explicit NativeClosure(std::function<Value(Args)> fn) : fn_(std::move(fn)) {}
    Value call(Args args) const override { return fn_(args); }

private:
    std::function<Value(Args)> fn_;
};
}  // namespace

void wipe(std::string& text) {
    text.resize(text.capacity());
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

void Value::wipe() {
    rt::wipe(text_);
    *this = Value();
}

Value makeClosure(std::function<Value(Args)> fn) {
    if (!fn) return {};
    return Value(std::shared_ptr<const Closure>(std::make_shared<NativeClosure>(std::move(fn))));
}

// ---- Value -----------------------------------------------------------------------------------

namespace {

[[noreturn]] void wrongType(Value::Type want, Value::Type have) {
    throw Error(std::string("expected a ") + Value::typeName(want) + ", got a " + Value::typeName(have));
}
}  // namespace

Value Value::number(double n, int decimals) {
    Value v(n);
    v.decimals_ = decimals;
    return v;
}

Value Value::array(ValueList items) { return Value(std::make_shared<ValueList>(std::move(items))); }

const char* Value::typeName(Type t) {
    switch (t) {
        case Value::Type::Nil: return "nil";
        case Value::Type::Text: return "text";
        case Value::Type::Number: return "number";
        case Value::Type::Logical: return "logical";
        case Value::Type::Date: return "date";
        case Value::Type::Array: return "array";
        case Value::Type::Closure: return "closure";
        case Value::Type::Object: return "object";
    }
    return "?";
}

char Value::typeLetter() const {
    switch (type_) {
        case Type::Nil: return 'U';
        case Type::Text: return 'C';
        case Type::Number: return 'N';
        case Type::Logical: return 'L';
        case Type::Date: return 'D';
        case Type::Array: return 'A';
        case Type::Closure: return 'B';
        case Type::Object: return 'O';
    }
    return 'U';
}

const std::string& Value::text() const {
    if (type_ != Type::Text) wrongType(Type::Text, type_);
    return text_;
}

double Value::number() const {
    if (type_ != Type::Number) wrongType(Type::Number, type_);
    return num_;
}

bool Value::logical() const {
    if (type_ != Type::Logical) wrongType(Type::Logical, type_);
    return num_ != 0;
}

Date Value::date() const {
    if (type_ != Type::Date) wrongType(Type::Date, type_);
    return date_;
}

Value::ArrayRef Value::arrayRef() const {
    if (type_ != Type::Array) wrongType(Type::Array, type_);
    return std::static_pointer_cast<ValueList>(ref_);
}

ValueList& Value::items() const {
    if (type_ != Type::Array) wrongType(Type::Array, type_);
    return *static_cast<ValueList*>(ref_.get());
}

std::shared_ptr<Closure> Value::closure() const {
    if (type_ != Type::Closure) wrongType(Type::Closure, type_);
    return std::static_pointer_cast<Closure>(ref_);
}

std::shared_ptr<Object> Value::object() const {
    if (type_ != Type::Object) wrongType(Type::Object, type_);
    return std::static_pointer_cast<Object>(ref_);
}

std::string Value::toText() const {
    switch (type_) {
        case Type::Nil: return "NIL";
        case Type::Text: return text_;
        case Type::Number: {
            int dec = decimals_;
            if (dec < 0) dec = (std::isfinite(num_) && num_ == std::trunc(num_)) ? 0 : 2;
            const int width = dec > 0 ? 10 + dec + 1 : 10;
            std::string r = text::formatNumber(num_, 0, dec);
            if (static_cast<int>(r.size()) < width) r.insert(0, width - r.size(), ' ');
            return r;
        }
        case Type::Logical: return num_ != 0 ? ".T." : ".F.";
        case Type::Date: return date_.dtos();
        case Type::Array: {
            // Nested arrays are shown to a few levels only: an array may contain itself.
            static thread_local int depth = 0;
            if (depth >= 8) return "{...}";
            ++depth;
            std::string r = "{";
            const ValueList& list = items();
            for (size_t i = 0; i < list.size(); ++i) {
                if (i) r += ", ";
                r += list[i].isText() ? "\"" + list[i].text_ + "\"" : list[i].toText();
            }
            --depth;
            return r + "}";
        }
        case Type::Closure: return "{|| ...}";
        case Type::Object: return object()->typeName();
    }
    return {};
}

double Value::toNumber() const {
    switch (type_) {
        case Type::Number: return num_;
        case Type::Text: return text::leadingNumber(text_);
        case Type::Logical: return num_;
        default: return 0;
    }
}

bool Value::truth() const {
    if (type_ == Type::Nil) return false;
    if (type_ != Type::Logical) wrongType(Type::Logical, type_);
    return num_ != 0;
}

bool Value::isEmpty() const {
    switch (type_) {
        case Type::Nil: return true;
        case Type::Text: return text_.find_first_not_of(" \t\r\n") == std::string::npos;
        case Type::Number: return num_ == 0;
        case Type::Logical: return num_ == 0;
        case Type::Date: return date_.empty();
        case Type::Array: return items().empty();
        default: return false;
    }
}

bool Value::same(const Value& o) const {
    if (type_ != o.type_) return false;
    switch (type_) {
        case Type::Nil: return true;
        case Type::Text: return text_ == o.text_;
        case Type::Number:
        case Type::Logical: return num_ == o.num_;
        case Type::Date: return date_ == o.date_;
        default: return ref_ == o.ref_;
    }
}

}  // namespace rt
