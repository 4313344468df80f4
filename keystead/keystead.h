// Keystead, the client configuration tool: one fixed window in which the user edits the client's
// connection settings (server host, data source, connection user id and password, and whether the
// system's default user is taken instead), saves them, imports them from a file, exports them into
// a copy of the client configuration, and quits.
//
// Modules:
//   keystead.cpp  entry (Main), the window and its event loop, the configuration keys
//                 (CFG_SAVE, CFG_RESTORE, Set_Defa_User), the session language
//   cfgtest.cpp   trying the connection the window describes (CFG_TEST)
//   cfgcall.cpp   import and export (CFG_IMPORT, CFG_EXPORT)
//   cfgdialogs.cpp  the file dialogs of import and export (LoadFile, Saveas)
//   apphooks.cpp  MyAppQuit and the start-up hooks AppSys and dbeSys
//   maincall.cpp  GetDirList, EMPTYFUNC and the routines offered for calls by name
//
// The configuration entries this tool owns (every value a text):
//   FS_HOST, FS_SOURCE, FS_UID   ENCODE mode 4 of the trimmed text      boxes 311, 312, 313
//   FS_PWD                       ENCODE mode 2 of the trimmed text      password box 314
//   DEFA_FSUSER_YN               plain "1" or "0"                       check box 315
//   SYSUSER_UID, SYSUSER_PWD     modes 4 and 2; read, never written;    313 and 314 in
//                                always from the client's SysCFG.Dat    default-user mode
//   FS_TLS                       plain "1" or "0": an encrypted link    check box 317
//                                whose server certificate is verified
//   FS_TLS_CA                    ENCODE mode 4 of the trimmed text: the box 318
//                                certificate authority's file
//
// The window's working state lives in dynamic variables (rt::vars()): nWidth, nHeight, nW, nH,
// cTitle, cFont, aControl1, aControl2, nLast_ACT, nEvent, mp1, mp2, oXbp.
#pragma once

#include <functional>
#include <string>

#include "value/value.h"

