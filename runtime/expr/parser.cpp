// The recursive-descent parser of the expression language: from the tokens to the immutable tree
// of Nodes that the evaluator walks and the key translator reads.
//
// The parser never recurses without counting (kMaxNesting), and chains of operators of one
// precedence level become one node with many operands instead of a deep tree, so neither parsing,
// evaluating nor destroying a tree can exhaust the stack whatever the input.
#include <algorithm>
#include <optional>
#include <string>

#include "expr/expr_impl.h"
#include "expr/tokenizer.h"

namespace rt::expr {
namespace {

std::shared_ptr<Node> makeNode(Node::Kind kind, size_t pos) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->pos = pos;
    return n;
}

class Parser {
public:
    explicit Parser(std::string_view src) : src_(src), toks_(tokenize(src)) {}

    NodePtr parseAll() {
        if (peek().kind == Tok::End) throw SyntaxError("empty expression", 1);
        NodePtr root = assignment();
        if (peek().kind != Tok::End) unexpected(peek());
        return root;
    }

private:
    std::string_view src_;
    std::vector<Token> toks_;
    size_t i_ = 0;
    int depth_ = 0;
    std::vector<std::vector<std::string>> scopes_;  // parameters of the enclosing blocks

    class Nest {
    public:
        explicit Nest(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxNesting) throw SyntaxError("expression nested too deeply", p_.peek().pos);
        }
        ~Nest() { --p_.depth_; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        Parser& p_;
    };

    const Token& peek() const { return toks_[i_]; }
    const Token& peekNext() const { return toks_[std::min(i_ + 1, toks_.size() - 1)]; }
    const Token& next() {
        const Token& t = toks_[i_];
        if (t.kind != Tok::End) ++i_;
        return t;
    }
    bool accept(Tok k) {
        if (peek().kind != k) return false;
        next();
        return true;
    }
    void expect(Tok k, const char* what) {
        if (!accept(k)) throw SyntaxError(std::string("expected ") + what, peek().pos);
    }
    std::string_view lexeme(const Token& t) const { return src_.substr(t.offset, t.length); }

    [[noreturn]] void unexpected(const Token& t) const {
        if (t.kind == Tok::End) throw SyntaxError("unexpected end of expression", t.pos);
        std::string shown(lexeme(t));
        if (text::length(shown) > 24) shown = text::left(shown, 21) + "...";
        if (t.kind == Tok::Text) throw SyntaxError("unexpected text " + shown, t.pos);
        throw SyntaxError("unexpected '" + shown + "'", t.pos);
    }

    // assignment := or [ ':=' assignment ]
    NodePtr assignment() {
        Nest nest(*this);
        NodePtr target = orExpr();
        if (peek().kind != Tok::Assign) return target;
        const Token& op = next();
        if (target->kind != Node::Kind::Variable && target->kind != Node::Kind::Param &&
            target->kind != Node::Kind::Index)
            throw SyntaxError("cannot assign to this expression", op.pos);
        auto n = makeNode(Node::Kind::Assign, target->pos);
        n->kids = {target, assignment()};
        return n;
    }

    NodePtr logic(Tok tok, Op op, NodePtr (Parser::*operand)()) {
        NodePtr first = (this->*operand)();
        if (peek().kind != tok) return first;
        auto n = makeNode(Node::Kind::Logic, first->pos);
        n->ops = {op};
        n->kids.push_back(first);
        while (accept(tok)) n->kids.push_back((this->*operand)());
        return n;
    }

    NodePtr orExpr() { return logic(Tok::Or, Op::Or, &Parser::andExpr); }
    NodePtr andExpr() { return logic(Tok::And, Op::And, &Parser::notExpr); }

    NodePtr notExpr() {
        if (peek().kind != Tok::Not) return comparison();
        const Token& t = next();
        Nest nest(*this);
        auto n = makeNode(Node::Kind::Unary, t.pos);
        n->ops = {Op::Not};
        n->kids = {notExpr()};
        return n;
    }

