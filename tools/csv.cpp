// The reader and writer of comma-separated text declared in csv.h.
#include "csv.h"

namespace orb::csv {

// Over the complexity bound: one pass over the text, a state per quote; left for the move of orbadm's commands into
// files of their own. NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::vector<Record> parse(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    if (const size_t bad = rt::text::firstInvalidUtf8(text); bad != std::string_view::npos) {
        int line = 1;
        for (size_t k = 0; k < bad; ++k)
            if (text[k] == '\n') ++line;
        throw SyntaxError(line, "the text is not valid UTF-8");
    }

    std::vector<Record> records;
    int line = 1;
    size_t i = 0;
    const size_t n = text.size();
    auto atLineEnd = [&](size_t k) { return k >= n || text[k] == '\n' || text[k] == '\r'; };
    // Steps over one line end (LF, CR LF or CR) at i and counts it.
    auto skipLineEnd = [&] {
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') ++i;
        ++line;
    };

    while (i < n) {
        if (text[i] == '\n' || text[i] == '\r') {  // an empty line
            skipLineEnd();
            continue;
        }
        Record record;
        record.line = line;
        for (;;) {
            Cell cell;
            cell.line = line;
            if (i < n && text[i] == '"') {
                const int openedOn = line;
                ++i;
                for (;;) {
                    if (i >= n) throw SyntaxError(openedOn, "a quoted value is never closed");
                    const char c = text[i];
                    if (c == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            cell.text += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (c == '\n') ++line;
                    cell.text += c;
                    ++i;
                }
                if (!atLineEnd(i) && text[i] != ',') throw SyntaxError(line, "text after the closing quote of a value");
            } else {
                while (!atLineEnd(i) && text[i] != ',') {
                    if (text[i] == '"') throw SyntaxError(line, "a quote inside a value that does not begin with one");
                    cell.text += text[i++];
                }
            }
            record.cells.push_back(std::move(cell));
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            break;  // a line end or the end of the text
        }
        records.push_back(std::move(record));
        if (i < n) skipLineEnd();
    }
    return records;
}

std::string quote(std::string_view value) {
    const bool needs = value.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!needs) return std::string(value);
    std::string r = "\"";
    for (char c : value) {
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}

namespace {
constexpr std::string_view kFormulaStarts = "=+-@'";
constexpr char kGuard = '\'';
}  // namespace

std::string guardFormula(std::string_view value) {
    if (value.empty() || kFormulaStarts.find(value.front()) == std::string_view::npos) return std::string(value);
    return kGuard + std::string(value);
}

std::string_view unguardFormula(std::string_view cell) {
    if (cell.size() >= 2 && cell.front() == kGuard && kFormulaStarts.find(cell[1]) != std::string_view::npos)
        cell.remove_prefix(1);
    return cell;
}

}  // namespace orb::csv