namespace keystead {

// Window and control ids.
inline constexpr int kBoxHost = 311;
inline constexpr int kBoxSource = 312;
inline constexpr int kBoxUser = 313;
inline constexpr int kBoxPassword = 314;
inline constexpr int kCheckDefaultUser = 315;
inline constexpr int kButtonSave = 210;
inline constexpr int kButtonExport = 211;
inline constexpr int kButtonImport = 212;
inline constexpr int kButtonQuit = 213;
// Controls of the window beyond the settings' own: trying the connection, the session language.
inline constexpr int kButtonTest = 214;
inline constexpr int kComboLanguage = 316;
// The server link's protection: TLS with the server's certificate verified, and the file of the
// certificate authority that signs it.
inline constexpr int kCheckTls = 317;
inline constexpr int kBoxTlsCa = 318;
// The warning shown while the window names a server whose link is not verified.
inline constexpr int kLabelLinkWarning = 319;
// The idle rule also clears this id; no control of the window has it, so that does nothing.
inline constexpr int kIdleExtraId = 310;

inline constexpr int kWindowWidth = 550;
inline constexpr int kWindowHeight = 360;
// Seconds without any event after which the data source box is cleared.
inline constexpr double kIdleLimit = 600;
// Wait of one event poll, in milliseconds.
inline constexpr int kEventWaitMs = 100;

inline constexpr const char* kLoadingTitle = "ERP - Loading System Setting ....";

// ---- entry, window, event loop (keystead.cpp) ------------------------------------------------

// The program's entry: builds the window (BuildCfgWindow) and runs the event loop, which ends
// only through QUITAPP (rt::QuitApp). Up to five command-line arguments are taken and ignored.
rt::Value Main(rt::Args args);

// Start-up up to the event loop: the application window sized 550 x 360 and centred on where it
// stood, fixed in size, the loading title, the session settings from KVEX0010 InitAppSetting(false)
// (QUITAPP when they cannot be loaded), then the window's title, font and controls, filled from
// the client configuration. Returns the window (oDlg).
rt::Value BuildCfgWindow();

// The event loop: runs EventLoopPass for ever; the idle clock starts when it is entered.
[[noreturn]] void EventLoop(const rt::Value& oDlg);
// One pass of the loop: waits up to 0.1 s for an event. With an event: hands it to the part it is
// addressed to, then restarts the idle clock (nLast_ACT). Without one: when the idle clock shows
// 600 seconds or more, clears box 312 (and id 310). Then a quit request ("QUIT" in the cargo of
// ZZUSERTRD, set by SIGTERM and SIGINT) ends the program as closing the window does. True when an
// event came.
bool EventLoopPass(const rt::Value& oDlg);

// The idle clock: seconds since midnight (UTC, so that a change of daylight saving time does not
// move it), with fractions. setIdleClock replaces it (an empty function restores the real one),
// so that tests can drive idle time without waiting.
using IdleClock = std::function<double()>;
void setIdleClock(IdleClock clock);
double Seconds();
// Seconds passed from `last` to `now`, both seconds since midnight: when the counter went back at
// midnight, the day that passed is added, so idle time counts on across midnight.
double idleSeconds(double now, double last);

// A flag of the tool's calls: true for a logical true or a number other than 0.
inline bool isOn(const rt::Value& v) { return v.isLogical() ? v.logical() : (v.isNumber() && v.number() != 0); }

// ---- configuration keys (keystead.cpp) -------------------------------------------------------

// Writes FS_HOST, FS_SOURCE, FS_UID, FS_PWD, DEFA_FSUSER_YN, FS_TLS and FS_TLS_CA from the window
// into cIniFile, or into the client configuration file when cIniFile is nil or empty. Boxes are
// read trimmed of blanks, disabled ones like enabled ones; nothing is validated. False when the
// file could not be written (then it is unchanged).
bool CFG_SAVE(const rt::Value& oDlg, const rt::Value& cIniFile = {});
// Fills the window from cIniFile (or the client configuration file). With the default-user flag
// on, the user id and password come from the client configuration's SYSUSER_ entries and their
// boxes are disabled; with it off, they come from FS_UID and FS_PWD and their boxes are enabled.
// FS_TLS and FS_TLS_CA fill check box 317 and box 318. A file that names no server (a new
// configuration) shows check box 317 checked, so that a server entered now is verified unless the
// user clears it; a file that names a server but has no FS_TLS (written before the entry existed)
// shows the link as the programs make it then: not verified. The focus goes to box 311.
void CFG_RESTORE(const rt::Value& oDlg, const rt::Value& cIniFile = {});

// Shows warning 319 while box 311 names a server and check box 317 is clear (the password would
// go to whatever answers at that host), hides it otherwise. Called when the window is filled and
// when check box 317 is toggled.
void ShowLinkWarning(const rt::Value& oDlg);

// Whether the window shows settings other than those it was filled with at start-up or last saved
// (an import fills it with settings not yet saved). False when the window has no controls.
bool HasUnsavedEdits(const rt::Value& oDlg);

// Language list 316: makes `language` (0 English, 1 German, 2 Chinese) the session language
// (ZZLANG, ZZLANGCP) and gives the window's title, font and texts in it. Nothing is written.
void SetLanguage(const rt::Value& oDlg, int language);

// ---- trying the connection (cfgtest.cpp) ------------------------------------------------------

// Test button 214: connects, as the programs would, to the database the window describes (no host:
// the database file of box 312, else the client directory's orbdesk.db; a host: that server with
// the data source, user id and password of boxes 312 to 314, verified as check box 317 and box 318
// say) and closes the connection again. Says
// in a message whether it works and, when not, why. Nothing is written.
void CFG_TEST(const rt::Value& oDlg);

// ---- import, export (cfgcall.cpp), quit, start-up hooks (apphooks.cpp) ------------------------

// Import button 212: fills the window from a file the user chooses; writes nothing. A file with
// none of the connection entries is refused with a message and the window stays as it was.
void CFG_IMPORT(const rt::Value& oDlg);
// Export button 211: writes a copy of the client's SysCFG.Dat, its connection entries replaced by
// the window's current values, into a file the user chooses. Either the whole result reaches the
// target, or (with a message saying what failed) the target is left as it was.
void CFG_EXPORT(const rt::Value& oDlg);
// Ends the program. With lAtuo_Exit 1 (the quit button, closing the window) at once, unless the
// window holds unsaved settings: then after Yes to the question whether to quit without saving.
// Otherwise after Yes to the quit question.
void MyAppQuit(const rt::Value& lAtuo_Exit);
// Start-up hooks that the runtime runs before Main.
void AppSys();
void dbeSys();

// ---- offered for calls by name (maincall.cpp) ------------------------------------------------

// The names of the sub-directories in a listing of cDirectory (hidden ones, "." and ".." left
// out), in listing order; an empty array when there are none.
rt::Value GetDirList(const rt::Value& cDirectory);
bool EMPTYFUNC();

// Registers "MAIN", "CFG_SAVE", "CFG_RESTORE", "GETDIRLIST", "EMPTYFUNC", "CFG_IMPORT",
// "CFG_EXPORT", "MYAPPQUIT", "APPSYS" and "DBESYS".
void registerRoutines();

}  // namespace keystead
