// What the three programs require of Varnik, the shared client library. The functions keep the
// names the programs call them by; each is also registered as a routine of that name, so run-time
// expressions and the plug-ins reach them by name. The plug-ins and extension modules reach
// Varnik through this header and contracts/passwords.h only. The core library (varnik_core)
// holds the texts, client directory, session, configuration and plug-in functions; the UI
// library (varnik) the control builders, the menu methods and init().
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace rt::gui {
class Part;
}

namespace varnik {

// Registers every function below as a routine by name. Called once by each program's main (and
// by the plug-ins' loader); idempotent.
ORB_EXPORT void init();

// ---- texts, languages, skins -----------------------------------------------------------------

// The text of a message id ("L" + six digits + "A") or message key ("FileErr") in the session
// language ZZLANG; the English text when that language has none; the id itself when the
// catalogue lacks it or is missing.
ORB_EXPORT std::string SLL(std::string_view messageId);
// A text of the catalogue as a title or message shows it: without the access-key mark of a
// button's text. "&" before a character is dropped, "&&" gives "&", and a mark in parentheses
// behind the text ("删除(&R)") goes whole.
ORB_EXPORT std::string withoutAccessKey(std::string_view text);
// The same in the language given (0 English, 1 German, 2 Chinese).
ORB_EXPORT std::string SLL(std::string_view messageId, int language);
// Shows a message: a message key is looked up in the catalogue; "*UD*" followed by a text shows
// that text as it is. It is shown as information.
ORB_EXPORT void SHOWMESS(std::string_view keyOrText);
// What a message tells, shown by its icon.
enum class MessageKind { Information, Warning, Error };
// Shows a message of that kind. The detail - another program's or library's own words, a file
// name - stands apart below the message; the message itself says what happened and what to do.
ORB_EXPORT void SHOWMESS(std::string_view keyOrText, MessageKind kind, std::string_view detail = {});
// Says that a write failed and nothing was changed: the message "WriteErr" as an error, the
// reason (the engine's, which names no secret) as its detail.
ORB_EXPORT void SHOWWRITEERR(std::string_view reason);
// Asks a Yes/No question (a key, or "*UD*" and a text); true only for Yes.
ORB_EXPORT bool SHOWMESSYN(std::string_view keyOrText);
// The names of the languages, each followed by a comma ("English,Deutsch,中文,").
ORB_EXPORT std::string GETLANGLIST();
// The name of the language with that code page (ZZLANGCP); a language number is accepted too.
ORB_EXPORT std::string GETLANGNAME(const rt::Value& codePage);
// The code page of a language number (437 English, 850 German, 936 Chinese).
ORB_EXPORT int languageCodePage(int language);
// A skin setting of the client directory's "Skins.Dat"; "" when missing.
ORB_EXPORT std::string GETSKINSSET(std::string_view key);
// The full path of the picture file a skin setting names, in the client directory; "" when the
// setting is empty, names no plain file name, or the file does not exist.
ORB_EXPORT std::string GETSKINSFILE(std::string_view key);
// The window title shown while a user is logged on: "<title> - <user> @ <host>".
ORB_EXPORT std::string TITLEFORMAT(std::string_view title);
// The weekday name of a day-of-week number (1 Sunday ... 7 Saturday) in the session language.
ORB_EXPORT std::string CURR_WEEK(int dayOfWeek);

// ---- client directory, modules, expressions ---------------------------------------------------

// The full path of a file of the client directory; a name with a path separator or ".." is
// refused: the result is "" (and nothing outside the client directory is ever named).
ORB_EXPORT std::string CLIENTPATH(std::string_view name);
// The files of the client that no program writes over: the client configuration, the site key and
// its pending successor, and the embedded database the engine is connected to, with its logs and
// lock file. The system upgrade never replaces them, and orbadm backup refuses to write onto them.
ORB_EXPORT std::vector<std::filesystem::path> protectedFiles();
// One file under two spellings: the same device and inode when both exist, else the same path once
// made absolute, with symbolic links resolved and "." and ".." taken out.
ORB_EXPORT bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);
// The full path of an extension module file ("<code>.dll"), in the client directory.
ORB_EXPORT std::string EXMODULEPATH(std::string_view name);
// The certificate authority's file that the client configuration names for the server link
// (FS_TLS_CA): a plain file name is that file of the client directory, where a site installs it
// beside the configuration; a path is taken as it is. "" for an empty name.
ORB_EXPORT std::string tlsAuthorityFile(std::string_view configured);
ORB_EXPORT std::string HOSTNAME();
// Starts a module program detached with its start-up values as arguments, in order: path,
// log-in id, user, password, language, further values. The password never travels in the
// command line: its position holds an empty argument and the child's Varnik takes it from a
// private channel. Absent values at the end are left out; inner absent values are empty texts.
// Only programs of the client directory are started (the folder of the path, links followed,
// is it or one below it), and a password - the session's or the one given - in any other
// place than its own stops the start. False (with a message) when the program does not exist,
// is not one of the client directory, would get a password in the open, or cannot be started.
ORB_EXPORT bool OPENMODULEFORM(const std::vector<rt::Value>& values);
// As above, for a program that may change the session password (the runner's change-password
// form): it can send the new password back on a second private channel, and GETPASSWORD gives the
// new one once it has arrived.
ORB_EXPORT bool OPENMODULEFORM(const std::vector<rt::Value>& values, bool passwordComesBack);
// Evaluates the expression behind the "EXP:" prefix; an error is shown as a message. The
// commands come from data (menu entries, files), so they run inside an rt::DataScope: the
// routines that give away a secret (GETPASSWORD, ZPWDECODE, DECODE) cannot be called, and
// SAVECFG writes only inside the client directory.
ORB_EXPORT rt::Value EVALEXP(std::string_view command);

