// Translation of index key expressions into SQL.
//
// The SQL is built only from column names that were checked against the table's fields, the
// translator's own function names and keywords, whole numbers it formats itself and text literals
// it encodes; nothing of the expression's text is copied into it. The same tree always gives the
// same text, which matters because SQLite only uses an index on an expression when a query repeats
// that expression exactly.
//
// Every translation computes the same characters the evaluator computes for the record, given
// the layout of the stored rows: character fields padded with blanks to their width, memo fields
// unpadded, dates as 'YYYYMMDD' (eight blanks when empty), columns compared in byte order.
#include <algorithm>
#include <cmath>

#include "expr/expr_impl.h"
#include "symbols/symbols.h"

namespace rt::expr {
namespace {

// A translated part: its SQL, the type of its value (C N L D) and, for text, its width in
// characters when every row gives the same width (-1 otherwise).
struct Sql {
    std::string text;
    char type = 'C';
    int width = -1;
    bool usesField = false;
};

bool validColumnName(std::string_view s) {
    if (s.empty()) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(s[0])) return false;
    return std::all_of(s.begin(), s.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

const char* kindText(Node::Kind k) {
    switch (k) {
        case Node::Kind::ArrayLit: return "an array";
        case Node::Kind::Block: return "a closure";
        case Node::Kind::Param: return "a block parameter";
        case Node::Kind::Field: return "a field of another work area";
        case Node::Kind::Assign: return "an assignment";
        case Node::Kind::Unary: return "a unary operator";
        case Node::Kind::Logic: return "a logical operator";
        case Node::Kind::IIf: return "IIF";
        case Node::Kind::Index: return "a subscript";
        default: return "this expression";
    }
}

class Translator {
public:
    Translator(const Expression& key, Dialect dialect, const std::vector<FieldInfo>& fields)
        : key_(key), dialect_(dialect), fields_(fields) {}

    SqlKey run() {
        // Only a default-constructed Expression has no text; it has no tree either.
        if (key_.source().empty()) throw Error("cannot translate an empty key expression");
        const Sql r = node(key_.root());
        if (!r.usesField) fail("the key uses no field");
        SqlKey k;
        k.type = r.type;
        k.width = r.type == 'C' || r.type == 'D' ? r.width : -1;
        // PostgreSQL compares text by the database's collation unless told otherwise; the keys
        // must order by bytes as the evaluator's keys do.
        if (dialect_ == Dialect::PostgreSQL && (r.type == 'C' || r.type == 'D'))
            k.sql = "(" + r.text + ") COLLATE \"C\"";
        else
            k.sql = r.text;
        return k;
    }

private:
    const Expression& key_;
    Dialect dialect_;
    const std::vector<FieldInfo>& fields_;

    bool sqlite() const { return dialect_ == Dialect::SQLite; }

    [[noreturn]] void fail(const std::string& why) const {
        throw Error("cannot translate key \"" + key_.source() + "\": " + why);
    }

    Sql node(const Node& n) {
        switch (n.kind) {
            case Node::Kind::Literal:
                if (n.value.isNumber()) fail("a number constant is allowed only as a count");
                if (!n.value.isText()) fail(std::string("a ") + typeName(n.value) + " constant cannot be translated");
                return {quote(n.value.text()), 'C', static_cast<int>(text::length(n.value.text())), false};
            case Node::Kind::Variable: return column(n.name);
            case Node::Kind::Chain: return concatenation(n);
            case Node::Kind::Call: return call(n);
            default: fail(std::string(kindText(n.kind)) + " cannot be translated");
        }
    }

    Sql column(const std::string& name) {
        const auto it = std::find_if(fields_.begin(), fields_.end(),
                                     [&](const FieldInfo& f) { return text::upper(f.name) == name; });
        if (it == fields_.end()) fail("unknown field " + name);
        const std::string upper = text::upper(it->name);
        if (!validColumnName(upper)) fail("field name " + upper + " is not a valid column name");
        Sql r{"\"" + upper + "\"", it->type, -1, true};
        switch (it->type) {
            case 'C': r.width = it->width >= 0 ? it->width : -1; break;
            case 'M': r.type = 'C'; break;  // stored unpadded
            case 'D': r.width = 8; break;
            case 'N':
            case 'L': break;
            default:
                fail("field " + upper + " has type '" + std::string(1, it->type) + "', which cannot be translated");
        }
        return r;
    }

    // A text literal for SQL. Control characters and malformed UTF-8 are refused rather than
    // encoded; PostgreSQL treats a backslash as an escape where standard_conforming_strings is
    // off, so it is refused there too.
    std::string quote(std::string_view s) const {
        if (!text::validUtf8(s)) fail("a text constant is not valid UTF-8");
        if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            fail("a text constant contains a control character");
        if (!sqlite() && s.find('\\') != std::string_view::npos) fail("a text constant contains a backslash");
        std::string r = "'";
        for (const char c : s) {
            if (c == '\'') r += '\'';
            r += c;
        }
        return r + "'";
    }

    Sql concatenation(const Node& n) {
        for (const Op op : n.ops)
            if (op != Op::Add) fail(std::string("operator ") + opText(op) + " cannot be translated");
        Sql r{"(", 'C', 0, false};
        for (size_t i = 0; i < n.kids.size(); ++i) {
            const Sql part = node(*n.kids[i]);
            if (part.type != 'C') fail(std::string("+ needs text operands, got a value of type ") + part.type);
            if (i) r.text += " || ";
            r.text += part.text;
            r.width = r.width >= 0 && part.width >= 0 ? r.width + part.width : -1;
            r.usesField = r.usesField || part.usesField;
        }
        r.text += ")";
        return r;
    }

    // Argument i of a call, which must be text.
    Sql textArgument(const Node& call, size_t i, bool dateToo = false) {
        Sql r = node(*call.kids[i]);
        if (r.type == 'C') return r;
        if (dateToo && r.type == 'D') {
            r.type = 'C';  // the column holds the DTOS form the evaluator converts a date to
            return r;
        }
        fail(call.name + ": argument " + std::to_string(i + 1) + " must be text, got a value of type " + r.type);
    }

    // Argument i of a call, which must be a constant whole number within [low, high].
    int64_t count(const Node& call, size_t i, int64_t low, int64_t high) const {
        const Node& a = *call.kids[i];
        const auto range = std::to_string(low) + " to " + std::to_string(high);
        if (a.kind != Node::Kind::Literal || !a.value.isNumber() || a.value.number() != std::trunc(a.value.number()) ||
            a.value.number() < static_cast<double>(low) || a.value.number() > static_cast<double>(high))
            fail(call.name + ": argument " + std::to_string(i + 1) + " must be a whole number constant from " + range);
        return static_cast<int64_t>(a.value.number());
    }

    void arguments(const Node& call, size_t low, size_t high) const {
        if (call.kids.size() < low || call.kids.size() > high) fail(call.name + ": wrong number of arguments");
    }

    static bool absent(const Node& call, size_t i) {
        return i >= call.kids.size() || (call.kids[i]->kind == Node::Kind::Literal && call.kids[i]->value.isNil());
    }

    static int shorter(int width, int64_t n) { return width < 0 ? -1 : static_cast<int>(std::min<int64_t>(width, n)); }

    Sql call(const Node& n) {
        const std::string& f = n.name;
        if (f == "ALLTRIM" || f == "TRIM" || f == "RTRIM" || f == "LTRIM") return trimmed(n);
        if (f == "UPPER" || f == "LOWER") return cased(n);
        if (f == "PADL" || f == "PADR") return padding(n, f == "PADL");
        if (f == "SUBSTR" || f == "LEFT" || f == "RIGHT") return substring(n);
        if (f == "DTOS") {
            arguments(n, 1, 1);
            Sql x = node(*n.kids[0]);
            if (x.type != 'D') fail("DTOS: argument 1 must be a date field");
            return {x.text, 'C', 8, x.usesField};
        }
        fail(f + "() cannot be translated");
    }

    // ALLTRIM/TRIM/RTRIM/LTRIM(x): blanks cut off at either end, the end, or the start.
    Sql trimmed(const Node& n) {
        const std::string& f = n.name;
        arguments(n, 1, 1);
        Sql x = textArgument(n, 0);
        const char* fn = f == "LTRIM" ? "ltrim" : f == "ALLTRIM" ? (sqlite() ? "trim" : "btrim") : "rtrim";
        return {std::string(fn) + "(" + x.text + ", ' ')", 'C', -1, x.usesField};
    }

    // UPPER/LOWER(x). SQLite's upper()/lower() change ASCII letters only, as the evaluator does;
    // PostgreSQL does the same under the "C" collation.
    Sql cased(const Node& n) {
        arguments(n, 1, 1);
        Sql x = textArgument(n, 0);
        const std::string fn = n.name == "UPPER" ? "upper(" : "lower(";
        x.text = fn + x.text + (sqlite() ? ")" : " COLLATE \"C\")");
        return x;
    }

    // SUBSTR(x, start[, len]), LEFT(x, len), RIGHT(x, len).
    Sql substring(const Node& n) {
        const std::string& f = n.name;
        if (f == "SUBSTR") {
            arguments(n, 2, 3);
            Sql x = textArgument(n, 0);
            const int64_t start = count(n, 1, 1, 100000);
            const int avail = x.width < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, x.width - start + 1));
            if (absent(n, 2)) return {"substr(" + x.text + ", " + std::to_string(start) + ")", 'C', avail, x.usesField};
            const int64_t len = count(n, 2, 0, 100000);
            return {"substr(" + x.text + ", " + std::to_string(start) + ", " + std::to_string(len) + ")", 'C',
                    shorter(avail, len), x.usesField};
        }
        arguments(n, 2, 2);
        Sql x = textArgument(n, 0);
        if (f == "LEFT") {
            const int64_t len = count(n, 1, 0, 100000);
            return {"substr(" + x.text + ", 1, " + std::to_string(len) + ")", 'C', shorter(x.width, len), x.usesField};
        }
        const int64_t len = count(n, 1, 1, 100000);
        const std::string sql = sqlite() ? "substr(" + x.text + ", -" + std::to_string(len) + ")"
                                         : "right(" + x.text + ", " + std::to_string(len) + ")";
        return {sql, 'C', shorter(x.width, len), x.usesField};
    }

