// Internals shared by the files of the expression language: the parse tree (parser.cpp), the
// operators (operators.cpp), the evaluator (evaluator.cpp), the built-in functions (builtins.cpp)
// and the key translator (sqlkey.cpp). Not part of the runtime's interface.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expr.h"

namespace rt::expr {

// Operators of the language. Unary ones: Not, Neg, Plus.
enum class Op : unsigned char {
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow,
    Eq,
    ExactEq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Contains,
    And,
    Or,
    Not,
    Neg,
    Plus,
};

// The operator as it is written (".AND.", "<=", ...), for messages.
const char* opText(Op op);

// A built-in function: its name, how many arguments it takes (maxArgs < 0: any number from
// minArgs on) and its body. IIF/IF are not in this table: the evaluator runs them itself because
// only the taken branch may be evaluated.
struct Builtin {
    const char* name;
    int minArgs;
    int maxArgs;
    Value (*fn)(Args args);
};

// The built-in of that name (upper case), or nullptr.
const Builtin* findBuiltin(std::string_view upperName);

using NodePtr = std::shared_ptr<const Node>;

// One node of a parsed expression. The tree is immutable once parsed and is shared by every copy of
// the Expression and by the closures created from it.
struct Node {
    enum class Kind : unsigned char {
        Literal,   // value
        ArrayLit,  // kids: the elements (a new array on every evaluation)
        Block,     // params; kids: the body, the last one gives the result
        Variable,  // name: a field of the current work area, else a dynamic variable
        Param,     // name; up frames outward, slot within that frame
        Field,     // alias->name
        Assign,    // kids[0]: target (Variable, Param or Index), kids[1]: value
        Unary,     // ops[0] applied to kids[0]
        Chain,     // kids[0] ops[0] kids[1] ops[1] kids[2] ..., folded from the left
        Logic,     // kids joined by ops[0] (And or Or), short-circuit
        Call,      // name(kids); builtin when it is one, else a registered routine
        IIf,       // IIF(kids[0], kids[1], kids[2])
        Index,     // kids[0][kids[1]][kids[2]]...
    };

    Kind kind = Kind::Literal;
    size_t pos = 0;  // 1-based character position of the token that begins the node
    Value value;
    std::string name;   // upper case
    std::string alias;  // upper case
    int up = 0;
    int slot = 0;
    std::vector<Op> ops;
    std::vector<NodePtr> kids;
    std::vector<std::string> params;  // upper case
    const Builtin* builtin = nullptr;
};

// Limits that keep a hostile or runaway expression from exhausting the stack or the memory.
inline constexpr int kMaxNesting = 128;             // parser: nested parentheses, operators, blocks
inline constexpr int kMaxEvalDepth = 1000;          // evaluator: nested evaluations, closures included
inline constexpr size_t kMaxTextBytes = 16u << 20;  // longest text the evaluator builds
inline constexpr size_t kMaxArrayItems = 1u << 20;  // largest array ASIZE/AADD/AINS make

// Name of a value's type for messages: "text", "number", ...
inline const char* typeName(const Value& v) { return Value::typeName(v.type()); }

// ---- parser.cpp ------------------------------------------------------------------------------

// The tree of an expression text. Throws SyntaxError.
NodePtr parseTree(std::string_view text);

// The tree of a closure text "{|a, b| ...}": a Block node; a bare expression becomes the body of
// a block without parameters. Throws SyntaxError.
NodePtr parseBlock(std::string_view text);

// ---- operators.cpp ---------------------------------------------------------------------------

// A binary operator of the Chain kind applied to two values: + - * / % ** as arithmetic (text
// concatenation and date arithmetic included), the rest as comparisons. Throws rt::Error for a
// type mismatch, a division by zero, a result out of range or a text longer than kMaxTextBytes.
Value binary(Op op, const Value& a, const Value& b);

// A number that carries `decimals` decimals, or none when decimals < 0.
Value numberWith(double n, int decimals);

// ---- evaluator.cpp ---------------------------------------------------------------------------

// Evaluates a tree outside any block. Errors are rt::Error.
Value evalTree(const NodePtr& root);

// The closure value of a Block node made outside any block. Made inside an rt::DataScope, it
// runs inside one whenever it is called later.
Value blockClosure(NodePtr block);

}  // namespace rt::expr