// ---- session --------------------------------------------------------------------------------

// The password of the logged-on user, held in memory only. A new password that a program started
// to change it has sent back (OPENMODULEFORM with passwordComesBack) replaces it first.
ORB_EXPORT std::string GETPASSWORD();
ORB_EXPORT void setSessionPassword(std::string password);
// In a program started by another with the session password: sends the changed password back to
// the starter's session (through the private reply channel; nothing when there is none).
ORB_EXPORT void sendPasswordBack(std::string_view password);
// A password given to this process by the program that started it (through the private
// channel); empty when there is none. Read once.
ORB_EXPORT std::string inheritedPassword();
// Registers a log-on in the log-on register (host, program, user, log-in id, time).
ORB_EXPORT bool APP_ENTER(std::string_view host, std::string_view program, std::string_view user,
                          std::string_view logId);
// Writes the log-off time of a log-in id.
ORB_EXPORT bool APP_EXIT(std::string_view logId);
// After the session's connection to its database was lost: connects again, a few tries with
// pauses growing to about 15 s in all, and takes the locks of the registered log-ons again, so
// that the program goes on as before. False when that fails, when the engine cannot connect
// again (a database file that is gone) or when the connection was lost in the middle of a change
// (a record lock held, or a write whose answer did not come); the program then ends as before.
// True at once when the connection is not lost. SIGTERM and SIGINT end the waits (rt::QuitApp).
ORB_EXPORT bool reconnectSession();
// Ends the program (unwinds to main through rt::QuitApp).
[[noreturn]] ORB_EXPORT void QUITAPP();
// The same with an exit status (0: the program did its work; anything else: it could not).
[[noreturn]] ORB_EXPORT void QUITAPP(int exitStatus);
// Closes the registered log-on and ends the program.
[[noreturn]] ORB_EXPORT void APPQUIT(const rt::Value& mode = {}, const rt::Value& flag = {});

// The thread object of ZZUSERTRD: its cargo carries a quit request ("QUIT") from another thread
// or from the operating system (SIGTERM and SIGINT set it once installQuitSignals has run).
class ORB_EXPORT QuitChannel : public rt::Object {
public:
    std::string typeName() const override;  // defined in Varnik, so its type is one across libraries
    std::string cargo() const;
    void setCargo(std::string cargo);
};
ORB_EXPORT std::shared_ptr<QuitChannel> quitChannel();
ORB_EXPORT void installQuitSignals();
// Has this program take the administrator's requests (orbadm logoff, orbadm broadcast) from the
// first log-on it registers on: a timer of its thread reads them on the session's connection,
// shows their messages and, for a log-off, sets the cargo of ZZUSERTRD to "QUIT".
ORB_EXPORT void takeAdminRequests();

