// The launcher Orbdesk: its entry Main (start-up, table set, log-on, main window, event loop), the
// session commands, the menu tree and its launching, the path bar, the personal shortcuts, and the
// start-up hooks of the module appsysm. The rules these parts follow without widgets (menu
// snapshot, rights, extension marks, launch rule, shortcut store) are in rules/ (library
// orbdesk_rules); orbdesk/README.md explains the design and lists the files.
//
// The launcher keeps its working state in dynamic variables (rt::vars()) so that Varnik, the
// plug-ins and run-time code see it by name: aUserMenu, oDraw, aSize, aPos, cFont, cTitle, ZDUM,
// IsLogOn, ZDM_ACC, ZDM_NAME, ZDM_USER, cCMDStr, cParameter, nRETURN, nW, nH, aButtons1,
// aButtons2, Buttons2, nLast_sec, cGetLangName. The clear password of a log-on is the one thing
// kept out of them: it lives in Main's own LogOnValues and is wiped after each window build.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/part.h"

#include "controls.h"
#include "rules/extmark.h"
#include "rules/launch.h"
#include "rules/menu.h"
#include "rules/menu_search.h"
#include "rules/menu_tree.h"
#include "rules/rights.h"
#include "rules/table_set.h"
#include "value/value.h"

namespace rt::table {
class Table;
}

namespace orbdesk {

using rt::Args;
using rt::Value;

// Registers the routines the launcher offers for calls by name ("MAIN", "BUILDTREEROOT", ...).
void registerRoutines();

// ---- start-up hooks (module appsysm) ----------------------------------------------------------
Value dbeSys(Args args = {});
Value AppSys(Args args = {});

// ---- entry and session -----------------------------------------------------------------------

// Main(cUser, cPass, cLang): runs the whole session; ends only through rt::QuitApp (or returns
// when the table set cannot be opened).
Value Main(Args args = {});

// The values a log-on uses: the command line's, or those the automatic log-on found. When the
// automatic log-on cannot log on by itself, noticeKey names the message the log-on dialog shows
// (noticeDetail in place of its "%1").
struct LogOnValues {
    std::string cUser;
    std::string cPass;
    std::string cLang;
    std::string noticeKey = {};
    std::string noticeDetail = {};
};

// Opens the table set in work areas 1 to 5 (rules/table_set.h); false after "FileErr" (every
// table closed again). (AppMenuName, OpenPrgCtl, ClosePrgCtl: see rules/table_set.h.)
bool OpenTableSet();
// The automatic log-on through the USERFLM mapping of the running account.
void AutoLogOn(LogOnValues& values);
// The log-on step of a pass (IsLogOn was true): checks the user, registers the session, builds the
// main window. Ends the program, with kNoLogOnStatus, when no user logged on.
void LogOnStep(const Value& oDlg, LogOnValues& values);
// The launcher's exit status when it ends because no user logged on (refused, or given up).
inline constexpr int kNoLogOnStatus = 1;
// The build of the main window after a log-on.
void BuildMainWindow(const Value& oDlg, LogOnValues& values);
// The endless loop; leaves only through rt::QuitApp.
[[noreturn]] void EventLoop(const Value& oDlg, LogOnValues& values);

// The date label's text: the date (YYYY-MM-DD), " (", the weekday name, ")".
std::string DateText();

// The launcher's clock: today's date and the seconds since midnight. Replaceable so that the
// turn of the day can be shown without waiting for it; an empty function restores the system
// clock.
struct ClockReading {
    rt::Date today;
    int secondsOfDay = 0;
};
void setClock(std::function<ClockReading()> clock);
ClockReading clockNow();

// ---- session commands ------------------------------------------------------------------------
Value MyAppQuit(Args args = {});
bool AppLogOff(const Value& oDlg);
bool ChangePWD(const Value& oDlg);
bool SysUpgrade();

// ---- menu tree --------------------------------------------------------------------------------
Value BuildTreeRoot(const Value& oTree);
void BuildTree(const Value& oFather, const std::string& cKey, double nAccess);
// (ExModuleExist, ExtMark, CaptionField, CheckUserRight, CheckUserRightUPG: see rules/.)
void TreeSelected(const Value& oDlg, const Value& nLang = {});
// The launch rule on the current APPMENU record, carried out.
void LaunchEntry(const Value& nLang);
// Carries out a launch decision: evaluates the command, says "ModuleNotFd", or starts the program
// with the session password in its place. True when the program was handed over to be started.
bool CarryOut(Launch launch);
void SetPath(const Value& oDlg);
std::string GetPathStr(const Value& oItem);
// The record number a tree item's data stands for; 0 or less: none.
long long ItemRecno(const Value& oItem);
// Whether the tree of this window holds the program entry of menu record `recno`: the entries
// the user may start. A shortcut starts only those (rights, levels and withdrawn folders are the
// tree's, whatever the shortcut record says).
bool TreeHoldsProgram(long long recno);

// ---- menu search (search.cpp) -------------------------------------------------------------------
// Makes the search field at `field` and its result list (closed), which opens in the upper part of
// the tree's room `tree` and shortens the tree while it is open.
void BuildSearch(const Value& oDlg, const rt::gui::Rect& field, const rt::gui::Rect& tree);
// The search index of the user's tree (BuildTreeRoot makes it after the tree).
void IndexMenuTree(const std::vector<MenuNode>& nodes);
const MenuSearchIndex& searchIndex();
// The tree item a menu record shows as (for marking a result in the tree).
void RememberTreeItem(long long recno, const Value& item);
// The user's shortcuts changed: they come first on a tie again.
void SearchShortcutsChanged();
// A menu entry (PARENT, KEY) was started: it is the user's latest recent entry.
void EntryStarted(const std::string& parent, const std::string& key);
// An idle duty of the event loop: once a window is built, reads the user's recent starts (the
// table opened, the records read), so that a start only writes. Does nothing after the first call
// for a window.
void ReadRecentStarts();
// Ctrl+F, or "/" typed in the tree: the focus into the search field.
void FocusSearch(const Value& oDlg);

// ---- personal shortcuts ----------------------------------------------------------------------
// The list box kShortcutList and the array aUserMenu beside it: element k is {line text, KEY, record number
// of the USERMENU record} of line k.
void BuildUserMenu(const Value& oList);
// Appends the current USERMENU record as a line behind the number prefix, and its element.
void AddtoList(const std::string& cPrefix);
void ZA_BTN_ADD(const Value& oDlg);
void ZA_BTN_DEL(const Value& oDlg);
void ShortcutSelected(const Value& oDlg, const Value& nLang = {});
// The remove button follows the list: enabled while a line is selected, disabled while none is.
void ShortcutMarked(const Value& oDlg);
// A key typed in the list: Delete removes the selected shortcut as the remove button does.
void ShortcutKey(const Value& oDlg, const Value& nKey);
// The right-click menu of the tree (mode 1) or the list (mode 2) with the languages of
// GETLANGLIST; MakeStdMenu takes the language list as given.
Value CreateStdMenu(const Value& oDlg, const Value& oControl, int nMode);
Value MakeStdMenu(const Value& oDlg, const Value& oControl, int nMode, const std::string& cLangList);
// Ctrl+T gives the tree the focus, Ctrl+U the list, Ctrl+F (and "/" typed in the tree) the search
// field; the event is left as it is.
void FrmShutCut(const Value& oDlg, int& nEvent, Value& mp1, Value& mp2, Value& oXbp);

}  // namespace orbdesk
