#include "load.h"

#include <algorithm>
#include <cstdlib>

namespace orb::load {

using rt::table::Field;
using rt::table::FieldType;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string shown(std::string_view text) { return "\"" + std::string(text) + "\""; }

rt::Value convertNumber(const Field& f, const std::string& t) {
    // [+-] digits [. digits] or [+-] . digits
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    const size_t intFrom = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    const size_t intEnd = i;
    size_t fracFrom = i, fracEnd = i;
    if (i < t.size() && t[i] == '.') {
        fracFrom = ++i;
        while (i < t.size() && isDigit(t[i])) ++i;
        fracEnd = i;
    }
    if (i != t.size() || (intEnd == intFrom && fracEnd == fracFrom)) throw rt::Error(shown(t) + " is not a number");

    std::string_view intDigits(t.data() + intFrom, intEnd - intFrom);
    std::string_view fracDigits(t.data() + fracFrom, fracEnd - fracFrom);
    while (!intDigits.empty() && intDigits.front() == '0') intDigits.remove_prefix(1);
    while (!fracDigits.empty() && fracDigits.back() == '0') fracDigits.remove_suffix(1);

    const std::string shape = "N(" + std::to_string(f.width) + "," + std::to_string(f.decimals) + ")";
    if (static_cast<int>(fracDigits.size()) > f.decimals)
        throw rt::Error(shown(t) + " has more decimals than the field's " + shape + " holds");
    const bool zero = intDigits.empty() && fracDigits.empty();
    const size_t needed = (negative && !zero ? 1 : 0) + std::max<size_t>(intDigits.size(), 1) +
                          (f.decimals > 0 ? 1 + static_cast<size_t>(f.decimals) : 0);
    if (needed > static_cast<size_t>(f.width)) throw rt::Error(shown(t) + " does not fit the field's " + shape);
    if (intDigits.size() + fracDigits.size() > 15)
        throw rt::Error(shown(t) + " has more digits than a number keeps exactly");

    const double n = std::strtod(t.c_str(), nullptr);
    return rt::Value::number(zero ? 0.0 : n, f.decimals);
}

rt::Value convertLogical(const std::string& t) {
    const std::string u = rt::text::upper(t);
    for (const char* yes : {"T", ".T.", "Y", "1", "TRUE"})
        if (u == yes) return rt::Value(true);
    for (const char* no : {"F", ".F.", "N", "0", "FALSE"})
        if (u == no) return rt::Value(false);
    throw rt::Error(shown(t) + " is not a logical value (T, F, Y, N, .T., .F., 1, 0, TRUE, FALSE or empty)");
}

rt::Value convertDate(const std::string& t) {
    std::string digits;
    if (t.size() == 10 && t[4] == '-' && t[7] == '-')
        digits = t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2);
    else if (t.size() == 8)
        digits = t;
    const rt::Date d = rt::Date::fromDtos(digits);
    if (digits.empty() || d.empty()) throw rt::Error(shown(t) + " is not a date (YYYYMMDD, YYYY-MM-DD or empty)");
    return rt::Value(d);
}

}  // namespace

rt::Value convert(const Field& f, std::string_view text) {
    switch (f.type) {
        case FieldType::Character: {
            const std::string t = rt::text::trimRight(csv::unguardFormula(text));
            const size_t len = rt::text::length(t);
            if (len > static_cast<size_t>(f.width))
                throw rt::Error("the value has " + std::to_string(len) + " characters, more than the field's width " +
                                std::to_string(f.width));
            return rt::Value(t);
        }
        case FieldType::Memo: return rt::Value(std::string(csv::unguardFormula(text)));
        default: break;
    }
    const std::string t = rt::text::trim(text);
    if (t.empty()) return rt::table::blankValue(f);
    switch (f.type) {
        case FieldType::Numeric: return convertNumber(f, t);
        case FieldType::Logical: return convertLogical(t);
        case FieldType::Date: return convertDate(t);
        default: throw rt::Error("field type " + std::string(1, static_cast<char>(f.type)) + " cannot be loaded");
    }
}

Prepared prepare(const rt::table::Structure& structure, std::string_view csvText) {
    Prepared out;
    std::vector<csv::Record> records;
    try {
        records = csv::parse(csvText);
    } catch (const csv::SyntaxError& e) {
        out.problems.push_back({e.line(), {}, e.what()});
        return out;
    }
    if (records.empty()) {
        out.problems.push_back({1, {}, "the file is empty; its first line must name the fields"});
        return out;
    }

    // The header: each name must be a field of the table, once.
    const csv::Record& header = records.front();
    std::vector<int> positions;
    for (const csv::Cell& cell : header.cells) {
        const std::string name = rt::text::upper(rt::text::trim(cell.text));
        int pos = -1;
        for (size_t k = 0; k < structure.size(); ++k)
            if (rt::text::upper(structure[k].name) == name) pos = static_cast<int>(k);
        if (name.empty())
            out.problems.push_back({cell.line, {}, "the header has an empty field name"});
        else if (pos < 0)
            out.problems.push_back({cell.line, name, "the table has no such field"});
        else if (std::find(positions.begin(), positions.end(), pos) != positions.end())
            out.problems.push_back({cell.line, name, "the field is named twice in the header"});
        positions.push_back(pos);
    }
    if (!out.problems.empty()) return out;

    for (size_t r = 1; r < records.size(); ++r) {
        const csv::Record& rec = records[r];
        if (rec.cells.size() != positions.size()) {
            out.problems.push_back({rec.line,
                                    {},
                                    "the record has " + std::to_string(rec.cells.size()) +
                                        " values, the header names " + std::to_string(positions.size()) + " fields"});
            continue;
        }
        Row row;
        row.line = rec.line;
        for (size_t c = 0; c < rec.cells.size(); ++c) {
            const Field& f = structure[static_cast<size_t>(positions[c])];
            try {
                rt::Value v = convert(f, rec.cells[c].text);
                // The engine's own rule has the last word on what a field takes.
                rt::table::fitValue(f, v);
                row.values.emplace_back(positions[c], std::move(v));
            } catch (const rt::Error& e) {
                out.problems.push_back({rec.cells[c].line, f.name, e.what()});
            }
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace orb::load
