// The menu search: finding the program entries of the user's tree by words typed in any order.
//
// The index is made from the user's menu tree (userMenuTree), so it holds exactly the entries the
// tree shows: the same rights, no withdrawn entry, the same extension marks; folders are never
// results. An entry is found when every typed word occurs in one of its texts: the captions of
// the entry and of the folders above it, in each of the three languages, or its program code.
// Words are separated by blanks, "\" and "/". Texts and words are compared folded (foldForSearch):
// case and accents do not count; Chinese (and any other script without case) matches as typed, by
// substring.
//
// Best matches first: an entry whose program code is one of the words; then one whose caption (in
// any language) begins with a word; then one where a word begins a word of its caption; then the
// rest. On a tie the user's own shortcuts come first, then the order of the tree.
//
// The index keeps its texts folded in one block, the entry's own captions and code apart from the
// folders' (a folder's captions are searched once for everything below it), so a keystroke is one
// pass over about as many bytes as the entries' paths in one language hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rules/menu_tree.h"

namespace orbdesk {

// The text folded for comparing: ASCII and Latin letters in lower case; Latin letters with an
// accent as their plain letter (ä -> a, é -> e, ø -> o, ł -> l ...), ß and ẞ -> ss, æ -> ae,
// œ -> oe, ĳ -> ij, þ -> th; combining accents (U+0300 to U+036F) dropped; everything else as it
// is. Bytes that are no valid UTF-8 are kept as they are.
std::string foldForSearch(std::string_view text);

// The folded text with, for every folded byte, the stretch of `text` (bytes [begin, end)) of the
// character it comes from.
struct FoldedText {
    std::string text;
    std::vector<std::pair<uint32_t, uint32_t>> origin;
};
FoldedText foldWithOrigins(std::string_view text);

// The words of a query, folded, each once, in the order typed.
std::vector<std::string> searchWords(std::string_view query);

// The identity of a menu entry across tables: its PARENT and KEY as the menu's index orders them
// (PARENT without trailing blanks, KEY without blanks padded with zeros to 10 characters). A
// shortcut and a recent entry name their menu entry by it.
std::string entryIdentity(std::string_view parent, std::string_view key);

// A program entry of the index.
struct SearchEntry {
    long long recno = 0;  // the menu record
    std::string caption;  // in the session language, with the extension mark
    std::string code;     // the program code
    int folder = -1;      // the folder above it (index into the folders), -1 at the top
    bool shortcut = false;
};

// A line of the result list: the caption, the path of its folders and the code, and the stretches
// (byte offsets of `text`, end not included) where the query's words are.
struct SearchLine {
    std::string text;
    std::vector<std::pair<size_t, size_t>> marks;
};

class MenuSearchIndex {
public:
    // The index of a user's tree (its captions in the session language as the tree shows them).
    void build(const std::vector<MenuNode>& tree);
    void clear();
    // The entries that are among the user's shortcuts (identities); they come first on a tie.
    void setShortcuts(const std::vector<std::string>& identities);

    size_t size() const { return entries_.size(); }
    const SearchEntry& entry(size_t i) const { return entries_[i]; }
    std::optional<size_t> byIdentity(const std::string& identity) const;
    // The captions of the folders above an entry in the session language, "\" between them.
    const std::string& foldersOf(size_t i) const;

    // The entries the query finds, best first, at most `limit`; none for a query without words.
    std::vector<size_t> find(std::string_view query, size_t limit) const;
    // How many entries the query finds.
    size_t count(std::string_view query) const;

    // The line shown for an entry, the query's words marked (none for an empty query).
    SearchLine lineOf(size_t i, std::string_view query) const;

private:
    struct Ranked {
        size_t entry;
        int rank;
    };
    std::vector<Ranked> matches(const std::vector<std::string>& words) const;
    std::string_view ownText(size_t i) const;
    std::string_view folderText(size_t f) const;
    int rankOf(size_t i, const std::vector<std::string>& words) const;
    void add(const MenuNode& node, int folder);

    std::vector<SearchEntry> entries_;
    // Folded texts: "\x01" caption0 "\x01" caption1 "\x01" caption2 "\x01" code "\x01" of each
    // entry, one after the other; offsets into the block. The folders' the same, without a code,
    // in a block of their own.
    std::string text_;
    std::vector<uint32_t> entryText_;  // begin of entry i; entryText_[size] the end
    std::string folderBlock_;
    std::vector<std::pair<uint32_t, uint32_t>> folderText_;
    std::vector<int> folderParent_;        // in the order of the tree: a parent before its folders
    std::vector<std::string> folderPath_;  // captions from the top, the folder's own included
    std::unordered_map<std::string, size_t> byIdentity_;
};

}  // namespace orbdesk
