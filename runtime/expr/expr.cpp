// The expression language: tokenizer, recursive-descent parser and tree-walking evaluator.
//
// The parser never recurses without counting (kMaxNesting), and chains of operators of one
// precedence level become one node with many operands instead of a deep tree, so neither parsing,
// evaluating nor destroying a tree can exhaust the stack whatever the input. Evaluation counts its
// own depth as well (kMaxEvalDepth), which stops closures that call themselves without end.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "expr/expr_impl.h"
#include "symbols/symbols.h"

namespace rt::expr {

SyntaxError::SyntaxError(const std::string& message, size_t position)
    : rt::Error(message + " at position " + std::to_string(position)), position_(position) {}

// ---- helpers shared with the built-ins and the translator -------------------------------------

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

const char* typeName(const Value& v) { return Value::typeName(v.type()); }

size_t charLen(std::string_view s, size_t i) { return text::left(s.substr(i), 1).size(); }

bool validUtf8(std::string_view s) {
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c == 0xE0) n = 3, lo = 0xA0;            // no overlong forms
        else if (c == 0xED) n = 3, hi = 0x9F;            // no surrogates
        else if (c >= 0xE1 && c <= 0xEF) n = 3;
        else if (c == 0xF0) n = 4, lo = 0x90;            // no overlong forms
        else if (c == 0xF4) n = 4, hi = 0x8F;            // nothing above U+10FFFF
        else if (c >= 0xF1 && c <= 0xF3) n = 4;
        else return false;
        if (i + n > s.size()) return false;
        if (byte(i + 1) < lo || byte(i + 1) > hi) return false;
        for (size_t k = 2; k < n; ++k)
            if ((byte(i + k) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

namespace {

// ---- tokenizer --------------------------------------------------------------------------------

enum class Tok : unsigned char {
    End, Number, Text, Name, True, False, And, Or, Not, Assign,
    Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Dollar, Plus, Minus, Star, Slash, Percent, Power,
    LParen, RParen, LBracket, RBracket, LBrace, RBrace, Pipe, Comma, Arrow,
};

struct Token {
    Tok kind = Tok::End;
    size_t pos = 0;     // 1-based character position
    size_t offset = 0;  // byte offset of the lexeme
    size_t length = 0;  // bytes of the lexeme
    double number = 0;
    int decimals = -1;  // digits written after the decimal point; -1 for a whole number
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

class Lexer {
public:
    explicit Lexer(std::string_view src) : s_(src) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        for (;;) {
            size_t j = i_;
            while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t' || s_[j] == '\r' || s_[j] == '\n')) ++j;
            moveTo(j);
            Token t;
            t.offset = i_;
            t.pos = chars_ + 1;
            if (i_ == s_.size()) {
                out.push_back(t);
                return out;
            }
            const size_t end = scan(t);
            t.length = end - i_;
            moveTo(end);
            out.push_back(t);
        }
    }

private:
    std::string_view s_;
    size_t i_ = 0;      // byte offset
    size_t chars_ = 0;  // characters before i_

    // Every token and every run of blanks ends before an ASCII byte or at the end, so counting
    // characters piecewise agrees with counting them over the whole text.
    void moveTo(size_t j) {
        while (i_ < j) {
            i_ += std::min(charLen(s_, i_), j - i_);
            ++chars_;
        }
    }

    char at(size_t j) const { return j < s_.size() ? s_[j] : '\0'; }

    [[noreturn]] void badCharacter(size_t pos) const {
        const auto c = static_cast<unsigned char>(s_[i_]);
        std::string shown;
        if (c > 0x20 && c < 0x7F) {
            shown = std::string("'") + static_cast<char>(c) + "'";
        } else if (const size_t n = charLen(s_, i_); n > 1) {
            shown = "'" + std::string(s_.substr(i_, n)) + "'";
        } else {
            static const char* hex = "0123456789ABCDEF";
            shown = std::string("0x") + hex[c >> 4] + hex[c & 15];
        }
        throw SyntaxError("unexpected character " + shown, pos);
    }

    // Recognises the token at i_ and returns the byte offset just after it.
    size_t scan(Token& t) const {
        const char c = s_[i_];
        if (isDigit(c) || (c == '.' && isDigit(at(i_ + 1)))) return number(t);
        if (c == '.') return dotted(t);
        if (isNameStart(c)) {
            size_t j = i_ + 1;
            while (j < s_.size() && isNameChar(s_[j])) ++j;
            t.kind = Tok::Name;
            return j;
        }
        if (c == '\'' || c == '"') {
            const size_t close = s_.find(c, i_ + 1);
            if (close == std::string_view::npos) throw SyntaxError("unterminated text", t.pos);
            t.kind = Tok::Text;
            return close + 1;
        }
        const char d = at(i_ + 1);
        const auto one = [&](Tok k) { t.kind = k; return i_ + 1; };
        const auto two = [&](Tok k) { t.kind = k; return i_ + 2; };
        switch (c) {
            case ':':
                if (d == '=') return two(Tok::Assign);
                badCharacter(t.pos);
            case '=': return d == '=' ? two(Tok::ExactEq) : one(Tok::Eq);
            case '!': return d == '=' ? two(Tok::Ne) : one(Tok::Not);
            case '<':
                if (d == '=') return two(Tok::Le);
                if (d == '>') return two(Tok::Ne);
                return one(Tok::Lt);
            case '>': return d == '=' ? two(Tok::Ge) : one(Tok::Gt);
            case '#': return one(Tok::Ne);
            case '$': return one(Tok::Dollar);
            case '+': return one(Tok::Plus);
            case '-': return d == '>' ? two(Tok::Arrow) : one(Tok::Minus);
            case '*': return d == '*' ? two(Tok::Power) : one(Tok::Star);
            case '^': return one(Tok::Power);
            case '/': return one(Tok::Slash);
            case '%': return one(Tok::Percent);
            case '(': return one(Tok::LParen);
            case ')': return one(Tok::RParen);
            case '[': return one(Tok::LBracket);
            case ']': return one(Tok::RBracket);
            case '{': return one(Tok::LBrace);
            case '}': return one(Tok::RBrace);
            case '|': return one(Tok::Pipe);
            case ',': return one(Tok::Comma);
            default: badCharacter(t.pos);
        }
    }

    size_t number(Token& t) const {
        size_t j = i_;
        while (j < s_.size() && isDigit(s_[j])) ++j;
        if (at(j) == '.' && isDigit(at(j + 1))) {
            const size_t fraction = ++j;
            while (j < s_.size() && isDigit(s_[j])) ++j;
            t.decimals = static_cast<int>(j - fraction);
        }
        double value = 0;
        const auto [end, ec] = std::from_chars(s_.data() + i_, s_.data() + j, value);
        if (ec != std::errc() || end != s_.data() + j || !std::isfinite(value))
            throw SyntaxError("number out of range", t.pos);
        t.kind = Tok::Number;
        t.number = value;
        return j;
    }

    // .T. .F. .Y. .N. .AND. .OR. .NOT.
    size_t dotted(Token& t) const {
        size_t j = i_ + 1;
        while (j < s_.size() && isNameStart(s_[j]) && s_[j] != '_') ++j;
        if (at(j) == '.') {
            const std::string word = text::upper(s_.substr(i_ + 1, j - i_ - 1));
            Tok k = Tok::End;
            if (word == "T" || word == "Y") k = Tok::True;
            else if (word == "F" || word == "N") k = Tok::False;
            else if (word == "AND") k = Tok::And;
            else if (word == "OR") k = Tok::Or;
            else if (word == "NOT") k = Tok::Not;
            if (k != Tok::End) {
                t.kind = k;
                return j + 1;
            }
        }
        throw SyntaxError("unexpected '.'", t.pos);
    }
};

// ---- parser -----------------------------------------------------------------------------------

std::shared_ptr<Node> makeNode(Node::Kind kind, size_t pos) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->pos = pos;
    return n;
}

class Parser {
public:
    explicit Parser(std::string_view src) : src_(src), toks_(Lexer(src).run()) {}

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

// ---- evaluator --------------------------------------------------------------------------------

// The parameters of one call of a block. Blocks created inside it keep the frame alive.
struct Frame {
    std::vector<Value> slots;
    std::shared_ptr<Frame> parent;
};
using FramePtr = std::shared_ptr<Frame>;

Value eval(const NodePtr& node, const FramePtr& env);

// A block keeps the restriction of the code that made it: one made by code from data runs as
// code from data wherever and whenever it is called (a handler, a stored variable).
class BlockClosure final : public Closure {
public:
    BlockClosure(NodePtr block, FramePtr env)
        : block_(std::move(block)), env_(std::move(env)), fromData_(inDataScope()) {}

    Value call(Args args) const override {
        std::optional<DataScope> scope;
        if (fromData_) scope.emplace();
        auto frame = std::make_shared<Frame>();
        frame->slots.resize(block_->params.size());
        for (size_t i = 0; i < frame->slots.size() && i < args.size(); ++i) frame->slots[i] = args[i];
        frame->parent = env_;
        Value result;
        for (const NodePtr& e : block_->kids) result = eval(e, frame);
        return result;
    }

private:
    NodePtr block_;
    FramePtr env_;
    bool fromData_;
};

struct ResolverSlot {
    std::mutex mutex;
    std::shared_ptr<const FieldResolver> resolver;
};

ResolverSlot& resolverSlot() {
    static ResolverSlot slot;
    return slot;
}

std::shared_ptr<const FieldResolver> currentResolver() {
    ResolverSlot& s = resolverSlot();
    std::lock_guard lock(s.mutex);
    return s.resolver;
}

thread_local int evalDepth = 0;

class EvalDepth {
public:
    EvalDepth() {
        if (++evalDepth > kMaxEvalDepth) {
            --evalDepth;
            throw Error("expression evaluation nested too deeply");
        }
    }
    ~EvalDepth() { --evalDepth; }
    EvalDepth(const EvalDepth&) = delete;
    EvalDepth& operator=(const EvalDepth&) = delete;
};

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

Value numberWith(double n, int decimals) { return decimals >= 0 ? Value::number(n, decimals) : Value(n); }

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

Value arithmetic(Op op, const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) {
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
    if (op == Op::Add) {
        if (a.isText() && b.isText()) return Value(concat(a.text(), b.text()));
        if (a.isDate() && b.isNumber()) return addDays(a.date(), b.number());
        if (a.isNumber() && b.isDate()) return addDays(b.date(), a.number());
    } else if (op == Op::Sub) {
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

// A logical operand of .AND., .OR., .NOT. or IIF; nil counts as false.
bool condition(const Value& v, const char* what) {
    if (!v.isLogical() && !v.isNil())
        throw Error(std::string(what) + ": expected a logical, got a " + typeName(v));
    return v.truth();
}

Frame& frameOf(const Node& n, const FramePtr& env) {
    Frame* f = env.get();
    for (int k = 0; f && k < n.up; ++k) f = f->parent.get();
    if (!f) throw Error("parameter " + n.name + " used outside its block");
    return *f;
}

// The array and the 0-based position an Index node designates.
struct Element {
    Value::ArrayRef array;
    size_t index;
};

size_t checkedIndex(const Value& container, const Value& subscript) {
    if (!container.isArray()) throw Error(std::string("subscript of a ") + typeName(container) + ", not an array");
    if (!subscript.isNumber()) throw Error(std::string("array subscript must be a number, got a ") + typeName(subscript));
    const double i = std::trunc(subscript.number());
    const size_t size = container.items().size();
    if (!(i >= 1 && i <= static_cast<double>(size)))
        throw Error("array subscript " + text::trim(Value(i).toText()) + " out of range 1.." + std::to_string(size));
    return static_cast<size_t>(i) - 1;
}

Element element(const Node& n, const FramePtr& env) {
    Value container = eval(n.kids[0], env);
    for (size_t k = 1;; ++k) {
        const size_t i = checkedIndex(container, eval(n.kids[k], env));
        if (k + 1 == n.kids.size()) return {container.arrayRef(), i};
        Value inner = container.items()[i];
        container = std::move(inner);
    }
}

Value assign(const Node& n, const FramePtr& env) {
    const Node& target = *n.kids[0];
    switch (target.kind) {
        case Node::Kind::Param: {
            Value v = eval(n.kids[1], env);
            frameOf(target, env).slots[static_cast<size_t>(target.slot)] = v;
            return v;
        }
        case Node::Kind::Index: {
            const Element e = element(target, env);
            Value v = eval(n.kids[1], env);
            // Evaluating the value may have resized the array.
            if (e.index >= e.array->size()) throw Error("array subscript out of range after assignment");
            (*e.array)[e.index] = v;
            return v;
        }
        default: {
            Value v = eval(n.kids[1], env);
            vars().set(target.name, v);
            return v;
        }
    }
}

Value variable(const Node& n) {
    if (const auto resolver = currentResolver())
        if (std::optional<Value> v = (*resolver)("", n.name)) return std::move(*v);
    if (std::optional<Value> v = vars().find(n.name)) return std::move(*v);
    throw Error("unknown name " + n.name);
}

Value field(const Node& n) {
    if (const auto resolver = currentResolver())
        if (std::optional<Value> v = (*resolver)(n.alias, n.name)) return std::move(*v);
    throw Error("unknown field " + n.alias + "->" + n.name);
}

Value call(const Node& n, const FramePtr& env) {
    ValueList args;
    args.reserve(n.kids.size());
    for (const NodePtr& a : n.kids) args.push_back(eval(a, env));
    const Builtin* b = n.builtin;
    if (!b) return routines().call(n.name, Args(args));
    const int count = static_cast<int>(args.size());
    if (count < b->minArgs || (b->maxArgs >= 0 && count > b->maxArgs)) {
        std::string want = std::to_string(b->minArgs);
        if (b->maxArgs < 0) want += " or more";
        else if (b->maxArgs != b->minArgs) want += " to " + std::to_string(b->maxArgs);
        throw Error(n.name + ": expected " + want + " arguments, got " + std::to_string(count));
    }
    return b->fn(Args(args));
}

Value unaryOp(const Node& n, const FramePtr& env) {
    const Value v = eval(n.kids[0], env);
    const Op op = n.ops[0];
    if (op == Op::Not) return Value(!condition(v, ".NOT."));
    if (!v.isNumber()) throw Error(std::string("type mismatch: ") + opText(op) + typeName(v));
    return op == Op::Neg ? numberWith(-v.number(), v.decimals()) : v;
}

Value logicOp(const Node& n, const FramePtr& env) {
    const bool isOr = n.ops[0] == Op::Or;
    for (const NodePtr& k : n.kids)
        if (condition(eval(k, env), opText(n.ops[0])) == isOr) return Value(isOr);
    return Value(!isOr);
}

Value chainOp(const Node& n, const FramePtr& env) {
    Value acc = eval(n.kids[0], env);
    for (size_t i = 0; i < n.ops.size(); ++i) acc = binary(n.ops[i], acc, eval(n.kids[i + 1], env));
    return acc;
}

Value eval(const NodePtr& node, const FramePtr& env) {
    EvalDepth depth;
    const Node& n = *node;
    switch (n.kind) {
        case Node::Kind::Literal: return n.value;
        case Node::Kind::ArrayLit: {
            ValueList items;
            items.reserve(n.kids.size());
            for (const NodePtr& k : n.kids) items.push_back(eval(k, env));
            return Value::array(std::move(items));
        }
        case Node::Kind::Block: return Value(std::shared_ptr<const Closure>(std::make_shared<BlockClosure>(node, env)));
        case Node::Kind::Variable: return variable(n);
        case Node::Kind::Param: return frameOf(n, env).slots[static_cast<size_t>(n.slot)];
        case Node::Kind::Field: return field(n);
        case Node::Kind::Assign: return assign(n, env);
        case Node::Kind::Unary: return unaryOp(n, env);
        case Node::Kind::Chain: return chainOp(n, env);
        case Node::Kind::Logic: return logicOp(n, env);
        case Node::Kind::Call: return call(n, env);
        case Node::Kind::IIf: return eval(n.kids[condition(eval(n.kids[0], env), n.name.c_str()) ? 1 : 2], env);
        case Node::Kind::Index: {
            const Element e = element(n, env);
            return (*e.array)[e.index];
        }
    }
    throw Error("unknown expression node");
}

NodePtr parseTree(std::string_view text) { return Parser(text).parseAll(); }

}  // namespace

// ---- interface --------------------------------------------------------------------------------

void setFieldResolver(FieldResolver resolver) {
    std::shared_ptr<const FieldResolver> p;
    if (resolver) p = std::make_shared<const FieldResolver>(std::move(resolver));
    ResolverSlot& s = resolverSlot();
    std::lock_guard lock(s.mutex);
    s.resolver.swap(p);
}

Expression Expression::parse(std::string_view text) {
    Expression e;
    e.root_ = parseTree(text);
    e.source_ = std::string(text);
    return e;
}

Value Expression::eval() const {
    if (!root_) throw Error("empty expression");
    return rt::expr::eval(root_, nullptr);
}

Value evaluate(std::string_view text) { return eval(parseTree(text), nullptr); }

Value compileBlock(std::string_view text) {
    NodePtr root = parseTree(text);
    if (root->kind != Node::Kind::Block) {
        auto block = makeNode(Node::Kind::Block, root->pos);
        block->kids = {root};
        root = block;
    }
    return Value(std::shared_ptr<const Closure>(std::make_shared<BlockClosure>(root, nullptr)));
}

}  // namespace rt::expr
