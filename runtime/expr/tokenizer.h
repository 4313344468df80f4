// Internal to the expression code: the tokens of the language and the tokenizer that cuts an
// expression text into them (tokenizer.cpp), for the parser.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace rt::expr {

enum class Tok : unsigned char {
    End,
    Number,
    Text,
    Name,
    True,
    False,
    And,
    Or,
    Not,
    Assign,
    Eq,
    ExactEq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Dollar,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Power,
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Pipe,
    Comma,
    Arrow,
};

struct Token {
    Tok kind = Tok::End;
    size_t pos = 0;     // 1-based character position
    size_t offset = 0;  // byte offset of the lexeme
    size_t length = 0;  // bytes of the lexeme
    double number = 0;
    int decimals = -1;  // digits written after the decimal point; -1 for a whole number
};

// The tokens of src, ending with one of kind End. Positions count characters as rt::text does, so
// that a SyntaxError points where LEN and SUBSTR would. Throws SyntaxError for a character that
// begins no token, an unterminated text, a number out of range or a stray '.'.
std::vector<Token> tokenize(std::string_view src);

}  // namespace rt::expr
