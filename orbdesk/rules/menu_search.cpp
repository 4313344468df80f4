// The menu search: folding, the index of the user's tree, matching and ranking, result lines.
#include "rules/menu_search.h"

#include <algorithm>
#include <array>

#include "value/value.h"

namespace orbdesk {

namespace {

constexpr char kSep = '\x01';  // between the texts of an entry; never in a folded word

// U+00C0 to U+017F: the folded form of each character (nullptr: kept as it is).
constexpr std::array<const char*, 0x180 - 0xC0> kLatin = {
    "a", "a", "a",  "a",  "a", "a", "ae", "c",     "e", "e", "e", "e", "i", "i", "i",  "i",   // U+00C0
    "d", "n", "o",  "o",  "o", "o", "o",  nullptr, "o", "u", "u", "u", "u", "y", "th", "ss",  // U+00D0
    "a", "a", "a",  "a",  "a", "a", "ae", "c",     "e", "e", "e", "e", "i", "i", "i",  "i",   // U+00E0
    "d", "n", "o",  "o",  "o", "o", "o",  nullptr, "o", "u", "u", "u", "u", "y", "th", "y",   // U+00F0
    "a", "a", "a",  "a",  "a", "a", "c",  "c",     "c", "c", "c", "c", "c", "c", "d",  "d",   // U+0100
    "d", "d", "e",  "e",  "e", "e", "e",  "e",     "e", "e", "e", "e", "g", "g", "g",  "g",   // U+0110
    "g", "g", "g",  "g",  "h", "h", "h",  "h",     "i", "i", "i", "i", "i", "i", "i",  "i",   // U+0120
    "i", "i", "ij", "ij", "j", "j", "k",  "k",     "k", "l", "l", "l", "l", "l", "l",  "l",   // U+0130
    "l", "l", "l",  "n",  "n", "n", "n",  "n",     "n", "n", "n", "n", "o", "o", "o",  "o",   // U+0140
    "o", "o", "oe", "oe", "r", "r", "r",  "r",     "r", "r", "s", "s", "s", "s", "s",  "s",   // U+0150
    "s", "s", "t",  "t",  "t", "t", "t",  "t",     "u", "u", "u", "u", "u", "u", "u",  "u",   // U+0160
    "u", "u", "u",  "u",  "w", "w", "y",  "y",     "y", "z", "z", "z", "z", "z", "z",  "s",   // U+0170
};

// A byte that starts no valid character: kept as it is.
constexpr uint32_t kInvalid = 0x110000;

// The code point of the UTF-8 character at text[at] and its length in bytes; kInvalid and length
// 1 for a byte that starts no valid character.
std::pair<uint32_t, size_t> decode(std::string_view text, size_t at) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(at);
    const size_t left = text.size() - at;
    const auto cont = [&](size_t i) { return i < left && (b(at + i) & 0xC0) == 0x80; };
    if (c < 0x80) return {c, 1};
    if ((c & 0xE0) == 0xC0 && c >= 0xC2 && cont(1)) return {((c & 0x1Fu) << 6) | (b(at + 1) & 0x3Fu), 2};
    if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        const uint32_t cp = ((c & 0x0Fu) << 12) | ((b(at + 1) & 0x3Fu) << 6) | (b(at + 2) & 0x3Fu);
        if (cp >= 0x800) return {cp, 3};
    }
    if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        const uint32_t cp =
            ((c & 0x07u) << 18) | ((b(at + 1) & 0x3Fu) << 12) | ((b(at + 2) & 0x3Fu) << 6) | (b(at + 3) & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
    }
    return {kInvalid, 1};
}

// Folds one character (code point cp, its bytes `raw`) onto `out`.
template <class Emit>
void foldChar(uint32_t cp, std::string_view raw, Emit&& emit) {
    if (cp < 0x80) {
        const char c = static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
        emit(std::string_view(&c, 1));
    } else if (cp >= 0xC0 && cp < 0x180 && kLatin[cp - 0xC0]) {
        emit(std::string_view(kLatin[cp - 0xC0]));
    } else if (cp >= 0x300 && cp <= 0x36F) {
        // a combining accent: dropped
    } else if (cp == 0x1E9E) {
        emit(std::string_view("ss"));  // capital sharp s
    } else {
        emit(raw);
    }
}

// A byte that separates words: an ASCII character that is neither a letter nor a digit.
bool separates(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && !((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'));
}

void appendFolded(std::string& out, std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const auto [cp, n] = decode(text, at);
        foldChar(cp, text.substr(at, n), [&](std::string_view s) { out.append(s); });
        at += n;
    }
}

}  // namespace

