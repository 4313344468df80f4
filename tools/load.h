// Turning the rows of a CSV file into field values of a table, checked before anything is written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv.h"
#include "table/table.h"

namespace orb::load {

// A value given for a field, converted: C text without its trailing blanks (they are padding), M
// text exactly as given (for both, a leading "'" that export put before a text a spreadsheet would
// run is dropped, see csv::unguardFormula), N a number carrying the field's decimals, L true or false, D a date
// (possibly empty). Blanks around N, L and D values are ignored; an empty one gives the field's
// blank value. Throws rt::Error with the reason when the text does not suit the field.
rt::Value convert(const rt::table::Field& field, std::string_view text);

// One record ready to append: the 0-based field positions with their values.
struct Row {
    int line = 0;
    std::vector<std::pair<int, rt::Value>> values;
};

// One problem found in a file.
struct Problem {
    int line = 0;
    std::string field;  // empty when the problem is not about one field
    std::string message;
};

struct Prepared {
    std::vector<Row> rows;
    std::vector<Problem> problems;  // the rows may be loaded only when this is empty
};

// Checks a whole CSV text against a table's structure: the first record names fields (any case, any
// order, a subset, each once); every later record has as many values and each value suits its
// field. Gathers every problem instead of stopping at the first.
Prepared prepare(const rt::table::Structure& structure, std::string_view csvText);

}  // namespace orb::load
