// The user's menu tree as data: which folders and program entries the logged-on user sees, with
// their captions (extension marks included) and menu record numbers. The tree view is filled from
// it (orbdesk/tree.cpp).
//
// The rules: a top-level folder (PARENT "0_...") shows when the rights table (SECUREM) has an entry
// for the user (ZZUSER, padded to 8) and the folder's MAIN_CODE; the level of that entry is the
// access level of everything below it. A program entry shows when CheckUserRight grants it at that
// level; a top-level program entry is checked at level 0. Withdrawn entries (ISSTOP) are left out
// with everything below them. A folder whose key is already on the way down to it leads back into
// itself: it is shown, but not entered again.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "rules/menu.h"

namespace orbdesk {

struct MenuNode {
    long long recno = 0;  // the menu record the item stands for
    std::string caption;  // programs: with their extension mark
    bool folder = false;
    std::vector<MenuNode> children;
    // What the menu search needs of the entry (rules/menu_search.h): PARENT and KEY as stored,
    // the program code (PARASTR trimmed), the captions of every language (trimmed, no mark).
    std::string parent, key, code;
    std::array<std::string, kCaptionLanguages> captions;
};

// The tree of the logged-on user from APPMENU, SECUREM and PRGCTLM (read once each, see
// MenuSnapshotScope and BuildMemoScope). Empty when APPMENU is not open. Leaves APPMENU selected
// and standing where a walk of the top level ends: on the first entry after it.
std::vector<MenuNode> userMenuTree();

// The entries below the folder with key `cKey` for access level `nAccess`, read through SUBMENU.
std::vector<MenuNode> menuSubtree(const std::string& cKey, double nAccess);

}  // namespace orbdesk
