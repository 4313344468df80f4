// The launcher's control ids and the tree's icon resources: the numbers by which the main window's
// controls are made and found again (GETOBJECTXBP, GETDATAXBP, SETFOCUSXBP, ...).
#pragma once

namespace orbdesk {

// ---- main window controls ---------------------------------------------------------------------
inline constexpr int kPathBar = 200;       // read-only text box: the marked entry's path
inline constexpr int kTree = 201;          // the menu tree
inline constexpr int kShortcutList = 202;  // the personal shortcuts
inline constexpr int kButtonAdd = 301;     // adds the marked entry as a shortcut
inline constexpr int kButtonRemove = 303;  // removes the selected shortcut
inline constexpr int kDateLabel = 312;     // date and weekday, refreshed by the event loop
inline constexpr int kSearchField = 204;   // the menu search above the tree
inline constexpr int kSearchList = 205;    // its results, open under it while searching

// ---- button groups ----------------------------------------------------------------------------
inline constexpr int kButtonKvex0011 = 208;        // hands the window to KVEX0011
inline constexpr int kButtonUpgrade = 210;         // system upgrade (with the right for it)
inline constexpr int kButtonLogOff = 211;          // log off (not after an automatic log-on)
inline constexpr int kButtonChangePassword = 212;  // change password (not after an automatic log-on)
inline constexpr int kButtonQuit = 213;            // quit

// ---- tree icons (resources of the launcher) ---------------------------------------------------
inline constexpr int kIconFolder = 103;          // a folder, plain and marked
inline constexpr int kIconFolderExpanded = 102;  // an open folder
inline constexpr int kIconProgram = 104;         // a program entry

}  // namespace orbdesk