// ---- records --------------------------------------------------------------------------------

// Locks the current record of the current work area, trying up to `attempts` times.
ORB_EXPORT bool REC_LOCK(int attempts);
// Appends a blank record to the current work area and holds it locked.
ORB_EXPORT bool ADDREC(int attempts);

// ---- configuration and secrets (see config.h and crypto.h) ----------------------------------

ORB_EXPORT std::string GETCFG(std::string_view key, const rt::Value& file = {});
// Whether the file (or the client configuration file) has an entry for the key, an empty one too.
ORB_EXPORT bool HASCFG(std::string_view key, const rt::Value& file = {});
ORB_EXPORT bool SAVECFG(const rt::Value& pairs, const rt::Value& file = {});
ORB_EXPORT std::string ENCODE(std::string_view clear, int mode);
ORB_EXPORT std::string DECODE(std::string_view stored, int mode);
ORB_EXPORT std::string ZPWDECODE(std::string_view stored);

// ---- control builders and access --------------------------------------------------------------
//
// Positions {x, y} and sizes {w, h} are arrays, in the drawing area's coordinates (origin bottom-
// left, y upwards, fractions allowed). Handlers are closures; a control's handler is called with
// the event's two parameters and the control. Every builder returns the control made.

// Opens the builder context: the following builders place their controls on the window; every
// control made is appended to controls1 and its id to controls2 (when they are arrays).
ORB_EXPORT void NEWXBPBEGIN(const rt::Value& window, const rt::Value& controls1 = {}, const rt::Value& controls2 = {});
ORB_EXPORT void NEWXBPEND();
// Flat lines across the drawing area at each depth the list names, counted down from height (the
// top line the program places its rows from; 0 draws none).
ORB_EXPORT void DRAW_BOX(double width, double height, int style, const rt::Value& lines);
// Style 1: a caption in bold; 2: a status text aligned right.
ORB_EXPORT rt::Value NEWLABEL(const rt::Value& id, const rt::Value& pos, const rt::Value& size, const rt::Value& text,
                              const rt::Value& style = {});
ORB_EXPORT rt::Value NEWTEXTBOX(const rt::Value& id, const rt::Value& pos, const rt::Value& size,
                                const rt::Value& length);
ORB_EXPORT rt::Value NEWPASSWORD(const rt::Value& id, const rt::Value& pos, const rt::Value& size,
                                 const rt::Value& length);
// The handler runs when the user toggles the box; its first argument is the new state.
ORB_EXPORT rt::Value NEWCHECKBOX(const rt::Value& id, const rt::Value& pos, const rt::Value& size,
                                 const rt::Value& caption, const rt::Value& handler);
ORB_EXPORT rt::Value NEWBUTTON(const rt::Value& id, const rt::Value& pos, const rt::Value& size,
                               const rt::Value& caption, const rt::Value& handler);
// The handler runs when an item is selected (double-click or Enter); lines true shows the branch
// lines of the top level.
ORB_EXPORT rt::Value NEWTREEVIEW(const rt::Value& id, const rt::Value& pos, const rt::Value& size,
                                 const rt::Value& handler, const rt::Value& lines = {});
// The handler runs when a line is chosen (double-click or Enter).
ORB_EXPORT rt::Value NEWLISTBOX(const rt::Value& id, const rt::Value& pos, const rt::Value& size,
                                const rt::Value& handler);
// Buttons {id, {w, h}, caption, handler} side by side from the position, 5 pixels apart.
ORB_EXPORT rt::Value NEWGROUPBUTTONS(const rt::Value& buttons, const rt::Value& pos);
// A captioned frame; without a caption and at most 3 pixels high, a flat separator line.
ORB_EXPORT rt::Value NEWGROUPBOX(const rt::Value& id, const rt::Value& pos, const rt::Value& size,
                                 const rt::Value& caption = {});

