// The public face of the expression language (expr.h): parsing into an Expression, evaluating
// one, and compiling a closure from text. The work is done by the tokenizer, the parser and the
// evaluator beside this file.
#include "expr/expr_impl.h"

namespace rt::expr {

SyntaxError::SyntaxError(const std::string& message, size_t position)
    : rt::Error(message + " at position " + std::to_string(position)), position_(position) {}

Expression Expression::parse(std::string_view text) {
    Expression e;
    e.root_ = parseTree(text);
    e.source_ = std::string(text);
    return e;
}

Value Expression::eval() const {
    if (!root_) throw Error("empty expression");
    return evalTree(root_);
}

Value evaluate(std::string_view text) { return evalTree(parseTree(text)); }

Value compileBlock(std::string_view text) { return blockClosure(parseBlock(text)); }

}  // namespace rt::expr