std::string foldForSearch(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendFolded(out, text);
    return out;
}

FoldedText foldWithOrigins(std::string_view text) {
    FoldedText f;
    for (size_t at = 0; at < text.size();) {
        const auto [cp, n] = decode(text, at);
        // The end is captured as a value of its own: a lambda cannot capture a structured binding
        // in every compiler the tree is built with.
        foldChar(cp, text.substr(at, n), [&, end = static_cast<uint32_t>(at + n)](std::string_view s) {
            f.text.append(s);
            f.origin.insert(f.origin.end(), s.size(), {static_cast<uint32_t>(at), end});
        });
        at += n;
    }
    return f;
}

std::vector<std::string> searchWords(std::string_view query) {
    std::vector<std::string> words;
    std::string word;
    const std::string folded = foldForSearch(query);
    auto flush = [&] {
        if (!word.empty() && std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
        word.clear();
    };
    for (char c : folded) {
        if (c == ' ' || c == '\t' || c == '\\' || c == '/' || c == kSep)
            flush();
        else
            word += c;
    }
    flush();
    return words;
}

std::string entryIdentity(std::string_view parent, std::string_view key) {
    return rt::text::trimRight(parent) + "|" + rt::text::padLeft(rt::text::trim(key), 10, '0');
}

// ---- the index -------------------------------------------------------------------------------------

void MenuSearchIndex::clear() { *this = MenuSearchIndex(); }

namespace {

// Entries and folders below the nodes, and the bytes of their captions and codes.
void countNodes(const std::vector<MenuNode>& nodes, size_t& entries, size_t& folders, size_t& bytes) {
    for (const MenuNode& n : nodes) {
        (n.folder ? folders : entries) += 1;
        bytes += n.code.size() + 5;
        for (const std::string& c : n.captions) bytes += c.size();
        countNodes(n.children, entries, folders, bytes);
    }
}

}  // namespace

void MenuSearchIndex::build(const std::vector<MenuNode>& tree) {
    clear();
    size_t entries = 0, folders = 0, bytes = 0;
    countNodes(tree, entries, folders, bytes);
    entries_.reserve(entries);
    entryText_.reserve(entries + 1);
    text_.reserve(bytes);
    folderText_.reserve(folders);
    folderParent_.reserve(folders);
    folderPath_.reserve(folders);
    byIdentity_.reserve(entries);
    for (const MenuNode& node : tree) add(node, -1);
    entryText_.push_back(static_cast<uint32_t>(text_.size()));
    text_.shrink_to_fit();
    folderBlock_.shrink_to_fit();
}

void MenuSearchIndex::add(const MenuNode& node, int folder) {
    std::string& block = node.folder ? folderBlock_ : text_;
    const size_t begin = block.size();
    block += kSep;
    for (const std::string& caption : node.captions) {
        appendFolded(block, caption);
        block += kSep;
    }
    if (node.folder) {
        const int self = static_cast<int>(folderParent_.size());
        folderText_.emplace_back(static_cast<uint32_t>(begin), static_cast<uint32_t>(block.size()));
        folderParent_.push_back(folder);
        folderPath_.push_back(folder < 0 ? node.caption
                                         : folderPath_[static_cast<size_t>(folder)] + "\\" + node.caption);
        for (const MenuNode& child : node.children) add(child, self);
        return;
    }
    appendFolded(text_, node.code);
    text_ += kSep;
    entryText_.push_back(static_cast<uint32_t>(begin));
    SearchEntry& e = entries_.emplace_back();
    e.recno = node.recno;
    e.caption = node.caption;
    e.code = node.code;
    e.folder = folder;
    byIdentity_.emplace(entryIdentity(node.parent, node.key), entries_.size() - 1);
}

void MenuSearchIndex::setShortcuts(const std::vector<std::string>& identities) {
    for (SearchEntry& e : entries_) e.shortcut = false;
    for (const std::string& id : identities)
        if (auto i = byIdentity(id)) entries_[*i].shortcut = true;
}

const std::string& MenuSearchIndex::foldersOf(size_t i) const {
    static const std::string none;
    const int f = entries_[i].folder;
    return f < 0 ? none : folderPath_[static_cast<size_t>(f)];
}

std::optional<size_t> MenuSearchIndex::byIdentity(const std::string& identity) const {
    auto it = byIdentity_.find(identity);
    if (it == byIdentity_.end()) return std::nullopt;
    return it->second;
}

std::string_view MenuSearchIndex::ownText(size_t i) const {
    return std::string_view(text_).substr(entryText_[i], entryText_[i + 1] - entryText_[i]);
}

std::string_view MenuSearchIndex::folderText(size_t f) const {
    const auto [begin, end] = folderText_[f];
    return std::string_view(folderBlock_).substr(begin, end - begin);
}

int MenuSearchIndex::rankOf(size_t i, const std::vector<std::string>& words) const {
    const std::string_view own = ownText(i);
    // The code is the last text: between the last two separators.
    const size_t codeBegin = own.rfind(kSep, own.size() - 2) + 1;
    const std::string_view code = own.substr(codeBegin, own.size() - 1 - codeBegin);
    const std::string_view captions = own.substr(0, codeBegin);
    int rank = 3;
    for (const std::string& w : words) {
        if (w == code) return 0;
        for (size_t at = captions.find(w); at != std::string_view::npos && rank > 1; at = captions.find(w, at + 1)) {
            if (captions[at - 1] == kSep)
                rank = 1;
            else if (separates(captions[at - 1]))
                rank = 2;
        }
    }
    return rank;
}

std::vector<MenuSearchIndex::Ranked> MenuSearchIndex::matches(const std::vector<std::string>& words) const {
    std::vector<Ranked> found;
    if (words.empty() || entries_.empty()) return found;
    // The longest word first: it leaves the fewest entries for the others.
    std::vector<const std::string*> order;
    for (const std::string& w : words) order.push_back(&w);
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
    // For each word, the folders that hold it themselves or above them (a parent comes before
    // its folders, so one pass carries a hit down).
    const size_t folders = folderParent_.size();
    std::vector<std::vector<char>> folderHit(order.size(), std::vector<char>(folders, 0));
    for (size_t k = 0; k < order.size(); ++k)
        for (size_t f = 0; f < folders; ++f) {
            const int p = folderParent_[f];
            folderHit[k][f] = (p >= 0 && folderHit[k][static_cast<size_t>(p)]) ||
                              folderText(f).find(*order[k]) != std::string_view::npos;
        }
    const std::string_view all(text_);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const int f = entries_[i].folder;
        const std::string_view own = all.substr(entryText_[i], entryText_[i + 1] - entryText_[i]);
        bool every = true;
        for (size_t k = 0; k < order.size() && every; ++k)
            every = (f >= 0 && folderHit[k][static_cast<size_t>(f)]) || own.find(*order[k]) != std::string_view::npos;
        if (every) found.push_back({i, 0});
    }
    return found;
}