// The control with that id in the window (or the window itself when it has that id); nil when none.
ORB_EXPORT rt::Value GETOBJECTXBP(const rt::Value& window, const rt::Value& id);
// A control's value: text of labels and boxes, state of a check box, selected position of a list
// box (0: none), marked item of a tree view (nil: none).
ORB_EXPORT rt::Value GETDATAXBP(const rt::Value& window, const rt::Value& id);
ORB_EXPORT void SETDATAXBP(const rt::Value& window, const rt::Value& id, const rt::Value& value);
ORB_EXPORT void SETDATAOBJ(const rt::Value& control, const rt::Value& value);
ORB_EXPORT void ENABLEXBP(const rt::Value& window, const rt::Value& id, bool enable);
ORB_EXPORT void SETFOCUSXBP(const rt::Value& window, const rt::Value& id);
// Removes every control of the window.
ORB_EXPORT void DELCHILDLIST(const rt::Value& window);
// The window's background picture; "" removes it.
ORB_EXPORT void SETXBPDLGBG(const rt::Value& window, std::string_view file);

// Right-click menu entries a site adds for a program and a menu name, from "CtxMenus.Dat" in the
// client directory (program id, menu name, message id of the caption, "EXP:" command; tab
// separated). CREATECONTEXTMENU attaches them to the control: a control without a right-click
// menu of its own gets one; a control that has one shows them at its end (contextEntriesOf).
// False (nothing attached) for a missing control or when the site defines no entries.
struct ContextEntry {
    std::string caption;
    std::string command;
};
ORB_EXPORT std::vector<ContextEntry> contextMenuEntries(std::string_view program, std::string_view menu);
ORB_EXPORT bool CREATECONTEXTMENU(const rt::Value& window, const rt::Value& control, std::string_view program,
                                  std::string_view menu);
ORB_EXPORT std::vector<ContextEntry> contextEntriesOf(const std::shared_ptr<rt::gui::Part>& part);

// ---- menu methods ---------------------------------------------------------------------------

// The program codes of the runner's built-in methods, which the launcher starts too.
inline constexpr const char* kChangePasswordMethod = "FRM0238";
inline constexpr const char* kSystemUpgradeMethod = "FRM0240";

// Logs the user on with the runner's nine values (log-in id, user, password, language, method,
// main code, three further values; the password from the private channel when the value is
// empty), sets ZZMENU, ZZUSER, ZZLOGID and ZZMENUMODE and starts the method named by the code:
// "FRM0238" change password, "FRM0240" system upgrade, or the extension module "<code>.dll".
// False, with a message, when the log-on fails or no method has that code. (The method registry
// and the forms' details are in varnik/menumethod.h.)
ORB_EXPORT bool CALLMENUMETHOD(const std::vector<rt::Value>& values);

// Registers CALLMENUMETHOD as a routine by name (again, when something replaced it).
ORB_EXPORT void initMenuMethods();

// Opens a form for a method (a built-in one or an extension module's): a framed part with the
// caption filling the drawing area, the application window sized to width x height, titled and
// shown; closing the window hides it (which ends the runner). Returns the form part; builders
// place controls on it after NEWXBPBEGIN(form).
ORB_EXPORT rt::Value openMethodForm(int id, std::string_view caption, double width, double height);

// ---- plug-ins -------------------------------------------------------------------------------

// Calls a function of a plug-in library found by name in the client directory. The result is an
// array: element 1 true when the function ran, element 2 its result. A missing library or
// function gives {.F., NIL} and a message naming it.
ORB_EXPORT rt::Value CALLDLLFUNC(std::string_view library, std::string_view function,
                                 const std::vector<rt::Value>& args = {});
// Calls a plug-in with one argument: a text names the function to run; any other value is handed
// to the library's entry point "KVEX_MAIN".
ORB_EXPORT void CALLKVEX(std::string_view library, const rt::Value& argument = {});

}  // namespace varnik