    static std::optional<Op> comparisonOp(Tok k) {
        switch (k) {
            case Tok::Eq: return Op::Eq;
            case Tok::ExactEq: return Op::ExactEq;
            case Tok::Ne: return Op::Ne;
            case Tok::Lt: return Op::Lt;
            case Tok::Le: return Op::Le;
            case Tok::Gt: return Op::Gt;
            case Tok::Ge: return Op::Ge;
            case Tok::Dollar: return Op::Contains;
            default: return std::nullopt;
        }
    }
    static std::optional<Op> additiveOp(Tok k) {
        if (k == Tok::Plus) return Op::Add;
        if (k == Tok::Minus) return Op::Sub;
        return std::nullopt;
    }
    static std::optional<Op> multiplicativeOp(Tok k) {
        if (k == Tok::Star) return Op::Mul;
        if (k == Tok::Slash) return Op::Div;
        if (k == Tok::Percent) return Op::Mod;
        return std::nullopt;
    }

    // A left-associative level: its operands and operators become one Chain node.
    NodePtr chain(std::optional<Op> (*opOf)(Tok), NodePtr (Parser::*operand)()) {
        NodePtr first = (this->*operand)();
        std::optional<Op> op = opOf(peek().kind);
        if (!op) return first;
        auto n = makeNode(Node::Kind::Chain, first->pos);
        n->kids.push_back(first);
        for (; op; op = opOf(peek().kind)) {
            next();
            n->ops.push_back(*op);
            n->kids.push_back((this->*operand)());
        }
        return n;
    }

    NodePtr comparison() { return chain(&Parser::comparisonOp, &Parser::additive); }
    NodePtr additive() { return chain(&Parser::additiveOp, &Parser::multiplicative); }
    NodePtr multiplicative() { return chain(&Parser::multiplicativeOp, &Parser::power); }

    // power := unary [ ('**' | '^') power ]   (right-associative)
    NodePtr power() {
        NodePtr base = unary();
        if (peek().kind != Tok::Power) return base;
        next();
        Nest nest(*this);
        auto n = makeNode(Node::Kind::Chain, base->pos);
        n->ops = {Op::Pow};
        n->kids = {base, power()};
        return n;
    }

    NodePtr unary() {
        const Tok k = peek().kind;
        if (k == Tok::Not) {
            // A negation in operand position ("a = !b") takes the operand as far as .NOT. reaches.
            Nest nest(*this);
            return notExpr();
        }
        if (k != Tok::Minus && k != Tok::Plus) return postfix();
        const Token& t = next();
        Nest nest(*this);
        NodePtr operand = unary();
        if (operand->kind == Node::Kind::Literal && operand->value.isNumber()) {
            if (k == Tok::Plus) return operand;
            auto lit = makeNode(Node::Kind::Literal, t.pos);
            const Value& v = operand->value;
            lit->value = v.decimals() >= 0 ? Value::number(-v.number(), v.decimals()) : Value(-v.number());
            return lit;
        }
        auto n = makeNode(Node::Kind::Unary, t.pos);
        n->ops = {k == Tok::Minus ? Op::Neg : Op::Plus};
        n->kids = {operand};
        return n;
    }

    // Subscripts; a[i][j] and a[i, j] both become one Index node.
    NodePtr postfix() {
        NodePtr base = primary();
        if (peek().kind != Tok::LBracket) return base;
        auto n = makeNode(Node::Kind::Index, base->pos);
        n->kids.push_back(base);
        while (accept(Tok::LBracket)) {
            do n->kids.push_back(assignment());
            while (accept(Tok::Comma));
            expect(Tok::RBracket, "']'");
        }
        return n;
    }

    NodePtr primary() {
        const Token& t = peek();
        switch (t.kind) {
            case Tok::Number: {
                next();
                auto n = makeNode(Node::Kind::Literal, t.pos);
                n->value = t.decimals >= 0 ? Value::number(t.number, t.decimals) : Value(t.number);
                return n;
            }
            case Tok::Text: {
                next();
                auto n = makeNode(Node::Kind::Literal, t.pos);
                n->value = Value(src_.substr(t.offset + 1, t.length - 2));
                return n;
            }
            case Tok::True:
            case Tok::False: {
                next();
                auto n = makeNode(Node::Kind::Literal, t.pos);
                n->value = Value(t.kind == Tok::True);
                return n;
            }
            case Tok::Name: return name();
            case Tok::LParen: {
                next();
                NodePtr inner = assignment();
                expect(Tok::RParen, "')'");
                return inner;
            }
            case Tok::LBrace: {
                if (peekNext().kind == Tok::Pipe) return block();
                next();
                auto n = makeNode(Node::Kind::ArrayLit, t.pos);
                n->kids = list(Tok::RBrace, "'}'");
                return n;
            }
            default: unexpected(t);
        }
    }