size_t MenuSearchIndex::count(std::string_view query) const { return matches(searchWords(query)).size(); }

std::vector<size_t> MenuSearchIndex::find(std::string_view query, size_t limit) const {
    const std::vector<std::string> words = searchWords(query);
    std::vector<Ranked> found = matches(words);
    // Ranks 0 to 3, a shortcut before the rest on each: eight places, the tree's order kept in each.
    std::array<std::vector<size_t>, 8> places;
    for (Ranked& r : found) {
        const int place = rankOf(r.entry, words) * 2 + (entries_[r.entry].shortcut ? 0 : 1);
        places[static_cast<size_t>(place)].push_back(r.entry);
    }
    std::vector<size_t> best;
    for (const auto& place : places)
        for (size_t i : place) {
            if (best.size() >= limit) return best;
            best.push_back(i);
        }
    return best;
}

SearchLine MenuSearchIndex::lineOf(size_t i, std::string_view query) const {
    const SearchEntry& e = entries_[i];
    SearchLine line;
    line.text = e.caption;
    if (e.folder >= 0) line.text += "  \u2013  " + foldersOf(i);
    if (!e.code.empty()) line.text += "  (" + e.code + ")";
    const std::vector<std::string> words = searchWords(query);
    if (words.empty()) return line;
    const FoldedText folded = foldWithOrigins(line.text);
    std::vector<std::pair<size_t, size_t>> marks;
    for (const std::string& w : words)
        for (size_t at = folded.text.find(w); at != std::string::npos; at = folded.text.find(w, at + 1))
            marks.emplace_back(folded.origin[at].first, folded.origin[at + w.size() - 1].second);
    std::sort(marks.begin(), marks.end());
    for (const auto& m : marks) {
        if (!line.marks.empty() && m.first <= line.marks.back().second)
            line.marks.back().second = std::max(line.marks.back().second, m.second);
        else
            line.marks.push_back(m);
    }
    return line;
}

}  // namespace orbdesk
