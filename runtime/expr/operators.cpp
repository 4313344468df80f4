// The operators of the language on values: arithmetic (numbers, text concatenation, date
// arithmetic) and comparisons, with the rules for the decimals a result carries.
#include <algorithm>
#include <cmath>
#include <string>

#include "expr/expr_impl.h"

namespace rt::expr {

const char* opText(Op op) {
    switch (op) {
        case Op::Add: return "+";
        case Op::Sub: return "-";
        case Op::Mul: return "*";
        case Op::Div: return "/";
        case Op::Mod: return "%";
        case Op::Pow: return "**";
        case Op::Eq: return "=";
        case Op::ExactEq: return "==";
        case Op::Ne: return "!=";
        case Op::Lt: return "<";
        case Op::Le: return "<=";
        case Op::Gt: return ">";
        case Op::Ge: return ">=";
        case Op::Contains: return "$";
        case Op::And: return ".AND.";
        case Op::Or: return ".OR.";
        case Op::Not: return ".NOT.";
        case Op::Neg: return "-";
        case Op::Plus: return "+";
    }
    return "?";
}

Value numberWith(double n, int decimals) { return decimals >= 0 ? Value::number(n, decimals) : Value(n); }

namespace {

[[noreturn]] void mismatch(Op op, const Value& a, const Value& b) {
    throw Error(std::string("type mismatch: ") + typeName(a) + " " + opText(op) + " " + typeName(b));
}

// Decimals a number is shown with, counting a whole number that carries none as 0; -1 for a
// fraction that carries none.
int shownDecimals(const Value& v) {
    if (v.decimals() >= 0) return v.decimals();
    return v.number() == std::trunc(v.number()) ? 0 : -1;
}

// Decimals of a sum, difference or remainder: the larger of the operands'; of a product: their
// sum, up to the 15 a double holds. A result of operands that carry none carries none either.
int resultDecimals(Op op, const Value& a, const Value& b) {
    if (a.decimals() < 0 && b.decimals() < 0) return -1;
    const int da = shownDecimals(a), db = shownDecimals(b);
    if (da < 0 || db < 0) return -1;
    return op == Op::Mul ? std::min(da + db, 15) : std::max(da, db);
}

// The days of the dates 0001-01-01 and 9999-12-31: date arithmetic stays between them.
int64_t firstDay() {
    static const int64_t d = Date::fromYmd(1, 1, 1).days();
    return d;
}
int64_t lastDay() {
    static const int64_t d = Date::fromYmd(9999, 12, 31).days();
    return d;
}

// A date moved by whole days (the fraction of n is dropped). The empty date stays empty.
Value addDays(Date d, double n) {
    if (d.empty()) return Value(d);
    const double days = static_cast<double>(d.days()) + std::trunc(n);
    if (!(days >= static_cast<double>(firstDay()) && days <= static_cast<double>(lastDay())))
        throw Error("date out of range");
    return Value(Date::fromDays(static_cast<int64_t>(days)));
}

std::string concat(std::string_view a, std::string_view b, std::string_view c = {}) {
    if (a.size() + b.size() + c.size() > kMaxTextBytes) throw Error("text too long");
    std::string r;
    r.reserve(a.size() + b.size() + c.size());
    r.append(a).append(b).append(c);
    return r;
}

// An operator on two numbers.
Value numeric(Op op, const Value& a, const Value& b) {
    const double x = a.number(), y = b.number();
    double r = 0;
    switch (op) {
        case Op::Add: r = x + y; break;
        case Op::Sub: r = x - y; break;
        case Op::Mul: r = x * y; break;
        case Op::Div:
            if (y == 0) throw Error("division by zero");
            r = x / y;
            break;
        case Op::Mod:
            if (y == 0) throw Error("division by zero in %");
            r = std::fmod(x, y);
            break;
        case Op::Pow: r = std::pow(x, y); break;
        default: mismatch(op, a, b);
    }
    if (std::isnan(r)) throw Error(std::string("no numeric result of ") + opText(op));
    if (!std::isfinite(r)) throw Error(std::string("numeric result of ") + opText(op) + " out of range");
    const bool keepsDecimals = op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Mod;
    return numberWith(r, keepsDecimals ? resultDecimals(op, a, b) : -1);
}

// a - b on texts and dates.
Value difference(const Value& a, const Value& b) {
    if (a.isText() && b.isText()) {
        // The left operand's trailing blanks move to the end of the result.
        const std::string& s = a.text();
        const size_t kept = s.find_last_not_of(' ') + 1;  // npos + 1 == 0 for blanks only
        return Value(concat(std::string_view(s).substr(0, kept), b.text(), std::string(s.size() - kept, ' ')));
    }
    if (a.isDate() && b.isNumber()) return addDays(a.date(), -b.number());
    if (a.isDate() && b.isDate()) {
        if (a.date().empty() || b.date().empty()) throw Error("difference of an empty date");
        return Value(a.date().days() - b.date().days());
    }
    mismatch(Op::Sub, a, b);
}

Value arithmetic(Op op, const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) return numeric(op, a, b);
    if (op == Op::Add) {
        if (a.isText() && b.isText()) return Value(concat(a.text(), b.text()));
        if (a.isDate() && b.isNumber()) return addDays(a.date(), b.number());
        if (a.isNumber() && b.isDate()) return addDays(b.date(), a.number());
    } else if (op == Op::Sub) {
        return difference(a, b);
    }
    mismatch(op, a, b);
}

std::string_view trimmedRight(std::string_view s) {
    const size_t n = s.find_last_not_of(' ');
    return n == std::string_view::npos ? std::string_view() : s.substr(0, n + 1);
}

// Three-way comparison of two values of one type that have an order.
int order(Op op, const Value& a, const Value& b) {
    const auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (a.type()) {
        case Value::Type::Text: {
            // Trailing blanks do not count, so that "<=" agrees with "=".
            const int c = trimmedRight(a.text()).compare(trimmedRight(b.text()));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case Value::Type::Number: return sign(a.number(), b.number());
        case Value::Type::Logical: return sign(a.logical(), b.logical());
        case Value::Type::Date: {
            // The empty date comes before every other.
            const Date x = a.date(), y = b.date();
            if (x.empty() || y.empty()) return sign(!x.empty(), !y.empty());
            return sign(x.days(), y.days());
        }
        default: mismatch(op, a, b);
    }
}

// Comparisons need operands of one type. "=", "!=", "<>" and "#" ignore trailing blanks of texts,
// "==" compares texts exactly; nil equals only nil and has no order; arrays, closures and objects
// are equal only to themselves and have no order either.
Value compare(Op op, const Value& a, const Value& b) {
    const bool equality = op == Op::Eq || op == Op::ExactEq || op == Op::Ne;
    if (a.isNil() || b.isNil()) {
        if (!equality) mismatch(op, a, b);
        return Value((a.isNil() && b.isNil()) != (op == Op::Ne));
    }
    if (a.type() != b.type()) mismatch(op, a, b);
    if (op == Op::Contains) {
        if (!a.isText()) mismatch(op, a, b);
        return Value(b.text().find(a.text()) != std::string::npos);
    }
    bool equal = false;
    switch (a.type()) {
        case Value::Type::Array:
        case Value::Type::Closure:
        case Value::Type::Object:
            if (!equality) mismatch(op, a, b);
            equal = a.same(b);
            break;
        case Value::Type::Text:
            if (op == Op::ExactEq) return Value(a.text() == b.text());
            [[fallthrough]];
        default:
            if (!equality) {
                const int c = order(op, a, b);
                switch (op) {
                    case Op::Lt: return Value(c < 0);
                    case Op::Le: return Value(c <= 0);
                    case Op::Gt: return Value(c > 0);
                    default: return Value(c >= 0);
                }
            }
            equal = order(op, a, b) == 0;
    }
    return Value(equal != (op == Op::Ne));
}

}  // namespace

Value binary(Op op, const Value& a, const Value& b) {
    switch (op) {
        case Op::Add:
        case Op::Sub:
        case Op::Mul:
        case Op::Div:
        case Op::Mod:
        case Op::Pow: return arithmetic(op, a, b);
        default: return compare(op, a, b);
    }
}

}  // namespace rt::expr
