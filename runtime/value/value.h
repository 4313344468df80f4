// The one value type of the runtime: everything that crosses a name-based boundary (dynamic
// variables, calls by name, plug-in calls, field values, expression results) is a Value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#define ORB_EXPORT __attribute__((visibility("default")))

namespace rt {

// Every failure the runtime reports to its callers. Exported with default visibility so that the
// programs, Varnik and the plug-ins catch it as one type.
class ORB_EXPORT Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown to end the program: it unwinds to the program's main, which alone catches it, so that
// tables close and locks are released on the way. Not an rt::Error, so handlers that catch
// failures do not swallow it.
class ORB_EXPORT QuitApp {
public:
    explicit QuitApp(int exitCode = 0) : exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

// A calendar date as a day number (days since 1970-01-01). The empty date is its own state, as in
// record fields that were never filled.
class ORB_EXPORT Date {
public:
    Date() = default;  // the empty date
    static Date fromDays(int64_t days);
    static Date fromYmd(int year, int month, int day);  // throws rt::Error for an impossible date
    static Date today();
    // "YYYYMMDD"; eight blanks or an empty text give the empty date; anything else that is not a
    // valid date gives the empty date too.
    static Date fromDtos(std::string_view text);

    bool empty() const { return empty_; }
    int64_t days() const { return days_; }
    void ymd(int& year, int& month, int& day) const;  // 0,0,0 for the empty date
    std::string dtos() const;                         // "YYYYMMDD", eight blanks when empty

    friend bool operator==(const Date&, const Date&) = default;

private:
    bool empty_ = true;
    int64_t days_ = 0;
};

class Value;
using ValueList = std::vector<Value>;
using Args = std::span<const Value>;

// A closure: code that can be called with positional arguments (absent ones are nil).
class ORB_EXPORT Closure {
public:
    virtual ~Closure() = default;
    virtual Value call(Args args) const = 0;
};

// A handle of an object the runtime or a library owns (a window, a GUI part, a thread).
class ORB_EXPORT Object {
public:
    virtual ~Object() = default;
    virtual std::string typeName() const = 0;
};

class ORB_EXPORT Value {
public:
    enum class Type { Nil, Text, Number, Logical, Date, Array, Closure, Object };
    // Arrays have reference semantics: copies of a Value share one array, as the programs expect
    // when they hand an array to a routine that fills it.
    using ArrayRef = std::shared_ptr<ValueList>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(std::string text) : type_(Type::Text), text_(std::move(text)) {}
    Value(std::string_view text) : type_(Type::Text), text_(text) {}
    Value(const char* text) : type_(Type::Text), text_(text) {}
    Value(double n) : type_(Type::Number), num_(n) {}
    Value(int n) : type_(Type::Number), num_(n) {}
    Value(int64_t n) : type_(Type::Number), num_(static_cast<double>(n)) {}
    Value(uint64_t n) : type_(Type::Number), num_(static_cast<double>(n)) {}
    Value(bool b) : type_(Type::Logical), num_(b ? 1 : 0) {}
    Value(rt::Date d) : type_(Type::Date), date_(d) {}
    Value(ArrayRef a) : type_(Type::Array), ref_(std::move(a)) {}
    Value(std::shared_ptr<const rt::Closure> c)
        : type_(Type::Closure), ref_(std::const_pointer_cast<rt::Closure>(std::move(c))) {}
    Value(std::shared_ptr<rt::Object> o) : type_(Type::Object), ref_(std::move(o)) {}

    // A number that remembers how many decimals it is shown with (a numeric field's decimals).
    static Value number(double n, int decimals);
    static Value array(ValueList items = {});

    Type type() const { return type_; }
    bool isNil() const { return type_ == Type::Nil; }
    bool isText() const { return type_ == Type::Text; }
    bool isNumber() const { return type_ == Type::Number; }
    bool isLogical() const { return type_ == Type::Logical; }
    bool isDate() const { return type_ == Type::Date; }
    bool isArray() const { return type_ == Type::Array; }
    bool isClosure() const { return type_ == Type::Closure; }
    bool isObject() const { return type_ == Type::Object; }
    // One letter per type as the runtime's type function reports it: U C N L D A B O.
    char typeLetter() const;
    // The type's name in messages: "nil", "text", "number", "logical", "date", "array", ...
    static const char* typeName(Type t);

