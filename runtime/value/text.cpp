// The rt::text helpers: lengths, cuts and padding counted in characters (UTF-8 code points, a
// byte that is not valid UTF-8 counting as one), the one UTF-8 validator of the code base, ASCII
// case mapping and the number formatting and reading rules of the runtime.
#include "value/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rt::text {

// The one character rule: a character is a well-formed UTF-8 sequence (shortest form, no
// surrogate, at most U+10FFFF); any other byte is a character of its own.
size_t charLen(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    if (n == 1 || i + n > s.size()) return 1;
    // The second byte's range excludes overlong forms, surrogates and code points above U+10FFFF.
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi) return 1;
    for (size_t k = 2; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// A byte of 0x80 or above that the character rule counts as a character of its own is one that
// begins no well-formed sequence.
size_t firstInvalidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = charLen(s, i);
        if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return i;
        i += n;
    }
    return std::string_view::npos;
}

bool validUtf8(std::string_view s) { return firstInvalidUtf8(s) == std::string_view::npos; }

namespace {

// Byte offset of the character with 0-based index `chars` (s.size() when beyond the end).
size_t byteOffset(std::string_view s, size_t chars) {
    size_t i = 0;
    while (chars > 0 && i < s.size()) {
        i += charLen(s, i);
        --chars;
    }
    return i;
}
}  // namespace

size_t length(std::string_view s) {
    size_t ascii = 0;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    if (ascii == s.size()) return ascii;
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += charLen(s, i)) ++n;
    return n;
}

std::string left(std::string_view s, size_t n) { return std::string(s.substr(0, byteOffset(s, n))); }

std::string substr(std::string_view s, size_t start0, size_t n) {
    const size_t from = byteOffset(s, start0);
    const std::string_view rest = s.substr(from);
    return std::string(rest.substr(0, byteOffset(rest, n)));
}

std::string padRight(std::string_view s, size_t n, char fill) {
    const size_t len = length(s);
    if (len >= n) return left(s, n);
    return std::string(s) + std::string(n - len, fill);
}

std::string padLeft(std::string_view s, size_t n, char fill) {
    const size_t len = length(s);
    if (len >= n) return left(s, n);
    return std::string(n - len, fill) + std::string(s);
}

std::string trimRight(std::string_view s) {
    size_t end = s.size();
    while (end > 0 && s[end - 1] == ' ') --end;
    return std::string(s.substr(0, end));
}

std::string trimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return std::string(s.substr(b));
}

std::string trim(std::string_view s) { return trimLeft(trimRight(s)); }

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string fromCodePoint(uint32_t cp) {
    std::string r;
    if (cp < 0x80) {
        r += static_cast<char>(cp);
    } else if (cp < 0x800) {
        r += static_cast<char>(0xC0 | (cp >> 6));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        r += static_cast<char>(0xE0 | (cp >> 12));
        r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        r += static_cast<char>(0xF0 | (cp >> 18));
        r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        r += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return r;
}

std::string formatNumber(double n, int width, int decimals) {
    if (decimals < 0) decimals = 0;
    if (!std::isfinite(n)) return std::string(static_cast<size_t>(std::max(width, 1)), '*');
    // Half away from zero, as users of such runtimes expect (printf alone rounds an exact tie to
    // even: 0.125 would show as 0.12).
    if (decimals <= 15) {
        const double scale = std::pow(10.0, decimals);
        const double scaled = n * scale;
        if (std::fabs(scaled) < 9e15) n = std::round(scaled) / scale;
    }
    char buf[400];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, n);
    std::string r = buf;
    // A negative number that rounds to zero is shown without its sign.
    const size_t minus = r.find('-');
    if (minus != std::string::npos && r.find_first_of("123456789") == std::string::npos) {
        r.erase(minus, 1);
        if (static_cast<int>(r.size()) < width) r.insert(0, 1, ' ');
    }
    if (width > 0 && static_cast<int>(r.size()) > width) return std::string(width, '*');
    return r;
}

double leadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
    const size_t digitsFrom = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    size_t intDigits = j - digitsFrom;
    size_t fracDigits = 0;
    if (j < s.size() && s[j] == '.') {
        size_t k = j + 1;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        fracDigits = k - j - 1;
        if (fracDigits > 0 || intDigits > 0) j = k;
    }
    if (intDigits == 0 && fracDigits == 0) return 0;
    return std::strtod(std::string(s.substr(i, j - i)).c_str(), nullptr);
}

}  // namespace rt::text
