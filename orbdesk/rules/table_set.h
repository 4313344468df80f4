// The launcher's table set, opened through the engine-qualified operations of the session's engine
// (ZZDBE_NAME), each table with its index (built when the check refuses it):
//   area 1  the menu table as APPMENU   key parent+PADL(ALLTRIM(key),10,'0')  index <menu>1
//   area 2  the menu table as SUBMENU   the same index, attached only
//   area 3  USERMENU                    USERID                                USERMENU1
//   area 4  USERFLM                     UPPER(USERID)                         USERFLM1
//   area 5  SECUREM                     UPPER(USERID+PROGRAM)                 SECUREM1
// PRGCTLM (key PROGRAM, index PRGCTLM1) is open only while a main window is built.
#pragma once

#include <string>

namespace orbdesk {

// The menu table of the application mode ZZAPP_MODE: its first three characters + "MENU".
std::string AppMenuName();

// Closes every table and opens the table set in work areas 1 to 5, counting the tables opened in
// ZDUM. True when all five are open; otherwise every table is closed again, area 1 is selected,
// and false.
bool openTables();

// Opens PRGCTLM in the lowest free work area (nothing when it is open already) and counts it in
// ZDUM; ClosePrgCtl closes it again, the current work area kept.
void OpenPrgCtl();
void ClosePrgCtl();

}  // namespace orbdesk
