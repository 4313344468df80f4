// The tokenizer of the expression language: numbers, texts in ' or ", names, the dotted words
// (.T. .F. .Y. .N. .AND. .OR. .NOT.) and the operator and bracket characters.
#include "expr/tokenizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "expr/expr_impl.h"

namespace rt::expr {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

class Lexer {
public:
    explicit Lexer(std::string_view src) : s_(src) {}

    // All tokens of the text, the End token last.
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
            i_ += std::min(text::charLen(s_, i_), j - i_);
            ++chars_;
        }
    }

    char at(size_t j) const { return j < s_.size() ? s_[j] : '\0'; }

    [[noreturn]] void badCharacter(size_t pos) const {
        const auto c = static_cast<unsigned char>(s_[i_]);
        std::string shown;
        if (c > 0x20 && c < 0x7F) {
            shown = std::string("'") + static_cast<char>(c) + "'";
        } else if (const size_t n = text::charLen(s_, i_); n > 1) {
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
        return symbol(t);
    }

    // An operator or a bracket, comma or bar at i_: the offset just after it.
    size_t symbol(Token& t) const {
        const char c = s_[i_];
        const char d = at(i_ + 1);
        const auto one = [&](Tok k) {
            t.kind = k;
            return i_ + 1;
        };
        const auto two = [&](Tok k) {
            t.kind = k;
            return i_ + 2;
        };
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
            if (word == "T" || word == "Y")
                k = Tok::True;
            else if (word == "F" || word == "N")
                k = Tok::False;
            else if (word == "AND")
                k = Tok::And;
            else if (word == "OR")
                k = Tok::Or;
            else if (word == "NOT")
                k = Tok::Not;
            if (k != Tok::End) {
                t.kind = k;
                return j + 1;
            }
        }
        throw SyntaxError("unexpected '.'", t.pos);
    }
};

}  // namespace

std::vector<Token> tokenize(std::string_view src) { return Lexer(src).run(); }

}  // namespace rt::expr
