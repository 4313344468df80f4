// Run-time expressions: the parser and evaluator of the runtime's small expression language, and
// the translation of index key expressions into SQL for the table engines.
//
// The language:
//   literals      'text' "text"  12  3.5  .T. .F. .Y. .N.  NIL  {1, 'a', .T.} (array)
//   names         a field of the current work area, else a dynamic variable; ALIAS->FIELD
//   operators     + - * / % ** ^ (unary - +), := (assignment to a variable or a block parameter)
//   comparisons   = == != <> # < <= > >= $ (text contained in text)
//   logic         .AND. .OR. .NOT. !
//   calls         NAME(args): a built-in (ALLTRIM, PADL, ...) or a routine registered by name
//                 (through rt::routines(), so inside an rt::DataScope withheld routines are
//                 refused; a closure made inside one keeps that restriction when called later)
//   closures      {|a, b| expr, expr}  (the value of the last expression is the result)
//   subscripts    a[1]  (1-based)
// Keywords and names are matched without regard to case. Text "=" compares as equal when the two
// texts are the same apart from trailing blanks; "==" compares exactly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace rt::expr {

// A syntax error; position is the 1-based character position in the expression text.
class ORB_EXPORT SyntaxError : public rt::Error {
public:
    SyntaxError(const std::string& message, size_t position);
    size_t position() const { return position_; }

private:
    size_t position_;
};

// How names that are not block parameters find fields. The table layer installs one resolver for
// the process, so expressions evaluated anywhere see the current work area. It answers nullopt when
// there is no such field (alias empty: the current work area; else the work area of that alias).
using FieldResolver = std::function<std::optional<Value>(std::string_view alias, std::string_view field)>;
ORB_EXPORT void setFieldResolver(FieldResolver resolver);

struct Node;

// A parsed expression. Cheap to copy (the tree is shared and immutable).
class ORB_EXPORT Expression {
public:
    // Throws SyntaxError.
    static Expression parse(std::string_view text);

    const std::string& source() const { return source_; }
    // Evaluates against the current fields and variables. Errors (unknown name, wrong types,
    // division by zero, unknown routine) are rt::Error with a message naming what was wrong.
    Value eval() const;

    const Node& root() const { return *root_; }

private:
    std::string source_;
    std::shared_ptr<const Node> root_;
};

// Parses and evaluates in one step.
ORB_EXPORT Value evaluate(std::string_view text);

// Compiles a closure given as text, "{|a, b| ...}"; also accepts a bare expression, which becomes
// a closure without parameters. Throws SyntaxError.
ORB_EXPORT Value compileBlock(std::string_view text);

// ---- translation of index keys -------------------------------------------------------------

enum class Dialect { SQLite, PostgreSQL };

// A field of the table as the translator needs to know it. type is one of C N L D M.
struct FieldInfo {
    std::string name;  // upper case; the SQL column has this name, quoted
    char type = 'C';
    int width = 10;
    int decimals = 0;
};

struct SqlKey {
    std::string sql;  // the SQL expression; the same expression text always gives the same SQL
    char type = 'C';  // type of the key value: C (text), N (number), D (date as YYYYMMDD text), L
    int width = -1;   // for text keys, the key's width in characters when it is fixed, else -1
};

// Translates a key expression. Field names are checked against `fields` (without regard to case)
// and emitted as quoted column names; only the built-ins that have an exact SQL equivalent are
// accepted; text literals are written as SQL string literals with quotes doubled (literals with
// control characters or invalid UTF-8 are refused). Anything else throws rt::Error naming the
// part that cannot be translated. The key the SQL computes for a row is byte for byte the key
// the evaluator computes for that record.
ORB_EXPORT SqlKey translateKey(const Expression& key, Dialect dialect, const std::vector<FieldInfo>& fields);

}  // namespace rt::expr