    // Strict accessors: a value of another type is an rt::Error naming both types.
    const std::string& text() const;
    double number() const;
    bool logical() const;
    rt::Date date() const;
    ArrayRef arrayRef() const;
    ValueList& items() const;  // the shared array's elements
    std::shared_ptr<rt::Closure> closure() const;
    std::shared_ptr<rt::Object> object() const;
    int decimals() const { return decimals_; }  // -1 when the number carries none

    // The runtime's conversions.
    // To text: nil "NIL"; text itself; number right-aligned in 10 characters (integers) or with its
    // decimals (2 when it carries none) in a field of 10 + decimals + 1, longer numbers keep every
    // digit; logical ".T." / ".F."; date as DTOS; array "{...}"; closure "{|| ...}"; object its type.
    std::string toText() const;
    // To number: a number itself; text gives its leading number after leading blanks ("7x" 7,
    // "x" 0, " -1.5e" -1.5); logical 1 or 0; everything else 0.
    double toNumber() const;
    // Truth of a value used as a condition: logical itself, nil false; other types are an error.
    bool truth() const;
    // Empty as the runtime's EMPTY(): nil, blank text, 0, .F., empty date, empty array.
    bool isEmpty() const;

    // Identity of values: same type and same content; arrays, closures and objects by reference.
    bool same(const Value& other) const;

    // For a copy of a password no longer needed: a text's characters are wiped (see rt::wipe) and
    // the value becomes nil. Copies made of it earlier are not touched.
    void wipe();

private:
    Type type_ = Type::Nil;
    int decimals_ = -1;
    double num_ = 0;
    std::string text_;
    rt::Date date_;
    std::shared_ptr<void> ref_;
};

// True only for the logical value .T.: nil, numbers and texts count as not set (a flag read from
// a variable or a call result that may hold anything).
inline bool isTrue(const Value& v) { return v.isLogical() && v.logical(); }

// Two numbers as one array value: the form positions and sizes take, {x, y} or {width, height}.
inline Value pairOf(double a, double b) { return Value::array({Value(a), Value(b)}); }

// Overwrites the text's whole buffer (also what lies beyond its present length) with zeros, in a
// way the compiler does not leave out, and empties it: for copies of a password no longer needed.
ORB_EXPORT void wipe(std::string& text);

// A closure made from C++ code, so that program routines can be handed wherever a closure is
// expected (handlers, run-time calls).
ORB_EXPORT Value makeClosure(std::function<Value(Args)> fn);

// Text helpers shared by the evaluator, the engines and the programs. Lengths and positions count
// characters (UTF-8 code points; a byte that is not valid UTF-8 counts as one character), so that
// a fixed width means the same in every engine.
namespace text {
ORB_EXPORT size_t length(std::string_view s);
// Length in bytes of the character that begins at s[i] (i < s.size()): 2 to 4 for a well-formed
// UTF-8 sequence (shortest form, no surrogate, at most U+10FFFF), else 1. Every count of
// characters in the runtime, the evaluator's included, steps through a text with it.
ORB_EXPORT size_t charLen(std::string_view s, size_t i);
// The byte offset of the first byte that belongs to no well-formed UTF-8 sequence by the rule of
// charLen; npos when the whole text is well-formed UTF-8.
ORB_EXPORT size_t firstInvalidUtf8(std::string_view s);
// True when s is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
ORB_EXPORT bool validUtf8(std::string_view s);
ORB_EXPORT std::string left(std::string_view s, size_t n);                       // first n characters
ORB_EXPORT std::string substr(std::string_view s, size_t start0, size_t n);      // 0-based, n characters
ORB_EXPORT std::string padRight(std::string_view s, size_t n, char fill = ' ');  // pad or cut to n
ORB_EXPORT std::string padLeft(std::string_view s, size_t n, char fill = ' ');   // pad left or cut to n
ORB_EXPORT std::string trimRight(std::string_view s);                            // blanks only
ORB_EXPORT std::string trimLeft(std::string_view s);
ORB_EXPORT std::string trim(std::string_view s);
ORB_EXPORT std::string upper(std::string_view s);  // ASCII letters only, as the SQL engines do
ORB_EXPORT std::string lower(std::string_view s);
// The UTF-8 form of a code point (the caller passes one UTF-8 can encode: at most U+10FFFF, no
// surrogate).
ORB_EXPORT std::string fromCodePoint(uint32_t cp);
ORB_EXPORT std::string formatNumber(double n, int width, int decimals);  // STR(n, width, decimals)
ORB_EXPORT double leadingNumber(std::string_view s);                     // the text-to-number rule of Value::toNumber
}  // namespace text

}  // namespace rt
