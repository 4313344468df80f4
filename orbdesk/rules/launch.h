// The launch rule: what starting a menu entry (from the tree or through a shortcut) or one of the
// runner's built-in forms does. The rule decides; the launcher carries the decision out
// (orbdesk/launching.cpp), putting the session password into its place at the last moment.
//
// A command beginning with "EXP:" is evaluated. Any other command names a program file of the
// client directory: when it exists, it is started with ten values (path, log-in id ZZLOGID, user
// ZZUSER, password, language, PARASTR, MAIN_CODE, mp1, mp2, mp3; each mp value the menu record's
// field of that name, else the dynamic variable, else nil); when it does not, "ModuleNotFd" is said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "value/value.h"

namespace rt::table {
class Table;
}

namespace orbdesk {

struct Launch {
    enum class Kind {
        Evaluate,       // evaluate `command` (with its "EXP:" prefix)
        ModuleMissing,  // the program file does not exist: say "ModuleNotFd"
        Start,          // start the program values[0] with `values`
    };
    Kind kind = Kind::ModuleMissing;
    std::string command;
    // The start-up values in order; the password's place (kPasswordSlot) is left nil.
    std::vector<rt::Value> values;
    // The started program may send a changed password back (the change-password form).
    bool passwordComesBack = false;
};

// The position of the password among a start's values.
inline constexpr std::size_t kPasswordSlot = 3;

// The launch of the menu record `menu` stands on, with the language `nLang`.
Launch launchOfEntry(const rt::table::Table& menu, const rt::Value& nLang);

// The launch of the menu runner (QUICKHOP.EXE of the client directory) with a method (program code
// of a form) and its main code, in the session language: values path, ZZLOGID, ZZUSER, password,
// ZZLANG, method, main code.
Launch launchOfRunner(const std::string& method, const std::string& mainCode, bool passwordComesBack = false);

// Selects APPMENU and goes to the record `recno` of a tree item. True when it is an entry that can
// be started: recno above 0, no folder, not withdrawn. False (APPMENU selected when it is open)
// otherwise.
bool goToTreeEntry(long long recno);

// The menu index's key of the entry a shortcut record stands for: PARENT as stored, KEY without
// blanks padded on the left with zeros to 10 characters.
std::string shortcutSeekValue(const rt::table::Table& shortcut);

// Goes to the shortcut record `shortcutRecno` (USERMENU) and seeks its menu entry in APPMENU. True
// when APPMENU stands on an entry that can be started; false when the shortcut record or the menu
// entry is gone, or the entry is a folder or withdrawn.
bool goToShortcutEntry(int64_t shortcutRecno);

}  // namespace orbdesk
