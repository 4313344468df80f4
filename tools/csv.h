// A reader of comma-separated text: values separated by commas, records by line ends (LF or CR LF);
// a value in double quotes may hold commas, line ends and doubled quotes. The text must be UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace orb::csv {

struct Cell {
    std::string text;
    int line = 0;  // 1-based line on which the value begins
};

struct Record {
    int line = 0;  // 1-based line on which the record begins
    std::vector<Cell> cells;
};

// A syntax error in the text; line is the 1-based line where it was found.
class SyntaxError : public rt::Error {
public:
    SyntaxError(int line, const std::string& message) : rt::Error(message), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

// Splits the whole text into records. A leading byte-order mark is dropped; lines that are
// completely empty are passed over. Throws SyntaxError for bytes that are not UTF-8, a quote in
// the middle of an unquoted value, text after a closing quote, or a quote that is never closed.
std::vector<Record> parse(std::string_view text);

// A value written for a CSV line: quoted (with quotes doubled) when it holds a comma, a quote, a
// line end, or blanks at either end; as it is otherwise.
std::string quote(std::string_view value);

// A text written for a spreadsheet: one that begins with '=', '+', '-' or '@' would be run as a
// formula there, so it gets a leading "'" (which a spreadsheet shows as text and does not show);
// so does one that begins with "'" itself, so that the mark can always be told from the text.
std::string guardFormula(std::string_view value);

// Undoes guardFormula: a leading "'" before '=', '+', '-', '@' or another "'" is dropped; any other
// text is kept as it is (a hand-written "'abc" stays "'abc").
std::string_view unguardFormula(std::string_view cell);

}  // namespace orb::csv
