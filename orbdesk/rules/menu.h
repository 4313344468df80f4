// The menu table as the launcher reads it: one entry's fields, the caption field of the session
// language, and the entries below a folder. While a tree build runs the menu is read once into a
// snapshot (MenuSnapshotScope) and the entries below a folder come from it; otherwise they come
// from a seek and walk of the work area SUBMENU.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "value/value.h"

namespace rt::table {
class Table;
}

namespace orbdesk {

// The number of caption languages of a menu table (LANG0 to LANG2).
inline constexpr int kCaptionLanguages = 3;

// A menu entry as the tree build needs it.
struct MenuRow {
    long long recno = 0;
    std::string parent, key, mainCode, code, caption;  // code: PARASTR trimmed; caption: trimmed
    bool node = false, stop = false;                   // ISNODE (a folder), ISSTOP (withdrawn)
    // The captions of every language, trimmed (empty where the table has no field for one).
    std::array<std::string, kCaptionLanguages> captions;
};

// The caption field of the session language in a menu or shortcut table: "LANG" + ZZLANG's
// digits; a language the table has no field for shows the captions of language 0 ("LANG0").
std::string CaptionField(const rt::table::Table& t);

// The current record of a menu table, its caption from the field `captionName`.
MenuRow readMenuRow(const rt::table::Table& menu, const std::string& captionName);

// The menu read once, in the order of the menu's index (PARENT first, then the key): a seek on it
// is a search in memory, so a tree costs one walk of the table instead of two reads per folder.
// The entries below a folder are those a seek on its key and the walk after it find: from the
// first entry whose PARENT is not below the key, while PARENT begins with the key (a fixed-width
// PARENT leads the index key, so comparing it orders the entries as the index does).
struct MenuSnapshot {
    bool active = false;
    std::vector<MenuRow> rows;

    // The first row whose PARENT is not below `key` (compared over the key's length).
    std::vector<MenuRow>::const_iterator seek(const std::string& key) const;
};

// The snapshot of the running tree build; inactive (and empty) outside one.
const MenuSnapshot& menuSnapshot();

// Reads `menu` (walked from the top in its index order) into the snapshot for the scope's life.
// Leaves `menu` at its end.
class MenuSnapshotScope {
public:
    explicit MenuSnapshotScope(rt::table::Table& menu);
    ~MenuSnapshotScope();
    MenuSnapshotScope(const MenuSnapshotScope&) = delete;
    MenuSnapshotScope& operator=(const MenuSnapshotScope&) = delete;
};

// The entries below a folder with key `cKey`, in index order: from the snapshot while one is
// active, else by a seek and walk of SUBMENU, which is selected and left on the record it stood on.
std::vector<MenuRow> childrenOf(const std::string& cKey);

}  // namespace orbdesk