    // PADL/PADR(x, n[, fill]): pads with the fill character or cuts to the leftmost n characters.
    Sql padding(const Node& n, bool left) {
        arguments(n, 2, 3);
        const Sql x = textArgument(n, 0, true);
        const int64_t width = count(n, 1, 1, 1000);
        std::string fill = " ";
        if (!absent(n, 2)) {
            const Node& c = *n.kids[2];
            if (c.kind != Node::Kind::Literal || !c.value.isText() || text::length(c.value.text()) != 1)
                fail(n.name + ": argument 3 must be a constant text of one character");
            fill = c.value.text();
        }
        const std::string w = std::to_string(width);
        std::string sql;
        if (sqlite()) {
            // substr() counts characters; a negative start counts from the end.
            std::string fills;
            for (int64_t k = 0; k < width; ++k) fills += fill;
            const std::string filled = quote(fills);
            if (left)
                sql = "CASE WHEN length(" + x.text + ") >= " + w + " THEN substr(" + x.text + ", 1, " + w +
                      ") ELSE substr(" + filled + " || " + x.text + ", -" + w + ") END";
            else
                sql = "substr(" + x.text + " || " + filled + ", 1, " + w + ")";
        } else {
            // lpad/rpad cut a longer text to its leftmost characters.
            sql = std::string(left ? "lpad(" : "rpad(") + x.text + ", " + w + ", " + quote(fill) + ")";
        }
        return {sql, 'C', static_cast<int>(width), x.usesField};
    }
};

}  // namespace

SqlKey translateKey(const Expression& key, Dialect dialect, const std::vector<FieldInfo>& fields) {
    return Translator(key, dialect, fields).run();
}

}  // namespace rt::expr
