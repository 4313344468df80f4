// The shortcut store: a user's personal shortcuts in the table USERMENU (work area of that alias).
// A shortcut record copies a menu entry's PARENT, KEY and captions LANG0 to LANG2, holds its
// PARASTR in REMARK and the user id in USERID; it points at the menu entry, it holds no command.
// The list box beside the tree shows one line per shortcut (orbdesk/shortcuts.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "value/value.h"

namespace orbdesk {

// One line of the shortcut list: its text, the shortcut record's KEY and record number.
struct ShortcutLine {
    std::string text;
    rt::Value key;
    rt::Value recno;
};

// The prefix of line i of a list build: the number with at least two digits between blanks, then
// "- ". A number above 99 keeps all its digits.
std::string shortcutPrefix(size_t i);

// The prefix of a line added during a session; the list's next build numbers it.
inline constexpr const char* kAddedPrefix = "*** -";

// The line of the current record of the current work area (a shortcut record): a blank, the
// prefix, the caption of the session language, the program code in parentheses and its extension
// mark. False when there is no current table or it stands at its end.
bool currentShortcutLine(const std::string& cPrefix, ShortcutLine& line);

// The lines of the user's shortcuts in the order of USERMENU's index, numbered from 1. A user's
// records are those whose USERID equals `user` apart from trailing blanks. Empty when USERMENU is
// not open. Leaves USERMENU selected, behind the user's last record.
std::vector<ShortcutLine> userShortcutLines(const std::string& user);

// The menu entries the user's shortcuts point at (entryIdentity of their PARENT and KEY), in the
// order of USERMENU's index. Empty when USERMENU is not open. Leaves USERMENU behind the user's
// last record and the work area that was current selected again.
std::vector<std::string> userShortcutEntries(const std::string& user);

// What a change of the store came to.
struct StoreResult {
    enum class Kind {
        Nothing,      // nothing to do or nothing could be begun (ADDREC has said why)
        Done,         // written
        LockFailed,   // the record is locked by another user: nothing changed
        WriteFailed,  // the change could not be written (reason): nothing changed
        Unknown,      // the connection was lost before the write's answer came (reason): it may
                      // have been made or not; taken from the engine (Engine::takeUnknownWrite)
    };
    Kind kind = Kind::Nothing;
    std::string reason;
};

// Adds a shortcut for `user` to the menu record `menuRecno` (APPMENU): whatever the entry is (a
// folder too) and even when the user has one for it already. The new record is written whole at
// the commit; the user id is put last. Done leaves USERMENU selected on the new record.
StoreResult addShortcut(long long menuRecno, const std::string& user);

// Removes the shortcut record `recno`: locked (up to 5 attempts), marked deleted (it stays in the
// table file) and committed. The work area's locks are released in every case but Nothing.
StoreResult removeShortcut(int64_t recno);

}  // namespace orbdesk
