// What the three programs require of Varnik, the shared client library. The functions keep the
// names the programs call them by; each is also registered as a routine of that name, so run-time
// expressions and the plug-ins reach them by name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace varnik {

// Registers every function below as a routine by name. Called once by each program's main (and
// by the plug-ins' loader); idempotent.
ORB_EXPORT void init();

// ---- texts, languages, skins -----------------------------------------------------------------

// The text of a message id ("L" + six digits + "A") or message key ("FileErr") in the session
// language ZZLANG; the English text when that language has none; the id itself when the
// catalogue lacks it or is missing.
ORB_EXPORT std::string SLL(std::string_view messageId);
// Shows a message: a message key is looked up in the catalogue; "*UD*" followed by a text shows
// that text as it is.
ORB_EXPORT void SHOWMESS(std::string_view keyOrText);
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
// The full path of an extension module file ("<code>.dll"), in the client directory.
ORB_EXPORT std::string EXMODULEPATH(std::string_view name);
ORB_EXPORT std::string HOSTNAME();
// Starts a module program detached with its start-up values as arguments, in order: path,
// log-in id, user, password, language, further values. The password never travels in the
// command line: its position holds an empty argument and the child's Varnik takes it from a
// private channel. Absent values at the end are left out; inner absent values are empty texts.
// False (with a message) when the program does not exist or cannot be started.
ORB_EXPORT bool OPENMODULEFORM(const std::vector<rt::Value>& values);
// Evaluates the expression behind the "EXP:" prefix; an error is shown as a message.
ORB_EXPORT rt::Value EVALEXP(std::string_view command);

// ---- session --------------------------------------------------------------------------------

// The password of the logged-on user, held in memory only.
ORB_EXPORT std::string GETPASSWORD();
ORB_EXPORT void setSessionPassword(std::string password);
// A password given to this process by the program that started it (through the private
// channel); empty when there is none. Read once.
ORB_EXPORT std::string inheritedPassword();
// Registers a log-on in the log-on register (host, program, user, log-in id, time).
ORB_EXPORT bool APP_ENTER(std::string_view host, std::string_view program, std::string_view user,
                          std::string_view logId);
// Writes the log-off time of a log-in id.
ORB_EXPORT bool APP_EXIT(std::string_view logId);
// Ends the program (unwinds to main through rt::QuitApp).
[[noreturn]] ORB_EXPORT void QUITAPP();
// Closes the registered log-on and ends the program.
[[noreturn]] ORB_EXPORT void APPQUIT(const rt::Value& mode = {}, const rt::Value& flag = {});

// The thread object of ZZUSERTRD: its cargo carries a quit request ("QUIT") from another thread
// or from the operating system (SIGTERM and SIGINT set it once installQuitSignals has run).
class ORB_EXPORT QuitChannel : public rt::Object {
public:
    std::string typeName() const override { return "THREAD"; }
    std::string cargo() const;
    void setCargo(std::string cargo);
};
ORB_EXPORT std::shared_ptr<QuitChannel> quitChannel();
ORB_EXPORT void installQuitSignals();

// ---- records --------------------------------------------------------------------------------

// Locks the current record of the current work area, trying up to `attempts` times.
ORB_EXPORT bool REC_LOCK(int attempts);
// Appends a blank record to the current work area and holds it locked.
ORB_EXPORT bool ADDREC(int attempts);

// ---- configuration and secrets (see config.h and crypto.h) ----------------------------------

ORB_EXPORT std::string GETCFG(std::string_view key, const rt::Value& file = {});
ORB_EXPORT bool SAVECFG(const rt::Value& pairs, const rt::Value& file = {});
ORB_EXPORT std::string ENCODE(std::string_view clear, int mode);
ORB_EXPORT std::string DECODE(std::string_view stored, int mode);
ORB_EXPORT std::string ZPWDECODE(std::string_view stored);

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