    NodePtr name() {
        const Token& t = next();
        std::string upper = text::upper(lexeme(t));
        if (upper == "NIL") return makeNode(Node::Kind::Literal, t.pos);
        if (accept(Tok::LParen)) {
            std::vector<NodePtr> args = list(Tok::RParen, "')'");
            if (upper == "IIF" || upper == "IF") {
                if (args.size() != 3) throw SyntaxError(upper + " needs 3 arguments", t.pos);
                auto n = makeNode(Node::Kind::IIf, t.pos);
                n->name = std::move(upper);
                n->kids = std::move(args);
                return n;
            }
            auto n = makeNode(Node::Kind::Call, t.pos);
            n->builtin = findBuiltin(upper);
            n->name = std::move(upper);
            n->kids = std::move(args);
            return n;
        }
        if (accept(Tok::Arrow)) {
            const Token& f = next();
            if (f.kind != Tok::Name) throw SyntaxError("expected a field name after '->'", f.pos);
            auto n = makeNode(Node::Kind::Field, t.pos);
            n->alias = std::move(upper);
            n->name = text::upper(lexeme(f));
            return n;
        }
        for (size_t k = scopes_.size(); k-- > 0;) {
            const auto& params = scopes_[k];
            const auto it = std::find(params.begin(), params.end(), upper);
            if (it != params.end()) {
                auto n = makeNode(Node::Kind::Param, t.pos);
                n->name = std::move(upper);
                n->up = static_cast<int>(scopes_.size() - 1 - k);
                n->slot = static_cast<int>(it - params.begin());
                return n;
            }
        }
        auto n = makeNode(Node::Kind::Variable, t.pos);
        n->name = std::move(upper);
        return n;
    }

    // Arguments of a call or elements of an array literal, after the opening token. An empty
    // place ("f(a,,b)") is nil.
    std::vector<NodePtr> list(Tok close, const char* closeText) {
        std::vector<NodePtr> items;
        if (accept(close)) return items;
        for (;;) {
            if (peek().kind == Tok::Comma || peek().kind == close)
                items.push_back(makeNode(Node::Kind::Literal, peek().pos));
            else
                items.push_back(assignment());
            if (accept(Tok::Comma)) continue;
            expect(close, closeText);
            return items;
        }
    }

    // {|a, b| expr, expr}
    NodePtr block() {
        auto n = makeNode(Node::Kind::Block, peek().pos);
        next();
        next();
        if (peek().kind != Tok::Pipe) {
            for (;;) {
                const Token& p = next();
                std::string param = text::upper(lexeme(p));
                if (p.kind != Tok::Name || param == "NIL") throw SyntaxError("expected a parameter name", p.pos);
                if (std::find(n->params.begin(), n->params.end(), param) != n->params.end())
                    throw SyntaxError("parameter " + param + " is named twice", p.pos);
                n->params.push_back(std::move(param));
                if (!accept(Tok::Comma)) break;
            }
        }
        expect(Tok::Pipe, "'|'");
        scopes_.push_back(n->params);
        if (peek().kind != Tok::RBrace) {
            do n->kids.push_back(assignment());
            while (accept(Tok::Comma));
        }
        expect(Tok::RBrace, "'}'");
        scopes_.pop_back();
        return n;
    }
};

}  // namespace

NodePtr parseTree(std::string_view text) { return Parser(text).parseAll(); }

NodePtr parseBlock(std::string_view text) {
    NodePtr root = parseTree(text);
    if (root->kind == Node::Kind::Block) return root;
    auto block = makeNode(Node::Kind::Block, root->pos);
    block->kids = {root};
    return block;
}

}  // namespace rt::expr
